#pragma once

#include <QImage>
#include <QWidget>

// Owner-drawn push button, check box or radio button painted from a bitmap strip of four
// equal frames side by side: 0 normal, 1 mouse over, 2 pressed or checked, 3 disabled.
// The caption is drawn centred over the frame. The button keeps its own check state;
// checking a radio button unchecks the other radio buttons of its group at once.
// User-interface thread only, like any widget.
//
// A group is a run of sibling controls in child order that starts at a control marked as
// group start (SetGroupStart) and ends before the next one.
class CSkinButton : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Push, CheckBox, Radio };

    explicit CSkinButton(Kind kind = Kind::Push, QWidget* parent = nullptr);
    ~CSkinButton() override;

    // Loads the strip with that bitmap id, sizes the button to one frame and repaints it.
    // Every caller passes 0 for the option, edge flag and inset and no mask. False when no
    // bitmap has that id (the button then shows no picture).
    bool SetSkinBitmap(int bitmapId, int blitOption = 0, int drawEdge = 0, int focusInset = 0,
                       const QImage* mask = nullptr);

    bool GetCheck() const { return m_bChecked; }
    // A push button stays unchecked; a radio button checked here unchecks the others of
    // its group before this returns.
    void SetCheck(bool check);
    Kind GetKind() const { return m_kind; }
    // Shown pushed (frame 2), as while the left button is held down over it.
    bool IsPushed() const { return m_bPushed; }
    void SetPushed(bool pushed);

    void SetGroupStart(bool start);
    bool IsGroupStart() const;

    // The frame the button shows in its present state (0 to 3).
    int CurrentFrame() const;
    QSize FrameSize() const { return {m_nFrameWidth, m_nFrameHeight}; }

    // The caption ("window text").
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_strCaption; }

signals:
    // The button was clicked: released over itself after a press, or space released.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool IsOverSelf(const QPointF& localPos) const;
    void SetChecked(bool checked);
    void UncheckGroupMembers();
    // What a click or the space bar does to the check state.
    void ToggleByUser();

    bool m_bChecked = false;
    Kind m_kind = Kind::Push;
    bool m_bHover = false;
    bool m_bPressed = false;  // left button went down here and has not come up
    bool m_bPushed = false;   // shown pushed (the button state's pushed bit)
    bool m_bSpaceDown = false;
    QImage m_strip;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    int m_nFocusInset = 0;
    int m_nBlitOption = 0;
    int m_nDrawEdge = 0;
    QString m_strCaption;
};
