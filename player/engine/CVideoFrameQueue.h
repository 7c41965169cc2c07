#pragma once
// The queue of compressed MPEG-4 frames between the REC reader and the video decoder thread.
//
// The writer appends block payloads to the current frame and scans them for start codes; at
// each start code that begins a frame it sets the current frame's type and time and commits.
// A commit completes the frame before the current one (the open frame, whose end has just been
// found), so the list always reads: complete frames, the open frame, the current frame.
//
// Key-frame rule: frames cannot be decoded without the stream header (FRAME_VOL) and, after a
// header or RequireKeyFrame, an intra picture. Complete frames that cannot be decoded are
// typed FRAME_NONE (withheld): the decoder releases them undecoded. The last header is kept
// whole (up to HEADER_BYTES; a header frame longer than that is cut to it, in the queue too) so
// that a decoder can start from it.
//
// Reading: PeekReadable hands out the oldest complete frame, which the decoder uses in place
// until ReleaseRead. An overflow drop never removes the frame that is handed out.
//
// Flushing (a seek): the complete frames the reader has not started on are dropped and the
// open frame is withheld, so that nothing from before the flush is handed out; the frame the
// reader holds stays until it is released, and FlushCount tells the reader that it is from
// before a flush. A seek asked for on another thread than the writer's flushes with
// FlushAndWithhold, which also withholds what the writer completes until the writer, having
// moved to the new place, flushes again.
#include <array>
#include <mutex>
#include <span>

#include "CFrameQueue.h"

class CVideoFrameQueue : public CFrameQueue {
public:
    // Longest stream header kept whole: VOS, VO and VOL with both quantisation matrices and
    // every optional field need a few hundred bytes.
    static constexpr std::size_t HEADER_BYTES = 1024;

    CVideoFrameQueue();
    ~CVideoFrameQueue() override;

    bool Create(std::int32_t reserveBytes, std::int32_t slotCount, std::int32_t bufferBytes, bool blocking) override;
    void Destroy() override;
    FrameDesc* Reset() override;
    // Drops the complete frames not handed out, withholds the open frame unless it is a header,
    // lets a waiting writer go on and requires a key frame; ends a FlushAndWithhold. Any thread.
    void Flush() override;
    // Flush, and every frame completed after it, headers aside, is withheld until the next
    // Flush. Any thread.
    void FlushAndWithhold();
    // Flushes since the queue was made: a frame handed out before the count changed is from
    // before a flush.
    std::uint32_t FlushCount() const;
    FrameDesc* CommitWrite() override;
    // Oldest entry when at least three are listed (it is then complete); the same frame until
    // it is released. Otherwise null, and a waiting writer is let go.
    FrameDesc* PeekReadable() override;

    // The writer's commit of a frame typed FRAME_VOL.
    FrameDesc* CommitHeader();
    // A start code that begins a frame, found by the writer's scan in the received bytes.
    struct FrameBorder {
        std::uint8_t* at;
        std::int32_t type;
        std::int32_t timeStamp;
    };
    // Commits the frames that begin at the borders (in buffer order, all within the bytes the
    // writer has received), with the result of one CommitWrite per border: before each, the
    // current frame's data is set to the border, its length to the bytes left from there, its
    // type and time to the border's. One lock serves the whole run while no wait comes
    // between. Returns the writer's current frame at the last border, or null when a wait was
    // aborted.
    FrameDesc* CommitBorders(const FrameBorder* borders, std::size_t count);
    // Copies the saved header, taken under the lock, into target with its bytes in area
    // (at most area.size() bytes); false when no header has been saved.
    bool GetHeaderCopy(FrameDesc& target, std::span<std::uint8_t> area) const;
    // Takes the frame that PeekReadable handed out off the list; nothing when none is out.
    void ReleaseRead();
    // The reader's wait for a complete frame: returns once one is there, or after timeoutMs.
    // False at once when the queue is aborted or not created (the reader then sleeps instead).
    bool WaitReadable(std::uint32_t timeoutMs);
    // Frames completed from now on, other than headers and intra pictures, are withheld until
    // an intra picture has been completed.
    void RequireKeyFrame();

    bool HeaderValid() const;
    bool KeyFrameSeen() const;

protected:
    void DropOnOverflow() override;

private:
    // The commit with the list lock held on entry (and again on return, unless it returns
    // null after an aborted wait).
    FrameDesc* CommitLocked(std::unique_lock<QueueLock>& listLock);
    // Lock held: completes the open frame, whose end is the current frame's data.
    void CompleteOpenFrame(FrameDesc& open, const FrameDesc& current);
    void FlushLocked(bool withhold);

    bool m_headerValid = false;
    bool m_keyFrameSeen = false;
    bool m_withholding = false;    // from FlushAndWithhold to the next Flush
    bool m_dropOpenFrame = false;  // a flush came while the open frame was being filled
    bool m_readerWaiting = false;  // the reader is in WaitReadable
    std::unique_ptr<platform::Event> m_readableEvent;
    std::uint32_t m_flushCount = 0;
    FrameDesc* m_reading = nullptr;  // handed out by PeekReadable, not yet released
    FrameDesc m_savedHeader;
    std::array<std::uint8_t, HEADER_BYTES> m_headerBytes{};
};
