#pragma once
// Writes an AVI file: an optional PCM sound stream first, then one video stream compressed
// with the compressor the process-wide options name. Frames and sound are appended in call
// order; every operation holds the writer's one lock, so a render thread and an audio thread
// may feed the same writer at once. Any failed operation sets an error flag that stays until
// Close: from then on every frame and sound write fails at once.
#include "AviCompressOptions.h"
#include "BitmapToDib.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// The sound format of the caller (PCM only).
struct WaveFormat {
    std::uint16_t formatTag = WAVE_FORMAT_PCM;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 8000;
    std::uint32_t avgBytesPerSec = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t extraSize = 0;
};

class CAviWriter {
public:
    // Resets the process-wide compression options to their defaults.
    CAviWriter();
    virtual ~CAviWriter();
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Closes any open file and creates `path` for a width x height 24-bit video.
    // False, with the error flag set, when the file cannot be created.
    bool Open(const std::filesystem::path& path, int width, int height);
    // Creates the sound stream (when `soundFormat` is given) and then the video stream at
    // rate / scale frames per second; `header` replaces the video format of Open.
    bool CreateVideoStream(std::uint32_t rate, std::uint32_t scale, const BitmapInfoHeader* header,
                           const WaveFormat* soundFormat);
    // Appends one frame (converted to the 24-bit bottom-up form, cut or padded to the video size).
    virtual bool AddFrame(const FrameImage& image);
    // Appends whole samples of `bytes` bytes of sound; without a sound stream nothing is written.
    bool WriteAudio(const void* data, std::size_t bytes);
    bool IsOpen() const;
    // Completes and closes the file; the counters and the error flag return to 0.
    // False when the file could not be completed or an earlier write had failed.
    bool Close();

    bool HasError() const;
    std::int32_t FrameCount() const;
    std::int64_t SoundPosition() const;

private:
    bool CreateAudioStreamLocked(const WaveFormat& format);
    bool CreateEncoderLocked(std::uint32_t rate, std::uint32_t scale);
    bool WritePacketsLocked(bool flush);
    bool FinishLocked();
    void ReleaseLocked();
    bool FailLocked();

    mutable std::mutex m_lock;
    WaveFormat m_soundFormat;
    BitmapInfoHeader m_videoFormat;
    AVFormatContext* m_file = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_soundStream = nullptr;
    AVCodecContext* m_encoder = nullptr;
    SwsContext* m_scaler = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_headerWritten = false;
    std::int64_t m_soundPosition = 0;
    bool m_error = false;
    bool m_hasSound = false;
    std::int32_t m_frameCount = 0;
    std::vector<std::uint8_t> m_dibBits;  // the current frame, 24-bit bottom-up
};
