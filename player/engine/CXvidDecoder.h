#pragma once
// The player's use of xvidcore: process-wide initialisation, one decoder instance (create,
// decode, destroy) and the colour conversion of a YV12 picture into 32-bit BGRA. Every
// parameter block carries the API version the player was written for.
#include <cstdint>

inline constexpr int XVID_PLAYER_API_VERSION = 0x010103;

// What one decode call produced.
struct XvidDecodeStats {
    int type = 0;  // -1 VOL, 0 nothing, 1 I, 2 P, 3 B, 4 S (xvidcore's output types)
    int width = 0;  // with a VOL: the picture size it announced
    int height = 0;
};
inline constexpr int XVID_OUTPUT_VOL = -1;
inline constexpr int XVID_OUTPUT_NOTHING = 0;
inline constexpr int XVID_OUTPUT_I = 1;
inline constexpr int XVID_OUTPUT_P = 2;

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
    // Returns the bytes used, or a negative xvidcore error. `stats` may be null.
    int Decode(const std::uint8_t* data, int length, std::uint8_t* out, int stride, XvidDecodeStats* stats);
    // Hands out a picture the decoder still holds back (a decode call without bitstream).
    int DecodeHeldBack(std::uint8_t* out, int stride);

private:
    void* m_handle = nullptr;
};

// Converts a YV12 picture of width x height (luma rows `srcStride` apart, chroma planes behind
// it) into 32-bit BGRA rows `dstStride` bytes apart. True when xvidcore answered 0.
bool XvidConvertYv12ToBgra(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height);
