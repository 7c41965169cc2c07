#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

// Window without a caption whose client area is painted from one background bitmap: the
// four corners (half the bitmap each way) stay unscaled and a slice of a tenth of the
// bitmap in the middle of each edge is stretched along it. The window region follows
// the client rectangle, and the user moves the window by dragging anywhere on its
// client area.
class CSkinDialog : public QWidget {
    Q_OBJECT
public:
    explicit CSkinDialog(int templateId = 0, QWidget* parent = nullptr);
    ~CSkinDialog() override;

    // Loads the background by bitmap id; repaints when the window exists. True when
    // the bitmap was found (an unknown id leaves no background).
    bool SetBackgroundBitmap(int bitmapId);
    // The same with a picture given directly.
    bool SetBackgroundImage(const QImage& image);

    int TemplateId() const { return m_nTemplateId; }
    bool HasBackground() const { return !m_background.isNull(); }

    // The client area as the background paints it (cw x ch); a null image without a
    // background.
    QImage ComposeBackground(int cw, int ch) const;

    // Whether the last drag moved the window by hand because the platform could not
    // move it itself.
    bool LastDragWasManual() const { return m_bManualDrag; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_nTemplateId;
    bool m_bDrag = true;
    QImage m_background;
    int m_nBitmapWidth = 0;
    int m_nBitmapHeight = 0;
    int m_nCornerWidth = 0;
    int m_nCornerHeight = 0;

    bool m_bManualDrag = false;
    bool m_bDragging = false;
    QPoint m_dragStartGlobal;
    QPoint m_dragStartPos;
};
