#pragma once
// The shared state of one playback: the flags, texts, counters, GPS line and block time
// through which the engine's threads (reader, decoder, audio) and the main dialog meet, with
// the video mode and the picture clock. The playback engine is built around it and wires in
// its source, queues and audio output.
//
// Flags and counters are single atomic values, each written by one side and read by others;
// the four on-screen texts and the GPS line are guarded by the text lock so that a reader never
// sees one half replaced.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "CFramePacer.h"
#include "CVideoMode.h"
#include "EngineHost.h"
#include "EngineValues.h"

class CAudioFrameQueue;
class CMediaSource;
class CVideoFrameQueue;

class CEngineState {
public:
    // Bytes of the GPS line taken from a text block.
    static constexpr std::size_t GPS_TEXT_BYTES = 80;
    // A new engine's video mode (PAL field) and picture rate; a recording whose first blocks
    // tell no standard starts with them too.
    static constexpr std::int32_t DEFAULT_VIDEO_MODE = VIDEO_MODE_PAL_FIELD;
    static constexpr double DEFAULT_FRAME_RATE = 30.0;

    CEngineState();
    virtual ~CEngineState();
    CEngineState(const CEngineState&) = delete;
    CEngineState& operator=(const CEngineState&) = delete;

    void SetSourcePath(const std::string& path);
    std::string GetSourcePath() const;

    bool IsPaused() const { return m_bPaused.load(); }
    // Flips the pause flag; returns the new value.
    bool TogglePause();
    bool IsHeld() const { return m_bHold.load(); }
    void SetHold(bool hold) { m_bHold.store(hold); }

    // The pacer's rate.
    void SetFrameRate(double fps);
    // A new recorded rate of the stream: the pacer plays at it and it becomes the stream rate
    // (against which a changed playing speed is told).
    void ApplyStreamRate(double fps);

    DisplayMode GetDisplayModeValue() const { return static_cast<DisplayMode>(m_nDisplayMode.load()); }
    void SetDisplayMode(DisplayMode mode) { m_nDisplayMode.store(static_cast<std::int32_t>(mode)); }
    // The switches the main window turns, each one flag that the reader or the display reads.
    bool IsSoundOn() const { return m_bSoundOn.load(); }
    void SetSoundOn(bool on) { m_bSoundOn.store(on); }
    bool IsFrameRateShown() const { return m_bShowFrameRate.load() != 0; }
    void ShowFrameRate(bool on) { m_bShowFrameRate.store(on ? 1 : 0); }
    bool IsBitRateShown() const { return m_bShowBitRate.load() != 0; }
    void ShowBitRate(bool on) { m_bShowBitRate.store(on ? 1 : 0); }
    // The main window's GPS reader found a fix: the display draws speed and position.
    void SetGpsValid(bool valid) { m_bGpsValid.store(valid ? 1 : 0); }
    // The byte and picture counters of the last second, each taken and zeroed in one step.
    std::int32_t TakeReceivedBytes() { return m_nReceivedBytes.exchange(0); }
    std::int32_t TakeDecodedFrames() { return m_nDecodedFrames.exchange(0); }
    // Blocks the reader stepped over because they could not be read, since the last take: the
    // status says so while a long unreadable stretch holds the picture still.
    std::int32_t TakeSkippedBlocks() { return m_nSkippedBlocks.exchange(0); }
    void CountSkippedBlock() { m_nSkippedBlocks.fetch_add(1); }
    // Stopped without a running reader; otherwise Paused, HeldAtEnd or Playing (a pause made
    // while held shows as Paused).
    PlaybackState GetPlaybackState() const;

    // How the reader thread ended, kept until the next open (None while it runs).
    ReaderEndReport GetReaderEnd() const;
    void SetReaderEnd(ReaderEndReport end);
    // Empties the audio queue and resets the audio output.
    void FlushAudio();
    // A seek asked for on the user-interface thread (a slider or a time seek): the pictures and
    // sound queued from before it are dropped, the video queue withholds what the reader still
    // writes until it has taken the seek, a picture waiting for its due time is let go, and
    // then `store` leaves the request for the reader. One step under the seek lock, so that
    // the reader takes a seek either before all of it or after all of it.
    void RequestSeek(const std::function<void()>& store);
    // The reader's side: both pending seeks, taken; when there is one, what the reader queued
    // before it is dropped in the same step (and the video queue no longer withholds).
    struct TakenSeeks {
        std::int32_t permille = 0;  // 0: none
        RecSeekRequest request;     // file -1: none
    };
    TakenSeeks TakeSeeks();
    // Hands a slider seek (per mille) to the source as RequestSeek does.
    void SeekToPermille(std::int32_t permille);
    // The source's pending per-mille seek, taken (0 without a source).
    std::int32_t TakePermilleSeek();

