#pragma once

#include "platform/MessageWindow.h"
#include "platform/WindowMessages.h"

#include <QImage>
#include <QWidget>

// Another member of the receiver's radio group has just been checked (wParam and lParam 0).
inline constexpr platform::MessageId WM_SKIN_UNCHECK = platform::WM_USER + 0x100;

// Owner-drawn push button, check box or radio button painted from a bitmap strip of four
// equal frames side by side: 0 normal, 1 mouse over, 2 pressed or checked, 3 disabled.
// The caption is drawn centred over the frame. The button keeps its own check state;
// radio buttons of one group are made exclusive with WM_SKIN_UNCHECK.
//
// A group is a run of sibling controls in child order that starts at a control marked as
// group start (SetGroupStart) and ends before the next one.
class CSkinButton : public QWidget, public platform::MessageWindow {
    Q_OBJECT
public:
    // Style values understood at construction.
    static constexpr unsigned STYLE_PUSH_BUTTON = 0x0;
    static constexpr unsigned STYLE_AUTO_CHECK_BOX = 0x3;
    static constexpr unsigned STYLE_AUTO_RADIO_BUTTON = 0x9;

    // Kinds.
    static constexpr int KIND_PUSH = 0;
    static constexpr int KIND_CHECK_BOX = 2;
    static constexpr int KIND_RADIO = 4;

    // Button messages answered by the button itself.
    static constexpr platform::MessageId BM_GETCHECK = 0x00F0;
    static constexpr platform::MessageId BM_SETCHECK = 0x00F1;
    static constexpr platform::MessageId BM_GETSTATE = 0x00F2;
    static constexpr platform::MessageId BM_SETSTATE = 0x00F3;
    static constexpr platform::WParam BST_CHECKED = 0x1;
    static constexpr platform::LResult BST_PUSHED = 0x4;

    explicit CSkinButton(unsigned style = STYLE_PUSH_BUTTON, QWidget *parent = nullptr);
    ~CSkinButton() override;

    // Loads the strip with that bitmap id, sizes the button to one frame and repaints it.
    // Every caller passes 0 for the option, edge flag and inset and no mask. False when no
    // bitmap has that id (the button then shows no picture).
    bool SetSkinBitmap(int bitmapId, int blitOption = 0, int drawEdge = 0, int focusInset = 0,
                       const QImage *mask = nullptr);

    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<platform::WParam>(check)); }
    int Kind() const { return m_nKind; }
    bool IsPushed() const { return m_bPushed; }

    void SetGroupStart(bool start);
    bool IsGroupStart() const;

    // The frame the button shows in its present state (0 to 3).
    int CurrentFrame() const;
    QSize FrameSize() const { return {m_nFrameWidth, m_nFrameHeight}; }

    // The caption ("window text").
    void SetWindowText(const QString &text);
    QString GetWindowText() const { return m_strCaption; }

signals:
    // The button was clicked: released over itself after a press, or space released.
    void clicked();

protected:
    // BM_GETCHECK, BM_SETCHECK, BM_GETSTATE, BM_SETSTATE and WM_SKIN_UNCHECK.
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;

    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool IsOverSelf(const QPointF &localPos) const;
    void SetPushed(bool pushed);
    void UncheckGroupMembers();

    bool m_bChecked = false;
    int m_nKind = KIND_PUSH;
    bool m_bHover = false;
    bool m_bPressed = false;          // left button went down here and has not come up
    bool m_bPushed = false;           // shown pushed (the button state's pushed bit)
    bool m_bSpaceDown = false;
    QImage m_strip;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    int m_nFocusInset = 0;
    int m_nBlitOption = 0;
    int m_nDrawEdge = 0;
    QString m_strCaption;
};
