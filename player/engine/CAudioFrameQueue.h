#pragma once
// The queue of sound blocks between the REC reader and the audio output. The writer fills
// the current frame whole (type, bytes, length, time) and commits it; the reader takes the
// oldest complete frame as a copy (ReadCopy), so no frame is ever used in place.
//
// The writer waits for the reader while more than three frames are queued, but never for
// good: when nothing has read the queue for a while (sound switched on with no sound device,
// or an audio failure), it stops waiting and lets the limit drop what piles up, until the
// next read shows that a reader is back.
#include "CFrameQueue.h"

class CAudioFrameQueue : public CFrameQueue {
public:
    // How long a commit waits for a read before it counts the reader as gone.
    static constexpr std::uint32_t READER_TIMEOUT_MS = 1000;

    ~CAudioFrameQueue() override;

    FrameDesc* Reset() override;
    // Drops every entry but the current frame; ends a FlushAndWithhold.
    void Flush() override;
    // Flush, and every frame committed after it is typed FRAME_NONE (silence) until the next
    // Flush: for a seek asked for on another thread, whose writer flushes when it takes it.
    void FlushAndWithhold();
    FrameDesc* CommitWrite() override;

    // Copies the oldest complete frame into target (type, length, time stamp, and its bytes into
    // target.data, at most capacity of them) and takes it off the list. With no complete frame
    // the target's type is set to FRAME_NONE and the result is false. Either way a waiting
    // writer is let go.
    bool ReadCopy(FrameDesc& target, std::size_t capacity);

    // True after a commit found no reader within READER_TIMEOUT_MS, until the next read.
    bool ReaderAbsent() const;

protected:
    void DropOnOverflow() override;

private:
    bool m_readerAbsent = false;
    bool m_withholding = false;
};
