#pragma once
// How the video display reaches its owner (the playback engine, or the export job) and the
// video pane it shows pictures in.
#include <cstdint>
#include <string>

class QImage;

// The on-screen text state of one render, filled by the host at the moment it is asked.
struct DisplayOsdState {
    bool showDateTime = true;
    bool showPlayState = true;
    bool showBitRate = true;
    bool showFrameRate = true;
    bool gpsValid = true;
    std::string bitRateText;
    std::string frameRateText;
    std::string speedText;
    std::string positionText;
    double playRate = 0;
    double streamFps = 0;
    int videoMode = 14;
    bool running = false;
    bool paused = false;
    bool held = false;
};

// The pane the pictures are shown in, as the display sees it. Both calls come from the
// rendering thread and must not block: the pane takes the finished picture later, on its own
// thread, with CVideoDisplay::TakePresentedFrame.
class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    // Size of the pane's client area in pixels; 0 x 0 when there is nothing to draw into.
    virtual void GetClientSize(int& width, int& height) const = 0;
    // A new picture waits to be taken.
    virtual void FrameReady() = 0;
};

class IDisplayHost {
public:
    virtual ~IDisplayHost() = default;
    virtual IVideoWindow* GetVideoWindow() = 0;
    // Width and field height of the decoded pictures; 0 x 0 before the first VOL header.
    virtual void GetPictureSize(int& width, int& fieldHeight) = 0;
    // 0 upright, 2 turned by 180 degrees.
    virtual int GetDisplayMode() = 0;
    // Seconds since 1970 (UTC) of the picture's block; 0 when none.
    virtual std::int32_t GetFrameTime() = 0;
    virtual DisplayOsdState GetOsdState() = 0;
    // Size of an exported frame; 0 x 0 when not exporting.
    virtual void GetOutputSize(int& width, int& height) = 0;
    virtual bool IsExporting() = 0;
};

// Receives every rendered picture of an off-screen display while the host exports. The image
// is the display's own and valid only during the call; copy what you keep.
class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    virtual void OnFrameRendered(const QImage& frame) = 0;
};
