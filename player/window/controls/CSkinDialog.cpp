#include "CSkinDialog.h"

#include "res/Resources.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>

#include <cstring>

CSkinDialog::CSkinDialog(int templateId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_nTemplateId(templateId) {
    // Without a background the default background is painted.
    setAutoFillBackground(true);
}

CSkinDialog::~CSkinDialog() = default;

bool CSkinDialog::SetBackgroundBitmap(int bitmapId) { return SetBackgroundImage(vistrel::res::LoadBitmap(bitmapId)); }

bool CSkinDialog::SetBackgroundImage(const QImage& image) {
    m_background = image.convertToFormat(QImage::Format_RGB32);
    m_nBitmapWidth = m_background.width();
    m_nBitmapHeight = m_background.height();
    // The background covers everything; the default fill would only flicker.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_background.isNull());
    setAutoFillBackground(m_background.isNull());
    if (!m_background.isNull()) setMask(QRegion(rect()));
    if (testAttribute(Qt::WA_WState_Created)) update();
    return !m_background.isNull();
}

QImage CSkinDialog::ComposeBackground(int cw, int ch) const {
    if (m_background.isNull() || cw <= 0 || ch <= 0) return {};
    const int W = m_nBitmapWidth, H = m_nBitmapHeight;
    const int hw = W / 2, hh = H / 2;
    QImage out(cw, ch, QImage::Format_RGB32);
    // The routine proper leaves the centre between the edge pieces and the last column
    // and row alone; they get the bitmap's middle slice stretched over them, so a window
    // larger than the bitmap shows no seam.
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(0, 0, cw, ch), m_background, QRect(hw, hh, std::max(1, W / 10), std::max(1, H / 10)));

    const auto copy = [&](int sx, int sy, int dx, int dy) {
        p.drawImage(QPoint(dx, dy), m_background, QRect(sx, sy, hw, hh));
    };
    const auto stretch = [&](QRect src, QRect dst) {
        if (dst.width() > 0 && dst.height() > 0 && src.width() > 0 && src.height() > 0)
            p.drawImage(dst, m_background, src);
    };
    // corners, unscaled
    copy(0, 0, 0, 0);
    copy(hw, 0, cw - hw - 1, 0);
    copy(0, hh, 0, ch - hh - 1);
    copy(hw, hh, cw - hw - 1, ch - hh - 1);
    // edges, stretched from a slice at the middle
    stretch(QRect(hw, hh, W / 10, hh), QRect(hw, ch - hh - 1, cw - W, hh));
    stretch(QRect(hw, 0, W / 10, hh), QRect(hw, 0, cw - W, hh));
    stretch(QRect(0, hh, hw, H / 10), QRect(0, hh, hw, ch - H));
    stretch(QRect(hw, hh, hw, H / 10), QRect(cw - hw - 1, hh, hw, ch - H));
    p.end();

    // Last column and row: repeat their neighbours.
    if (cw >= 2)
        for (int y = 0; y < ch; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            line[cw - 1] = line[cw - 2];
        }
    if (ch >= 2) std::memcpy(out.scanLine(ch - 1), out.scanLine(ch - 2), static_cast<size_t>(out.bytesPerLine()));
    return out;
}

void CSkinDialog::paintEvent(QPaintEvent* event) {
    if (m_background.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), ComposeBackground(width(), height()));
}

void CSkinDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_background.isNull()) return;
    update();
    setMask(QRegion(rect()));
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
    if (m_bDrag && event->button() == Qt::LeftButton && isWindow()) {
        // Let the window system move the window as if its caption were dragged; where it
        // cannot (some platforms have no such move), follow the pointer by hand.
        QWindow* handle = windowHandle();
        m_bManualDrag = !(handle && handle->startSystemMove());
        m_bDragging = m_bManualDrag;
        m_dragStartGlobal = event->globalPosition().toPoint();
        m_dragStartPos = pos();
    }
    QWidget::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (m_bDragging && (event->buttons() & Qt::LeftButton))
        move(m_dragStartPos + (event->globalPosition().toPoint() - m_dragStartGlobal));
    QWidget::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bDragging = false;
    QWidget::mouseReleaseEvent(event);
}
