#pragma once
// The video pane: the black child window of the main dialog into which the playback engine's
// display hands its finished pictures. A double-click switches it to full screen on the screen
// that holds the main dialog (the main dialog is hidden meanwhile) and a second one puts it back
// at (15, 15) with the pane size of the main dialog's latest layout.
//
// Threads: GetClientSize and FrameReady are called by the display's rendering thread; FrameReady
// only posts a window message (at most one outstanding), and the picture is taken and painted on
// the user-interface thread when that message arrives. Everything else runs on the
// user-interface thread.
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>

#include "engine/DisplayHost.h"
#include "platform/MessageWindow.h"
#include "player/Messages.h"

class CVideoDisplay;

class CChildDlg : public QWidget, public platform::MessageWindow, public IVideoWindow {
public:
    // owner: the main dialog, hidden while the pane is full screen and its parent otherwise
    // (may be null: the pane is then a window of its own, as in the recording viewer).
    explicit CChildDlg(QWidget* owner = nullptr);
    ~CChildDlg() override;

    // Where the pane goes back to when it leaves full screen: the size of the main dialog's
    // latest layout. Without one the pane keeps the size it had.
    void SetHomeSize(std::function<QSize()> homeSize) { m_homeSize = std::move(homeSize); }

    // The display whose pictures this pane shows; null detaches it (before the engine goes).
    void SetDisplay(CVideoDisplay* display);
    // Any other source of presented pictures (tests); null detaches it.
    void SetFrameSource(std::function<bool(QImage&)> take);

    bool IsFullScreen() const { return m_bFullScreen; }
    // The double-click's switch between embedded and full screen.
    void ToggleFullScreen();

    // Pictures taken so far, and the one shown last.
    int FramesShown() const { return m_framesShown; }
    const QImage& Picture() const { return m_frame; }
    // A line drawn over the foot of the pane while the picture may stand still for a reason
    // the user should know (the reader stepping over blocks it cannot read); empty for none.
    void SetStatusNote(const QString& note);
    const QString& StatusNote() const { return m_statusNote; }

    // IVideoWindow, on the rendering thread.
    void GetClientSize(int& width, int& height) const override;
    void FrameReady() override;

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam,
                                 platform::LParam lParam) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void TakeFrame();

    QPointer<QWidget> m_owner;
    std::function<QSize()> m_homeSize;
    std::function<bool(QImage&)> m_takeFrame;
    bool m_bFullScreen = false;
    QImage m_frame;
    QString m_statusNote;
    int m_framesShown = 0;
    std::atomic<bool> m_framePosted{false};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
};
