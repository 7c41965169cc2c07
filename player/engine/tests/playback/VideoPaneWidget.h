#pragma once
// A plain video pane: a widget that shows the pictures an engine's display hands over. The
// display's rendering thread asks for the pane's size and says when a picture is ready; the
// widget takes the picture on its own thread and paints it. Used by the playback tests and by
// the recviewer developer's aid.
#include <QImage>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "CVideoDisplay.h"
#include "DisplayHost.h"

class VideoPaneWidget : public QWidget, public IVideoWindow {
public:
    explicit VideoPaneWidget(QWidget* parent = nullptr) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(720, 576);
    }

    // The display whose pictures this pane shows; null detaches it (before the engine goes).
    void SetDisplay(CVideoDisplay* display) {
        m_display = display;
        m_frame = QImage();
    }

    // Pictures taken from the display so far.
    int FramesShown() const { return m_framesShown; }
    // The picture shown last.
    const QImage& Picture() const { return m_frame; }

    // IVideoWindow, on the rendering thread.
    void GetClientSize(int& width, int& height) const override {
        width = m_width.load();
        height = m_height.load();
    }
    void FrameReady() override {
        // The fence makes Qt's hand-over of the event visible to ThreadSanitizer.
        std::lock_guard fence(m_fence);
        QCoreApplication::postEvent(this, new QEvent(FrameReadyEvent()));
    }

protected:
    bool event(QEvent* event) override {
        { std::lock_guard fence(m_fence); }
        if (event->type() == FrameReadyEvent()) {
            TakeFrame();
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        m_width = event->size().width();
        m_height = event->size().height();
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_frame.isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(rect(), m_frame);
    }

private:
    static QEvent::Type FrameReadyEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void TakeFrame() {
        if (m_display && m_display->TakePresentedFrame(m_frame)) {
            ++m_framesShown;
            update();
        }
    }

    std::mutex m_fence;
    CVideoDisplay* m_display = nullptr;
    QImage m_frame;
    int m_framesShown = 0;
    std::atomic<int> m_width{720};
    std::atomic<int> m_height{576};
};
