#pragma once
// The player's use of xvidcore: process-wide initialisation, one decoder instance (create,
// decode, destroy) and the colour conversion of a YV12 picture into 32-bit BGRA. Every
// parameter block carries the API version the player was written for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int XVID_PLAYER_API_VERSION = 0x010103;
// xvidcore reads ahead of the bytes it is given (whole 32-bit words, and a header's
// quantisation matrices up to their end even when the header is cut short). Every buffer handed
// to it is followed by this many zero bytes.
inline constexpr std::size_t XVID_READ_AHEAD_BYTES = 1024;

// What one decode call produced.
struct XvidDecodeStats {
    int type = 0;   // -1 VOL, 0 nothing, 1 I, 2 P, 3 B, 4 S (xvidcore's output types)
    int width = 0;  // with a VOL: the picture size it announced
    int height = 0;
};
inline constexpr int XVID_OUTPUT_VOL = -1;
inline constexpr int XVID_OUTPUT_NOTHING = 0;
inline constexpr int XVID_OUTPUT_I = 1;
inline constexpr int XVID_OUTPUT_P = 2;

// The largest picture a recorder makes (a full PAL frame; its streams carry 720 x 288 or
// 720 x 240 fields). A stream header announcing more, or nothing, is refused before xvidcore sees
// it: xvidcore would allocate whatever a damaged header asks for (gigabytes, seconds of work).
inline constexpr int XVID_MAX_PICTURE_WIDTH = 720;
inline constexpr int XVID_MAX_PICTURE_HEIGHT = 576;
// A negative Decode result of its own: the bytes held a stream header that was refused.
inline constexpr int XVID_REFUSED_HEADER = -100;

// Why the stream headers in `bytes` may not reach xvidcore (a header that cannot be read, or a
// picture size of 0 or beyond the largest above); empty when every header is acceptable.
std::string RefuseStreamHeaders(std::span<const std::uint8_t> bytes);

// Initialises xvidcore (cpu detection, debug off). True when xvidcore answered 0.
bool XvidGlobalInit();
// Initialises xvidcore once per process: every call tries again until one succeeds. The
// decoders and the colour converter need it.
bool XvidEnsureInitialised();

class CXvidDecoder {
public:
    CXvidDecoder() = default;
    ~CXvidDecoder() { Destroy(); }
    CXvidDecoder(const CXvidDecoder&) = delete;
    CXvidDecoder& operator=(const CXvidDecoder&) = delete;

    // A decoder that takes its picture size from the stream. False (and no handle) on failure.
    bool Create();
    void Destroy();
    bool IsCreated() const { return m_handle != nullptr; }

    // Decodes `length` bytes into the YV12 buffer at `out` (luma rows `stride` apart, the two
    // chroma planes behind it with rows stride / 2 apart); `out` null decodes without output.
    // Returns the bytes used, or a negative xvidcore error, or XVID_REFUSED_HEADER (nothing
    // decoded; the reason in LastError()) for bytes holding a stream header that
    // RefuseStreamHeaders turns down. `stats` may be null. The bytes are
    // decoded from a copy followed by XVID_READ_AHEAD_BYTES zero bytes, so the caller's buffer
    // needs nothing past its end. Pictures come out in low-delay mode (recorder streams carry
    // no B-pictures): each decode hands out the picture it decoded, not the one before.
    int Decode(const std::uint8_t* data, int length, std::uint8_t* out, int stride, XvidDecodeStats* stats);
    // Hands out a picture the decoder still holds back (a decode call without bitstream).
    int DecodeHeldBack(std::uint8_t* out, int stride);
    // Why the last Decode refused its bytes; empty after any other result.
    const std::string& LastError() const { return m_lastError; }

private:
    void* m_handle = nullptr;
    std::string m_lastError;
    std::vector<std::uint8_t> m_input;  // the bytes being decoded, then the zero read-ahead
};

// Converts a YV12 picture of width x height (luma rows `srcStride` apart, chroma planes behind
// it) into 32-bit BGRA rows `dstStride` bytes apart. True when xvidcore answered 0.
bool XvidConvertYv12ToBgra(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