    void SetBitRateText(const std::string& text);
    void SetFrameRateText(const std::string& text);
    void SetSpeedText(const std::string& text);
    void SetPositionText(const std::string& text);
    std::string GetBitRateText() const;
    std::string GetFrameRateText() const;
    std::string GetSpeedText() const;
    std::string GetPositionText() const;

    // Stores the first GPS_TEXT_BYTES bytes of a text block as the GPS line.
    void SetGpsText(std::span<const std::uint8_t> bytes);
    // The GPS line up to its first zero byte, at most GPS_TEXT_BYTES characters.
    std::string GetGpsText() const;

    // Wiring made by the engine while it opens a recording (no ownership).
    void AttachComponents(CMediaSource* source, CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue);
    CMediaSource* Source() const { return m_pSource.load(); }
    CVideoFrameQueue* VideoQueue() const { return m_pVideoQueue.load(); }
    CAudioFrameQueue* AudioQueue() const { return m_pAudioQueue.load(); }

    std::atomic<IRecSeekRequests*> m_pTimeSeeker{nullptr};
    // The main dialog's window, for the engine's posted messages; null posts nothing.
    std::atomic<IEngineMessageSink*> m_pMessageSink{nullptr};

    CVideoMode m_videoMode;
    CFramePacer m_pacer;
    std::atomic<std::int32_t> m_nSourceType{0};
    std::atomic<std::int32_t> m_frameTime{0};  // time of the last valid block read
    std::atomic<std::int32_t> m_bShowDateTime{1};
    std::atomic<std::int32_t> m_bShowBitRate{1};
    std::atomic<std::int32_t> m_bShowFrameRate{1};
    std::atomic<std::int32_t> m_bShowPlayState{1};
    std::atomic<std::int32_t> m_bGpsValid{1};
    std::atomic<std::int32_t> m_nDisplayMode{0};           // 0 upright, 2 turned
    std::atomic<double> m_dStreamFps{DEFAULT_FRAME_RATE};  // recorded frame rate of the stream
    std::atomic<bool> m_bSoundOn{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bHold{false};
    std::atomic<std::int32_t> m_nPictureWidth{0};
    std::atomic<std::int32_t> m_nPictureHeight{0};
    std::atomic<std::int32_t> m_nDecodedFrames{0};  // the main dialog takes it with exchange(0)
    std::atomic<std::int32_t> m_nReceivedBytes{0};  // likewise
    std::atomic<std::int32_t> m_nSkippedBlocks{0};  // the reader adds, the main dialog takes

    // Whether something takes the queued sound. The engine says no while its audio thread does
    // not run (no sound device, or the thread ended), so that the reader queues no sound that
    // nobody will read.
    virtual bool IsSoundTaken() const { return true; }

protected:
    // Resets the audio output after the audio queue was flushed; the engine overrides it
    // once it has an audio output.
    virtual void ResetAudioOutput() {}

private:
    std::string Get(const std::string& text) const;
    void Set(std::string& text, const std::string& value);

    // Keeps a seek request with its flush apart from the reader taking requests.
    std::mutex m_seekLock;
    mutable std::mutex m_textLock;
    std::string m_strSourcePath;
    std::string m_strBitRate;
    std::string m_strFrameRate;
    std::string m_strSpeed;
    std::string m_strPosition;
    std::array<char, GPS_TEXT_BYTES + 1> m_gpsText{};  // always zero-terminated

    ReaderEndReport m_readerEnd;  // guarded by the text lock
    std::atomic<CMediaSource*> m_pSource{nullptr};
    std::atomic<CVideoFrameQueue*> m_pVideoQueue{nullptr};
    std::atomic<CAudioFrameQueue*> m_pAudioQueue{nullptr};
};
