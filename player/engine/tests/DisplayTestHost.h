/*
 * Stands in for everything a CVideoDisplay asks of its surroundings. One object answers as host,
 * output window and export sink, so a test sets plain fields first and reads back what the display
 * reported. PaintDoubled puts a known picture straight into the display's buffer, and the colour
 * checks then classify rendered pixels.
 */
#pragma once
// A host for CVideoDisplay in tests: fixed picture size, display mode, frame time and on-screen
// state, a pane of a chosen size, and an export sink that records what it receives.
#include <QImage>
#include <QSize>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "CVideoDisplay.h"
#include "DisplayHost.h"

struct DisplayTestHost : IDisplayHost, IFrameSink, IVideoWindow {
    // The height is that of one field: 288 lines become 576 once the lines are doubled.
    std::atomic<int> pictureWidth{720}, pictureFieldHeight{288};
    std::atomic<int> displayMode{0};
    std::atomic<std::int32_t> frameTime{0};
    DisplayOsdState osd;
    int outputWidth = 0, outputHeight = 0;
    bool exporting = false;
    int paneWidth = 0, paneHeight = 0;
    bool hasPane = true;
    std::atomic<int> framesReady{0};
    std::vector<QSize> sinkSizes;
    std::mutex osdLock;

    IVideoWindow* GetVideoWindow() override { return hasPane ? this : nullptr; }
    void GetPictureSize(int& w, int& h) override {
        w = pictureWidth;
        h = pictureFieldHeight;
    }
    int GetDisplayMode() override { return displayMode; }
    std::int32_t GetFrameTime() override { return frameTime; }
    DisplayOsdState GetOsdState() override {
        // The state is a plain struct, not an atomic, so a test that changes osd while another
        // thread renders must hold osdLock too.
        std::lock_guard<std::mutex> g(osdLock);
        return osd;
    }
    void GetOutputSize(int& w, int& h) override {
        w = outputWidth;
        h = outputHeight;
    }
    bool IsExporting() override { return exporting; }
    void OnFrameRendered(const QImage& frame) override { sinkSizes.push_back(frame.size()); }
    void GetClientSize(int& w, int& h) const override {
        w = paneWidth;
        h = paneHeight;
    }
    void FrameReady() override { ++framesReady; }
};

// Fills the display's doubled frame buffer: luma from `luma(x, y)`, chroma neutral.
template <typename F>
void PaintDoubled(CVideoDisplay& display, F luma) {
    const int w = display.SurfaceWidth(), h = display.SurfaceHeight();
    std::uint8_t* buffer = display.DoubledBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) buffer[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(luma(x, y));
    // Both chroma planes together take half the luma size: a 720x576 surface has 414720 luma
    // bytes, then 207360 bytes of chroma.
    std::memset(buffer + static_cast<std::size_t>(w) * h, 128, static_cast<std::size_t>(w) * h / 2);
}

// The limits are loose on purpose, with gaps between them: a grey of 60 is neither white, black
// nor red.
inline bool IsWhite(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }
inline bool IsBlack(QRgb p) { return qRed(p) < 50 && qGreen(p) < 50 && qBlue(p) < 50; }
inline bool IsRed(QRgb p) { return qRed(p) > 120 && qGreen(p) < 90 && qBlue(p) < 90; }
