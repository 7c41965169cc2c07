#pragma once
// Runs the REC reader headless against the engine state, real frame queues and a recording
// message sink, and models what a correct reader must deliver for a fixture ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CAudioFrameQueue.h"
#include "CEngineState.h"
#include "CRecFileSource.h"
#include "CVideoFrameQueue.h"
#include "QueueTestSupport.h"
#include "rec/RecFile.h"
#include "recfixture/RecFixture.h"

namespace enginetest {

class RecordingSink : public IEngineMessageSink {
public:
    void PostEngineMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(m_lock);
        m_posted.push_back({message, wParam, lParam});
    }
    struct Posted {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Posted> Take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_posted, {});
    }
    std::size_t Count() const {
        std::lock_guard lock(m_lock);
        return m_posted.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Posted> m_posted;
};

struct QueuedFrame {
    std::int32_t type = 0;
    std::int32_t timeStamp = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const QueuedFrame&) const = default;
};
inline void PrintTo(const QueuedFrame& f, std::ostream* os) {
    *os << "{type " << std::hex << f.type << std::dec << ", time " << f.timeStamp << ", " << f.bytes.size()
        << " bytes}";
}

// The engine state with a count of the sound flushes (each FlushAudio resets the output).
class FlushCountingState : public CEngineState {
public:
    std::atomic<int> flushes{0};

protected:
    void ResetAudioOutput() override { ++flushes; }
};

class ReaderHarness {
public:
    ReaderHarness() {
        EXPECT_TRUE(video.Create(0x40000, 100, 0xC0000, true));
        EXPECT_TRUE(audio.Create(0x4000, 20, 0xA0000, true));
        state.m_pMessageSink.store(&sink);
        state.AttachComponents(&source, &video, &audio);
    }
    ~ReaderHarness() { source.Stop(); }

    bool Open(const std::string& path) {
        state.SetSourcePath(path);
        return source.Open(&video, &audio);
    }

    // Takes what is readable from both queues.
    bool Drain() {
        bool any = false;
        while (FrameDesc* f = video.PeekReadable()) {
            QueuedFrame q;
            q.type = f->type;
            q.timeStamp = f->timeStamp;
            q.bytes.assign(f->data, f->data + f->length);
            videoFrames.push_back(std::move(q));
            video.ReleaseRead();
            any = true;
        }
        FrameDesc target;
        target.data = pcm.data();
        while (audio.ReadCopy(target, pcm.size())) {
            QueuedFrame q;
            q.type = target.type;
            q.timeStamp = target.timeStamp;
            q.bytes.assign(pcm.data(), pcm.data() + target.length);
            audioFrames.push_back(std::move(q));
            any = true;
        }
        return any;
    }

    // Reads the queues while the reader plays, until it holds at the range start or ends.
    void PlayToEnd() {
        WaitFor(
            [&] {
                Drain();
                return state.IsHeld() || !source.IsRunning();
            },
            "the end of the recorded range");
        Drain();
    }

    FlushCountingState state;
    RecordingSink sink;
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    CRecFileSource source{&state};
    std::vector<QueuedFrame> videoFrames;
    std::vector<QueuedFrame> audioFrames;
    std::vector<std::uint8_t> pcm = std::vector<std::uint8_t>(16384);
};

// The blocks of the recorded range in playing order, read back from the files.
inline std::vector<RecBlock> RangeBlocks(const RecRingInfo& info) {
    std::vector<RecBlock> out;
    std::int32_t file = info.range.start.file, block = info.range.start.block;
    RecFile f;
    f.Open(info.files[static_cast<std::size_t>(file)].path);
    for (std::int32_t i = 0; i < info.totalBlocks; ++i) {
        RecBlock b;
        f.Seek(static_cast<std::int64_t>(block) * static_cast<std::int64_t>(REC_BLOCK_SIZE));
        EXPECT_TRUE(f.ReadBlock(b));
        out.push_back(b);
        if (++block >= info.files[static_cast<std::size_t>(file)].blockCount) {
            file = (file + 1) % info.fileCount;
            block = 0;
            f.Open(info.files[static_cast<std::size_t>(file)].path);
        }
    }
    return out;
}

// The video frames a correct reader delivers for an undamaged range that keeps one standard:
// the table header of the mode first, then the video payload split at its start codes (the
// header frames cut to the length the queue keeps), each picture with the time of the block in which its start
// code became visible, and pictures withheld until an intra picture follows a header. The
// last frame is left out: its end is never seen.
inline std::vector<QueuedFrame> ExpectedVideoFrames(const std::vector<RecBlock>& blocks, std::int32_t videoMode) {
    std::vector<std::uint8_t> stream;
    std::vector<std::int32_t> times;
    for (const RecBlock& b : blocks) {
        if (!IsValidRecBlock(b) || b.Type() != REC_BLOCK_VIDEO) continue;
        stream.insert(stream.end(), b.Payload().begin(), b.Payload().end());
        times.push_back(b.Time());
    }
    const VolHeader& table = VOL_HEADER_TABLE[static_cast<std::size_t>(videoMode)];
    std::vector<QueuedFrame> frames;
    QueuedFrame current{FRAME_VOL, 0, std::vector<std::uint8_t>(table.begin(), table.end())};
    std::size_t begin = 0;
    bool header = false, key = false;
    const auto finish = [&](std::size_t end) {
        current.bytes.insert(current.bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(begin),
                             stream.begin() + static_cast<std::ptrdiff_t>(end));
        if (current.type == FRAME_VOL) {
            current.bytes.resize(std::min<std::size_t>(current.bytes.size(), CVideoFrameQueue::HEADER_BYTES));
            header = true;
            key = false;
        } else if (current.type == FRAME_IVOP) {
            if (header)
                key = true;
            else
                current.type = FRAME_NONE;
        } else if (!(header && key)) {
            current.type = FRAME_NONE;
        }
        frames.push_back(current);
    };
    for (std::size_t q = 0; q + 6 <= stream.size(); ++q) {
        if (stream[q] != 0 || stream[q + 1] != 0 || stream[q + 2] != 1) continue;
        std::int32_t type = 0;
        switch (stream[q + 3]) {
        case 0x00: type = FRAME_VOL; break;
        case 0xB2: type = FRAME_USER_DATA; break;
        case 0xB3: type = FRAME_GOV; break;
        case 0xB6: type = (stream[q + 4] & 0xC0) == 0 ? FRAME_IVOP : FRAME_PVOP; break;
        default: continue;
        }
        finish(q);
        const bool picture = type == FRAME_IVOP || type == FRAME_PVOP;
        current = QueuedFrame{type, picture ? times[(q + 5) / REC_PAYLOAD_SIZE] : 0, {}};
        begin = q;
    }
    return frames;
}

}  // namespace enginetest
