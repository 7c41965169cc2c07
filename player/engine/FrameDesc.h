#pragma once
// One frame in a frame queue: where its bytes lie in the queue's buffer, how many there are,
// what kind of frame it is and when it was recorded. Descriptors are preallocated by the queue
// and linked into a ring; the writer builds frames in place and never copies a finished one.
#include <cstdint>

// Frame types. FRAME_NONE marks a frame that is not to be used: a video frame the queue
// withheld until a key frame, or an audio block that is not to be played.
inline constexpr std::int32_t FRAME_NONE = 0;
inline constexpr std::int32_t FRAME_VOL = 0x10001;        // video object + video object layer header
inline constexpr std::int32_t FRAME_IVOP = 0x10002;       // intra-coded picture
inline constexpr std::int32_t FRAME_PVOP = 0x10003;       // any other picture (P, B or S)
inline constexpr std::int32_t FRAME_GOV = 0x10005;        // group-of-VOP header
inline constexpr std::int32_t FRAME_USER_DATA = 0x10006;  // user data
inline constexpr std::int32_t FRAME_AUDIO_PCM = 0x20001;  // 16-bit PCM, 8000 Hz mono

class FrameDesc {
public:
    virtual ~FrameDesc() = default;

    std::int32_t type = FRAME_NONE;
    // Start of the frame in the queue buffer; while the writer scans, the scan position.
    std::uint8_t* data = nullptr;
    // Bytes of the frame; while the writer scans, the bytes left after the scan position.
    std::int32_t length = 0;
    // Block time (UTC seconds) for pictures and audio blocks, 0 for headers.
    std::int32_t timeStamp = 0;
    // Buffer bytes this frame holds against the queue's limit (its length plus a skipped tail).
    std::int32_t reservedBytes = 0;
    FrameDesc* next = nullptr;
    FrameDesc* prev = nullptr;
};
