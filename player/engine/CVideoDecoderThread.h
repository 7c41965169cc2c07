#pragma once
// The engine's video thread: takes compressed MPEG-4 frames from the video queue, decodes them
// with xvidcore into the display's decode buffer, rebuilds a full frame from each field picture,
// has the display render it and paces the pictures. Reports picture size, stream time, the P/I
// ratio and user data to the main window by posted messages.
#include <cstdint>

#include "CWorkerThread.h"
#include "CXvidDecoder.h"
#include "FrameDesc.h"
#include "player/Messages.h"

class CVideoDisplay;

// One frame as the decoder sees it in the video queue.
struct DecoderFrame {
    std::int32_t type = FRAME_NONE;  // a frame type of FrameDesc.h
    const std::uint8_t* data = nullptr;
    int length = 0;
    std::int32_t timeStamp = 0;
};

// The video queue's reading side.
class IDecoderFrameSource {
public:
    virtual ~IDecoderFrameSource() = default;
    // The oldest complete frame, or false when the queue holds fewer than three entries.
    virtual bool PeekReadable(DecoderFrame& frame) = 0;
    // The saved VOL header, or false when none was saved.
    virtual bool GetHeaderCopy(DecoderFrame& frame) = 0;
    // Takes the oldest frame off the queue.
    virtual void ReleaseRead() = 0;
    virtual void Flush() = 0;
    // Changes with every flush of the queue (a seek): a frame taken before it changed is from
    // before the flush, and its picture is not shown.
    virtual std::uint32_t FlushCount() { return 0; }
    // Waits up to timeoutMs for a complete frame; false when the source cannot wait (the
    // decoder then sleeps for that time instead).
    virtual bool WaitReadable(std::uint32_t) { return false; }
};

// What the decoder thread uses of its engine.
class IVideoDecoderHost {
public:
    virtual ~IVideoDecoderHost() = default;
    virtual IDecoderFrameSource* GetVideoQueue() = 0;
    virtual CVideoDisplay& GetDisplay() = 0;
    virtual void GetPictureSize(int& width, int& fieldHeight) = 0;
    virtual void SetPictureSize(int width, int fieldHeight) = 0;
    // One more picture shown (taken and zeroed by the user-interface thread every second).
    virtual void CountDecodedFrame() = 0;
    // Pacer: wait until the next picture is due (bounded by one frame period, ended by
    // WakePacer); start the timing afresh; clear and set the wake event.
    virtual void PacerWaitNextFrame() = 0;
    virtual void PacerRestart() = 0;
    virtual void PacerResetWake() = 0;
    virtual void PacerSetWake() = 0;
    // Queued to the main window; never blocks.
    virtual void PostToMainWindow(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

class CVideoDecoderThread : public CWorkerThread {
public:
    explicit CVideoDecoderThread(IVideoDecoderHost* engine);
    ~CVideoDecoderThread() override;

    // Creates the decoder and starts the thread; false when xvidcore gives no decoder.
    bool Start() override;
    // Ends the thread (a pacing wait ends at once) and destroys the decoder.
    void Stop() override;

    // The GOV time code in seconds; -1 when the frame is too short to hold one.
    static std::int32_t GovTimeCodeToSeconds(const DecoderFrame& gov);

    // Luma offset added by the line doubling (both the player and the export use it).
    static constexpr int kLumaOffset = 20;

protected:
    std::uint32_t Run() override;

private:
    // Whether the frame may go to the decoder: false when it holds a VOL header announcing a
    // picture the display cannot hold, or one that cannot be read.
    static bool AnnouncesOnlyHoldableSizes(const DecoderFrame& frame);
    void ShowPicture(bool countAndPace);

    IVideoDecoderHost* m_pEngine;
    CXvidDecoder m_hDecoder;
};
