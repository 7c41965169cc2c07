#pragma once
// The writing side of a CVideoFrameQueue for a stream that arrives in pieces (the 8192-byte
// video payloads of REC blocks): the pieces are appended to the queue's current frame and the
// bytes are split into frames at MPEG-4 start codes. Used by the REC reader thread and by the
// AVI export's job thread, each with its own queue; one splitter belongs to one writing thread
// and is not shared.
//
// Which start codes end a frame is the caller's choice (FrameEndCodes): the player ends frames
// at VOS/VOL (00), user data (B2), GOV (B3) and VOP (B6) codes; a writer that wants user data
// and GOV headers kept inside the frame before them gives only 00 and B6. Every border gets
// its frame type from its code: 00 FRAME_VOL, B2 FRAME_USER_DATA, B3 FRAME_GOV, B6 FRAME_IVOP
// when the two top bits of the next byte are 0, else FRAME_PVOP. Pictures carry the time given
// with the bytes in which their start code became visible; headers carry 0.
//
// The mends a card needs, all inside the splitter:
// - Bounded append: the open frame (its start found, its end not yet) and the bytes appended
//   after it never outgrow the queue's reserve. Data without start codes (a damaged or crafted
//   card) cuts the unfinished frame off and the stream waits for a key frame (Resync).
// - Resync: after a seek, a damaged piece or the wrap to the range start the bytes received so
//   far belong to no frame. The bytes up to the next start code are dropped, and the frame that
//   begins there takes the unfinished frame's place with its own type and time.
// - The last kScanHold bytes of what was received wait for the next piece, so that a start code
//   split across two pieces is found.
//
// How a writer uses it (the AVI export does the same as the reader):
//   CFrameSplitter splitter(videoQueue, FrameEndCodes::HeadersAndPictures());   // once
//   splitter.Begin(tableHeader);            // after the queue was created: Reset, header first
//   for each block of the range:
//       invalid block, seek or wrap  -> splitter.Resync();
//       video payload                -> splitter.AppendPayload(payload, block time);
//       a stream header of its own   -> splitter.AppendHeader(header);   // the next scan finds it
//       any other block              -> splitter.Scan(block time);       // optional
//   A result of Aborted means a commit returned no frame (the queue was aborted): stop writing.
//   NoRoom means even a cut frame leaves no room for the piece (a queue created too small).
// The key-frame wait of the queue (RequireKeyFrame) is the writer's to call for reasons of its
// own (event blocks, rate changes); Resync calls it as well.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "FrameDesc.h"

class CVideoFrameQueue;

// The set of start code values (the byte after 00 00 01) at which a frame ends.
class FrameEndCodes {
public:
    FrameEndCodes(std::initializer_list<std::uint8_t> codes) {
        for (std::uint8_t c : codes) m_ends[c] = true;
    }
    // VOS/VOL, user data, GOV and VOP: the player's set.
    static FrameEndCodes HeadersAndPictures() { return {0x00, 0xB2, 0xB3, 0xB6}; }
    // VOS/VOL and VOP only: user data and GOV stay inside the frame before them.
    static FrameEndCodes StreamHeadersAndPictures() { return {0x00, 0xB6}; }
    bool EndsFrame(std::uint8_t code) const { return m_ends[code]; }

private:
    std::array<bool, 256> m_ends{};
};

// The offset from `from` of the first position in [from, last] where a start code (00 00 01)
// whose value `codes` ends a frame begins, or -1. The four bytes after `last` must be
// readable: the start code's value may lie there. Every byte the player reads passes through
// here, so the search takes sixty-four bytes at a time with the widest vectors the processor
// has; the ways give the same result.
std::ptrdiff_t FindFrameBorder(const FrameEndCodes& codes, const std::uint8_t* from, const std::uint8_t* last);

// The ways of the search, for tests that hold each one to the same result.
enum class BorderSearchWay {
    Bytes,  // memchr for the 01 of each prefix
    Sse2,   // 16-byte vectors, then Bytes for the last few positions
    Avx2,   // 32-byte vectors, then Bytes
};
// Whether this processor can search the given way.
bool CanSearchBordersWith(BorderSearchWay way);
std::ptrdiff_t FindFrameBorderWith(BorderSearchWay way, const FrameEndCodes& codes, const std::uint8_t* from,
                                   const std::uint8_t* last);

class CFrameSplitter {
public:
    // Bytes at the end of what was received that wait for the next piece.
    static constexpr std::int32_t kScanHold = 5;

    enum class Result {
        Ok,
        NoRoom,   // the piece does not fit even after the unfinished frame was cut off
        Aborted,  // a commit returned no frame: the queue was aborted
    };

    // onReceived, when given, sees the current frame right after a payload was appended, its
    // length then being the bytes received and not yet scanned less kScanHold (the bit-rate
    // count of the player: 8192 for a block after the usual 5 held bytes).
    CFrameSplitter(CVideoFrameQueue& queue, FrameEndCodes codes, std::function<void(const FrameDesc&)> onReceived = {});

    // Resets the queue and commits `leadingHeader` (typically the table header of the video
    // mode) as its first frame, typed FRAME_VOL. False when the queue gives no frame.
    bool Begin(std::span<const std::uint8_t> leadingHeader);
    // The bytes up to the next start code belong to no frame; the queue waits for a key frame.
    void Resync();
    // Appends a stream header at the end of the received bytes and types the current frame
    // FRAME_VOL; the next scan finds its start code. NoRoom when it cannot be appended.
    Result AppendHeader(std::span<const std::uint8_t> header);
    // Appends a piece of the stream and splits what was received at start codes.
    Result AppendPayload(std::span<const std::uint8_t> bytes, std::int32_t time);
    // Splits what was received at start codes (finds nothing new unless a header was appended).
    Result Scan(std::int32_t time);

    bool InStep() const { return m_inStep; }
    // The frame being written (its data the scan position), for tests and the bit-rate count.
    const FrameDesc* Current() const { return m_current; }

private:
    bool MakeRoom(std::size_t bytes);
    void Append(std::span<const std::uint8_t> bytes);
    std::uint8_t* FindBorder(std::uint8_t* from, std::uint8_t* last) const;

    CVideoFrameQueue& m_queue;
    FrameEndCodes m_codes;
    std::function<void(const FrameDesc&)> m_onReceived;
    FrameDesc* m_current = nullptr;
    std::uint8_t* m_frameStart = nullptr;  // the current frame's data at the last commit
    bool m_inStep = true;                  // false: bytes before the next start code are dropped
};
