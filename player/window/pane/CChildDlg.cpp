#include "CChildDlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>

#include "engine/CVideoDisplay.h"
#include "platform/DialogUnits.h"

CChildDlg::CChildDlg(QWidget* owner) : QWidget(owner), m_owner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // The pane's template is 186 x 90 dialog units of 8 points "MS Shell Dlg"; the main dialog's
    // layout sizes it at once. A pane of its own starts at the size of a PAL picture.
    const platform::DialogBaseUnits units = platform::BaseUnitsOf("MS Shell Dlg", 8);
    resize(owner ? QSize(platform::DialogUnitsToPixelsX(186, units), platform::DialogUnitsToPixelsY(90, units))
                 : QSize(720, 576));
    m_width = width();
    m_height = height();
}

CChildDlg::~CChildDlg() { DetachMessages(); }

void CChildDlg::SetDisplay(CVideoDisplay* display) {
    if (!display) {
        SetFrameSource(nullptr);
        return;
    }
    SetFrameSource([display](QImage& frame) { return display->TakePresentedFrame(frame); });
}

void CChildDlg::SetFrameSource(std::function<bool(QImage&)> take) {
    m_takeFrame = std::move(take);
    m_frame = QImage();
    update();
}

void CChildDlg::GetClientSize(int& width, int& height) const {
    width = m_width.load();
    height = m_height.load();
}

void CChildDlg::FrameReady() {
    // One message at a time is enough: its handler takes the newest picture.
    if (!m_framePosted.exchange(true))
        if (!PostMessage(WM_PANE_FRAME_READY)) m_framePosted = false;
}

platform::LResult CChildDlg::WindowProc(platform::MessageId message, platform::WParam, platform::LParam) {
    if (message == WM_PANE_FRAME_READY) {
        m_framePosted = false;
        TakeFrame();
    }
    return 0;
}

void CChildDlg::TakeFrame() {
    if (m_takeFrame && m_takeFrame(m_frame)) {
        ++m_framesShown;
        update();
    }
}

void CChildDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_frame.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), m_frame);
    if (!m_statusNote.isEmpty()) {
        const QRect line(0, height() - painter.fontMetrics().height() - 8, width(), painter.fontMetrics().height() + 8);
        painter.fillRect(line, QColor(0, 0, 0, 160));
        painter.setPen(Qt::yellow);
        painter.drawText(line.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, m_statusNote);
    }
}

void CChildDlg::SetStatusNote(const QString& note) {
    if (note == m_statusNote) return;
    m_statusNote = note;
    update();
}

void CChildDlg::resizeEvent(QResizeEvent* event) {
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}

void CChildDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) ToggleFullScreen();
    event->accept();
}

void CChildDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape neither close nor change anything, also in full screen.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CChildDlg::ToggleFullScreen() {
    if (!m_owner) {
        // A pane of its own (no main dialog): the window itself goes full screen and back.
        m_bFullScreen = !m_bFullScreen;
        if (m_bFullScreen)
            showFullScreen();
        else
            showNormal();
        return;
    }
    if (!m_bFullScreen) {
        QScreen* screen = m_owner->screen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, width(), height());
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        m_owner->hide();
        setGeometry(area);
        show();
        raise();
        activateWindow();
        m_bFullScreen = true;
    } else {
        setParent(m_owner, Qt::Widget);
        m_owner->show();
        const QSize home = m_homeSize ? m_homeSize() : size();
        setGeometry(QRect(QPoint(15, 15), home));
        show();
        m_bFullScreen = false;
    }
    update();
}
