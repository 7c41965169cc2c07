// Frame sequences through the video and audio queues, with the writer and the reader on
// threads of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CAudioFrameQueue.h"
#include "CVideoFrameQueue.h"
#include "QueueTestSupport.h"

using namespace enginetest;

namespace {

constexpr std::int32_t kVideoReserve = 0x40000, kVideoSlots = 100, kVideoBuffer = 0xC0000;
constexpr std::int32_t kAudioReserve = 0x4000, kAudioSlots = 20, kAudioBuffer = 0xA0000;

struct WrittenFrame {
    std::int32_t type;
    std::int32_t size;
    bool requireKeyFrameBefore = false;
};
struct ReadFrame {
    std::int32_t type;
    std::int32_t length;
    bool operator==(const ReadFrame&) const = default;
};
void PrintTo(const ReadFrame& f, std::ostream* os) {
    *os << "{type " << std::hex << f.type << std::dec << ", length " << f.length << "}";
}

struct SequenceRow {
    std::string name;
    std::vector<WrittenFrame> written;
    std::vector<ReadFrame> expected;  // empty: every frame as written
};

void PrintTo(const SequenceRow& row, std::ostream* os) { *os << row.name; }

std::vector<WrittenFrame> LongStream(int frames) {
    std::vector<WrittenFrame> out{{FRAME_VOL, 20}};
    for (int i = 0; i < frames; ++i) out.push_back({i % 12 == 0 ? FRAME_IVOP : FRAME_PVOP, 1000 + (i * 7919) % 60000});
    return out;
}

class VideoSequence : public testing::TestWithParam<SequenceRow> {};

TEST_P(VideoSequence, ReachesTheReaderInOrderWithTheKeyFrameRule) {
    const SequenceRow& row = GetParam();
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    VideoQueueWriter writer(queue);
    std::atomic<bool> writerOk{true};
    std::thread writerThread([&] {
        std::int32_t id = 0;
        for (const WrittenFrame& f : row.written) {
            if (f.requireKeyFrameBefore) queue.RequireKeyFrame();
            if (!writer.Frame(f.type, f.size, id++)) writerOk = false;
        }
        // A last border completes the last frame.
        if (!writer.Begin(FRAME_PVOP)) writerOk = false;
    });
    std::vector<ReadFrame> read;
    bool contentOk = true;
    for (std::size_t id = 0; id < row.written.size();) {
        FrameDesc* f = queue.PeekReadable();
        if (!f) {
            std::this_thread::yield();
            continue;
        }
        read.push_back({f->type, f->length});
        contentOk =
            contentOk && HasPattern(f->data, static_cast<std::size_t>(f->length), static_cast<std::int32_t>(id));
        queue.ReleaseRead();
        ++id;
    }
    writerThread.join();
    EXPECT_TRUE(writerOk);
    EXPECT_TRUE(contentOk) << "a frame's bytes were changed while it was queued";
    std::vector<ReadFrame> expected = row.expected;
    if (expected.empty())
        for (const WrittenFrame& f : row.written) expected.push_back({f.type, f.size});
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoSequence,
    testing::Values(
        SequenceRow{"no_header_withholds_every_frame",
                    {{FRAME_IVOP, 100}, {FRAME_PVOP, 90}, {FRAME_GOV, 8}},
                    {{FRAME_NONE, 100}, {FRAME_NONE, 90}, {FRAME_NONE, 8}}},
        SequenceRow{"pictures_before_the_first_ivop_are_withheld",
                    {{FRAME_VOL, 20}, {FRAME_PVOP, 300}, {FRAME_USER_DATA, 12}, {FRAME_IVOP, 4000}, {FRAME_PVOP, 500}},
                    {{FRAME_VOL, 20}, {FRAME_NONE, 300}, {FRAME_NONE, 12}, {FRAME_IVOP, 4000}, {FRAME_PVOP, 500}}},
        SequenceRow{"header_of_300_bytes_is_kept_whole",
                    {{FRAME_VOL, 300}, {FRAME_IVOP, 700}},
                    {{FRAME_VOL, 300}, {FRAME_IVOP, 700}}},
        SequenceRow{"header_longer_than_kept_is_cut",
                    {{FRAME_VOL, static_cast<std::int32_t>(CVideoFrameQueue::HEADER_BYTES) + 50}, {FRAME_IVOP, 700}},
                    {{FRAME_VOL, static_cast<std::int32_t>(CVideoFrameQueue::HEADER_BYTES)}, {FRAME_IVOP, 700}}},
        SequenceRow{"require_key_frame_withholds_until_the_next_ivop",
                    {{FRAME_VOL, 20},
                     {FRAME_IVOP, 900},
                     {FRAME_PVOP, 80},
                     {FRAME_PVOP, 81, true},
                     {FRAME_GOV, 7},
                     {FRAME_IVOP, 901},
                     {FRAME_PVOP, 82}},
                    {{FRAME_VOL, 20},
                     {FRAME_IVOP, 900},
                     {FRAME_NONE, 80},
                     {FRAME_NONE, 81},
                     {FRAME_NONE, 7},
                     {FRAME_IVOP, 901},
                     {FRAME_PVOP, 82}}},
        SequenceRow{"a_new_header_asks_for_a_key_frame_again",
                    {{FRAME_VOL, 20}, {FRAME_IVOP, 900}, {FRAME_VOL, 20}, {FRAME_PVOP, 80}, {FRAME_IVOP, 70}},
                    {{FRAME_VOL, 20}, {FRAME_IVOP, 900}, {FRAME_VOL, 20}, {FRAME_NONE, 80}, {FRAME_IVOP, 70}}},
        SequenceRow{"long_stream_wraps_the_buffer_many_times", LongStream(600), {}}),
    [](const testing::TestParamInfo<SequenceRow>& info) { return info.param.name; });

TEST(VideoQueue, AfterResetNothingIsReadableUntilThreeEntries) {
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    VideoQueueWriter writer(queue);
    EXPECT_EQ(queue.FrameCount(), 1);
    EXPECT_EQ(queue.PeekReadable(), nullptr);
    ASSERT_TRUE(writer.Frame(FRAME_VOL, 20, 0));
    EXPECT_EQ(queue.PeekReadable(), nullptr);
    ASSERT_TRUE(writer.Begin(FRAME_IVOP));
    FrameDesc* f = queue.PeekReadable();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FRAME_VOL);
    EXPECT_EQ(queue.PeekReadable(), f) << "the frame handed out stays the same until released";
}

TEST(VideoQueue, HeaderCopyIsTakenUnderTheLockAndSurvivesTheFrame) {
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    VideoQueueWriter writer(queue);
    std::array<std::uint8_t, CVideoFrameQueue::HEADER_BYTES> area{};
    FrameDesc copy;
    EXPECT_FALSE(queue.GetHeaderCopy(copy, area));
    ASSERT_TRUE(writer.Frame(FRAME_VOL, 150, 5));
    ASSERT_TRUE(writer.Frame(FRAME_IVOP, 10, 6));
    // The header frame is read and released; the copy does not depend on the buffer.
    ASSERT_NE(queue.PeekReadable(), nullptr);
    queue.ReleaseRead();
    ASSERT_TRUE(queue.GetHeaderCopy(copy, area));
    EXPECT_EQ(copy.type, FRAME_VOL);
    EXPECT_EQ(copy.length, 150) << "the header is kept whole";
    EXPECT_EQ(copy.data, area.data());
    EXPECT_TRUE(HasPattern(area.data(), 150, 5));
    queue.RequireKeyFrame();
    EXPECT_TRUE(queue.HeaderValid()) << "a key-frame request keeps the saved header";
    queue.Destroy();
    EXPECT_FALSE(queue.HeaderValid());
}

// The frames of one received run committed together reach the reader exactly as when each
// border is committed alone: same types, times, lengths, bytes and places in the buffer,
// also when waits for the reader and moves to the buffer start fall inside a run.
struct BorderRunRow {
    std::string name;
    std::vector<std::int32_t> runSizes;  // frames per received run, in order
    std::int32_t frameBytes;             // base size; sizes vary around it
};

void PrintTo(const BorderRunRow& row, std::ostream* os) { *os << row.name; }

class VideoBorderRuns : public testing::TestWithParam<BorderRunRow> {};

struct SeenFrame {
    std::int32_t type, timeStamp, length;
    std::ptrdiff_t offset;
    std::uint32_t sum;
    bool operator==(const SeenFrame&) const = default;
};

// Writes the runs as the REC reader does: a run's bytes are received first, then every
// frame that begins in them is committed, either border by border or all at once.
std::vector<SeenFrame> PlayRuns(const BorderRunRow& row, bool together) {
    CVideoFrameQueue queue;
    EXPECT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    std::int32_t total = 0;
    for (const std::int32_t n : row.runSizes) total += n;
    std::vector<SeenFrame> seen;
    std::thread reader([&] {
        // Every frame but the open and the current one becomes readable.
        while (static_cast<std::int32_t>(seen.size()) < total - 1) {
            const FrameDesc* f = queue.PeekReadable();
            if (!f) {
                std::this_thread::yield();
                continue;
            }
            std::uint32_t sum = 0;
            for (std::int32_t i = 0; i < f->length; ++i) sum = sum * 31u + f->data[i];
            seen.push_back({f->type, f->timeStamp, f->length, f->data - queue.BufferStart(), sum});
            queue.ReleaseRead();
        }
    });
    FrameDesc* current = queue.Reset();
    std::int32_t frame = 0;
    for (const std::int32_t n : row.runSizes) {
        std::vector<CVideoFrameQueue::FrameBorder> borders;
        std::uint8_t* end = current->data + current->length;
        for (std::int32_t k = 0; k < n; ++k, ++frame) {
            const std::int32_t size = row.frameBytes + (frame * 7919) % (row.frameBytes / 2 + 1);
            const std::int32_t type = frame == 0 ? FRAME_VOL : frame % 9 == 1 ? FRAME_IVOP : FRAME_PVOP;
            borders.push_back({end, type, type == FRAME_VOL ? 0 : 1000 + frame});
            for (std::int32_t i = 0; i < size; ++i) end[i] = PatternByte(frame, static_cast<std::size_t>(i));
            end += size;
        }
        current->length = static_cast<std::int32_t>(end - current->data);
        if (together) {
            current = queue.CommitBorders(borders.data(), borders.size());
        } else {
            for (const CVideoFrameQueue::FrameBorder& b : borders) {
                const std::uint8_t* received = current->data + current->length;
                current->length = static_cast<std::int32_t>(received - b.at);
                current->data = b.at;
                current->type = b.type;
                current->timeStamp = b.timeStamp;
                std::uint8_t* const at = current->data;
                current = queue.CommitWrite();
                if (!current) break;
                // Later borders of the run move with the bytes when the commit moved them.
                const std::ptrdiff_t moved = current->data - at;
                for (CVideoFrameQueue::FrameBorder& later : borders)
                    if (later.at > at) later.at += moved;
            }
        }
        if (!current) break;
    }
    reader.join();
    return seen;
}

TEST_P(VideoBorderRuns, CommittedTogetherAsBorderByBorder) {
    const BorderRunRow& row = GetParam();
    const std::vector<SeenFrame> alone = PlayRuns(row, false);
    const std::vector<SeenFrame> together = PlayRuns(row, true);
    std::int32_t total = 0;
    for (const std::int32_t n : row.runSizes) total += n;
    ASSERT_EQ(alone.size(), static_cast<std::size_t>(total - 1));
    EXPECT_TRUE(alone == together);
    // The runs went round the buffer at least once.
    std::ptrdiff_t highest = 0;
    for (const SeenFrame& f : together) highest = std::max(highest, f.offset + f.length);
    EXPECT_GT(highest, kVideoBuffer - kVideoReserve);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoBorderRuns,
    testing::Values(BorderRunRow{"one_frame_a_run", std::vector<std::int32_t>(200, 1), 3000},
                    BorderRunRow{"runs_longer_than_the_queue_waits", std::vector<std::int32_t>(40, 12), 900},
                    BorderRunRow{"runs_across_the_buffer_end", std::vector<std::int32_t>(60, 5), 9000}),
    [](const testing::TestParamInfo<BorderRunRow>& info) { return info.param.name; });

// The writer commits frames on its own thread until it blocks; the main thread then acts as
// the reader (or stops the queue) and looks at what the commit returned.
enum class Release { ReleaseRead, Abort, Reset };
struct BlockingRow {
    std::string name;
    Release action;
    bool commitReturnsFrame;
};

void PrintTo(const BlockingRow& row, std::ostream* os) { *os << row.name; }

class VideoWriterBlocking : public testing::TestWithParam<BlockingRow> {};

TEST_P(VideoWriterBlocking, CommitAboveSixEntriesWaitsForTheReader) {
    const BlockingRow& row = GetParam();
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    VideoQueueWriter writer(queue);
    std::atomic<int> commits{0};
    std::atomic<bool> lastResult{false};
    std::thread writerThread([&] {
        ASSERT_TRUE(writer.Frame(FRAME_VOL, 20, 0));
        ++commits;
        for (int i = 1; i < 6; ++i) {
            const bool ok = writer.Frame(i == 1 ? FRAME_IVOP : FRAME_PVOP, 100, i);
            lastResult = ok;
            ++commits;
            if (!ok) return;
        }
    });
    WaitFor([&] { return queue.IsWriterWaiting(); }, "the writer's wait");
    // Six commits leave seven entries: the sixth waits, also past the signal Reset left.
    EXPECT_EQ(commits.load(), 5);
    EXPECT_EQ(queue.FrameCount(), 7);
    switch (row.action) {
    case Release::ReleaseRead:
        ASSERT_NE(queue.PeekReadable(), nullptr);
        queue.ReleaseRead();
        break;
    case Release::Abort: queue.Abort(); break;
    case Release::Reset: queue.Reset(); break;
    }
    writerThread.join();
    EXPECT_EQ(commits.load(), 6);
    EXPECT_EQ(lastResult.load(), row.commitReturnsFrame);
}

INSTANTIATE_TEST_SUITE_P(Rows, VideoWriterBlocking,
                         testing::Values(BlockingRow{"release_read_lets_it_go_on", Release::ReleaseRead, true},
                                         BlockingRow{"abort_ends_the_wait_with_no_frame", Release::Abort, false}),
                         [](const testing::TestParamInfo<BlockingRow>& info) { return info.param.name; });

// Frames of 150,000 bytes pass the byte limit while the list holds six entries; the reader's
// release lets the writer go on once, and it drops what the reader has not started on.
struct OverflowRow {
    std::string name;
    std::vector<std::int32_t> types;  // complete frames before the commit that overflows
    std::int32_t overflowingType;
    bool readerHoldsOldest;               // the reader has the oldest frame out when the drop comes
    std::vector<std::int32_t> readAfter;  // types the reader gets afterwards (ids in order)
    std::vector<std::int32_t> idsAfter;
};

void PrintTo(const OverflowRow& row, std::ostream* os) { *os << row.name; }

class VideoOverflow : public testing::TestWithParam<OverflowRow> {};

TEST_P(VideoOverflow, DropsToTheNewestKeyFrame) {
    const OverflowRow& row = GetParam();
    constexpr std::int32_t kBig = 150000;
    CVideoFrameQueue queue;
    ASSERT_TRUE(queue.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    VideoQueueWriter writer(queue);
    std::int32_t id = 0;
    for (std::int32_t type : row.types) ASSERT_TRUE(writer.Frame(type, kBig, id++));
    FrameDesc* held = nullptr;
    if (row.readerHoldsOldest) held = queue.PeekReadable();
    std::atomic<bool> committed{false};
    std::thread writerThread([&] { committed = writer.Frame(row.overflowingType, 1000, id); });
    // Reset left the space event set: the first wait consumes it (and drops at once). Let the
    // commit reach a real wait, then release the oldest frame.
    WaitFor([&] { return queue.IsWriterWaiting() || committed.load(); }, "the overflowing commit");
    if (held) {
        ASSERT_TRUE(queue.IsWriterWaiting()) << "the writer went on over the held frame";
        EXPECT_EQ(queue.PeekReadable(), held) << "the frame the reader holds stays listed";
        EXPECT_TRUE(HasPattern(held->data, static_cast<std::size_t>(held->length), 0));
        EXPECT_EQ(queue.FrameCount(), 4) << "the frames between the held one and the newest I-VOP were dropped";
    }
    if (queue.IsWriterWaiting()) {
        ASSERT_NE(queue.PeekReadable(), nullptr);
        queue.ReleaseRead();
    }
    writerThread.join();
    ASSERT_TRUE(committed.load());
    EXPECT_LT(queue.UsedBytes(), kVideoBuffer);
    ++id;
    // More frames after the drop, so that everything left becomes readable.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(writer.Frame(FRAME_PVOP, 1000, id++));
    ASSERT_TRUE(writer.Begin(FRAME_PVOP));
    std::vector<std::int32_t> types, ids;
    while (FrameDesc* f = queue.PeekReadable()) {
        types.push_back(f->type);
        std::int32_t found = -1;
        for (std::int32_t k = 0; k <= id && found < 0; ++k)
            if (f->length > 0 && HasPattern(f->data, static_cast<std::size_t>(std::min(f->length, 64)), k)) found = k;
        ids.push_back(found);
        queue.ReleaseRead();
    }
    EXPECT_EQ(types, row.readAfter);
    EXPECT_EQ(ids, row.idsAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, VideoOverflow,
                         testing::Values(
                             // VOL, I, P, I complete; a P begins: the reader releases the VOL; the newest I-VOP that
                             // is not the oldest entry is id 3, so id 1 and 2 are dropped.
                             OverflowRow{"drops_everything_before_the_newest_ivop",
                                         {FRAME_VOL, FRAME_IVOP, FRAME_PVOP, FRAME_IVOP},
                                         FRAME_PVOP,
                                         false,
                                         {FRAME_IVOP, FRAME_PVOP, FRAME_PVOP, FRAME_PVOP},
                                         {3, 4, 5, 6}},
                             // No I-VOP but the oldest: every complete frame goes, and the stream waits for a key
                             // frame again.
                             OverflowRow{"without_an_ivop_drops_every_complete_frame",
                                         {FRAME_VOL, FRAME_IVOP, FRAME_PVOP, FRAME_PVOP},
                                         FRAME_PVOP,
                                         false,
                                         {FRAME_NONE, FRAME_NONE, FRAME_NONE},
                                         {4, 5, 6}},
                             // The stale signal of Reset lets the commit go on at once while the reader holds the
                             // oldest frame: it stays listed and intact, the rest before the newest I-VOP goes.
                             OverflowRow{"the_frame_the_reader_holds_is_never_dropped",
                                         {FRAME_VOL, FRAME_IVOP, FRAME_PVOP, FRAME_IVOP},
                                         FRAME_PVOP,
                                         true,
                                         {FRAME_IVOP, FRAME_PVOP, FRAME_PVOP, FRAME_PVOP},
                                         {3, 4, 5, 6}}),
                         [](const testing::TestParamInfo<OverflowRow>& info) { return info.param.name; });

// Audio: the writer fills whole frames and commits; the reader takes copies.
class AudioWriter {
public:
    explicit AudioWriter(CAudioFrameQueue& queue) : m_queue(queue), m_current(queue.Reset()) {}
    bool Frame(std::int32_t id, std::int32_t length = 8192) {
        m_current->type = FRAME_AUDIO_PCM;
        m_current->length = length;
        m_current->timeStamp = id;
        for (std::int32_t i = 0; i < length; ++i) m_current->data[i] = PatternByte(id, static_cast<std::size_t>(i));
        m_current = m_queue.CommitWrite();
        return m_current != nullptr;
    }

private:
    CAudioFrameQueue& m_queue;
    FrameDesc* m_current;
};

TEST(AudioQueue, WriterWaitsWithFourEntriesAndEachReadLetsItGoOnce) {
    CAudioFrameQueue queue;
    ASSERT_TRUE(queue.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    AudioWriter writer(queue);
    constexpr int kFrames = 40;
    std::atomic<int> commits{0};
    std::thread writerThread([&] {
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(writer.Frame(i));
            ++commits;
        }
    });
    std::vector<std::uint8_t> pcm(16384);
    FrameDesc target;
    target.data = pcm.data();
    int expectedId = 0;
    bool contentOk = true;
    int readsWhileWaiting = 0;
    while (expectedId < kFrames - 1) {
        if (queue.IsWriterWaiting()) {
            EXPECT_GE(queue.FrameCount(), 4);
            ++readsWhileWaiting;
        }
        if (queue.ReadCopy(target, pcm.size())) {
            contentOk = contentOk && target.timeStamp == expectedId && target.length == 8192 &&
                        HasPattern(pcm.data(), 8192, expectedId);
            ++expectedId;
        } else {
            EXPECT_EQ(target.type, FRAME_NONE);
        }
    }
    writerThread.join();
    EXPECT_TRUE(contentOk) << "audio frames arrived out of order or changed";
}

TEST(AudioQueue, FlushLeavesOnlyTheCurrentFrame) {
    CAudioFrameQueue queue;
    ASSERT_TRUE(queue.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    AudioWriter writer(queue);
    ASSERT_TRUE(writer.Frame(1));
    ASSERT_TRUE(writer.Frame(2));
    EXPECT_EQ(queue.FrameCount(), 3);
    queue.Flush();
    EXPECT_EQ(queue.FrameCount(), 1);
    EXPECT_EQ(queue.UsedBytes(), kAudioReserve);
    std::vector<std::uint8_t> pcm(16384);
    FrameDesc target;
    target.data = pcm.data();
    EXPECT_FALSE(queue.ReadCopy(target, pcm.size()));
    EXPECT_EQ(target.type, FRAME_NONE);
}

TEST(AudioQueue, WriterWithNobodyReadingIsNeverBlockedForGood) {
    CAudioFrameQueue queue;
    ASSERT_TRUE(queue.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    AudioWriter writer(queue);
    std::thread writerThread([&] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer.Frame(i));
    });
    writerThread.join();
    EXPECT_TRUE(queue.ReaderAbsent());
    EXPECT_LT(queue.FrameCount(), kAudioSlots);
    // A read shows the reader is back: the next commits wait for it again.
    std::vector<std::uint8_t> pcm(16384);
    FrameDesc target;
    target.data = pcm.data();
    queue.ReadCopy(target, pcm.size());
    EXPECT_FALSE(queue.ReaderAbsent());
}

TEST(AudioQueue, ReadCopyNeverWritesPastTheTarget) {
    CAudioFrameQueue queue;
    ASSERT_TRUE(queue.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    AudioWriter writer(queue);
    ASSERT_TRUE(writer.Frame(9));
    std::vector<std::uint8_t> small(100);
    FrameDesc target;
    target.data = small.data();
    ASSERT_TRUE(queue.ReadCopy(target, small.size()));
    EXPECT_EQ(target.length, 100);
    EXPECT_TRUE(HasPattern(small.data(), 100, 9));
}

TEST(AudioQueue, AbortEndsTheWriterWaitWithNoFrame) {
    CAudioFrameQueue queue;
    ASSERT_TRUE(queue.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    AudioWriter writer(queue);
    std::atomic<bool> lastOk{true};
    std::atomic<bool> done{false};
    std::thread writerThread([&] {
        for (int i = 0; i < 100000 && lastOk; ++i) lastOk = writer.Frame(i);
        done = true;
    });
    std::vector<std::uint8_t> pcm(16384);
    FrameDesc target;
    target.data = pcm.data();
    while (!done) {
        if (queue.IsWriterWaiting()) {
            queue.Abort();
            break;
        }
        // A writer that found nobody reading stops waiting; a read brings the waits back.
        if (queue.ReaderAbsent()) queue.ReadCopy(target, pcm.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writerThread.join();
    EXPECT_FALSE(lastOk.load());
}

// A seek flushes the queues while the writer and the reader go on: nothing queued from before
// the flush reaches the reader afterwards, the writer is let go when it waits, and a frame the
// reader holds keeps its bytes. The flush comes from the writer itself (it has taken the seek)
// or from a third thread that asks for the seek, after which the writer still writes a few
// frames from before it (withheld) until it takes the seek and flushes again.
struct FlushRow {
    std::string name;
    bool video;
    bool askedByThirdThread;
};

void PrintTo(const FlushRow& row, std::ostream* os) { *os << row.name; }

class FlushWhileRunning : public testing::TestWithParam<FlushRow> {};

TEST_P(FlushWhileRunning, NothingFromBeforeTheFlushIsReadAfterIt) {
    const FlushRow& row = GetParam();
    constexpr std::int32_t kNewPlace = 100000;  // ids of frames written after the seek
    constexpr int kFramesAfter = 60;
    CVideoFrameQueue video;
    CAudioFrameQueue audio;
    ASSERT_TRUE(video.Create(kVideoReserve, kVideoSlots, kVideoBuffer, true));
    ASSERT_TRUE(audio.Create(kAudioReserve, kAudioSlots, kAudioBuffer, true));
    std::atomic<bool> seekAsked{false}, flushed{false}, stop{false};
    std::atomic<int> readBefore{0}, readAfter{0};
    // What the reader found wrong.
    std::atomic<int> staleAfterFlush{0}, damaged{0}, firstAfterNotKey{0};

    std::thread writerThread([&] {
        VideoQueueWriter videoWriter(video);
        AudioWriter audioWriter(audio);
        auto frame = [&](std::int32_t id) {
            if (!row.video) return audioWriter.Frame(id);
            const std::int32_t type = id % 5 == 0 ? FRAME_IVOP : FRAME_PVOP;
            return videoWriter.Frame(type, 10000 + (id * 7919) % 50000, id, id);
        };
        if (row.video && !videoWriter.Frame(FRAME_VOL, 20, 0)) return;
        std::int32_t id = 1;
        while (!seekAsked.load())
            if (!frame(id++)) return;
        // Frames written after the seek was asked for and before the writer took it.
        for (int i = 0; i < (row.askedByThirdThread ? 8 : 0); ++i)
            if (!frame(id++)) return;
        if (row.video)
            video.Flush();
        else
            audio.Flush();
        flushed = true;
        for (std::int32_t next = kNewPlace + 1; !stop.load(); ++next)
            if (!frame(next)) return;
    });
    std::thread readerThread([&] {
        std::vector<std::uint8_t> pcm(16384);
        bool keySeenAfter = false;
        while (!stop.load()) {
            // After its first frames the reader stops until the seek is asked, so that the queue
            // fills and the writer comes to wait for room however busy the machine is: a reader
            // that went on could free room each time a starved writer was about to wait.
            if (readBefore.load() >= 10 && !seekAsked.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const bool afterFlush = flushed.load() || (row.askedByThirdThread && seekAsked.load());
            std::int32_t id = 0, type = FRAME_NONE;
            if (row.video) {
                const FrameDesc* f = video.PeekReadable();
                if (!f) {
                    std::this_thread::yield();
                    continue;
                }
                id = f->timeStamp;
                type = f->type;
                // Held for a moment, so that flushes come while the reader holds a frame.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                if (type != FRAME_VOL && !HasPattern(f->data, static_cast<std::size_t>(f->length), id)) ++damaged;
                video.ReleaseRead();
            } else {
                FrameDesc target;
                target.data = pcm.data();
                if (!audio.ReadCopy(target, pcm.size())) {
                    std::this_thread::yield();
                    continue;
                }
                id = target.timeStamp;
                type = target.type;
                if (!HasPattern(pcm.data(), static_cast<std::size_t>(target.length), id)) ++damaged;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            if (id >= kNewPlace) {
                // The first frame that can be decoded after the flush is a key frame.
                if (row.video && type != FRAME_NONE && !keySeenAfter && type != FRAME_IVOP) ++firstAfterNotKey;
                keySeenAfter = keySeenAfter || type == FRAME_IVOP;
                ++readAfter;
            } else {
                if (afterFlush && type != FRAME_NONE && type != FRAME_VOL) ++staleAfterFlush;
                ++readBefore;
            }
        }
    });

    WaitFor([&] { return readBefore.load() >= 10; }, "frames read before the seek");
    WaitFor([&] { return row.video ? video.IsWriterWaiting() : audio.IsWriterWaiting(); }, "the writer's wait");
    if (row.askedByThirdThread) {
        if (row.video)
            video.FlushAndWithhold();
        else
            audio.FlushAndWithhold();
    }
    seekAsked = true;
    WaitFor([&] { return readAfter.load() >= kFramesAfter; }, "frames read after the seek");
    stop = true;
    video.Abort();
    audio.Abort();
    writerThread.join();
    readerThread.join();
    EXPECT_EQ(staleAfterFlush.load(), 0) << "frames from before the flush were read after it";
    EXPECT_EQ(damaged.load(), 0) << "frames whose bytes were overwritten";
    EXPECT_EQ(firstAfterNotKey.load(), 0) << "the first decodable frame after the flush is not a key frame";
}

INSTANTIATE_TEST_SUITE_P(Rows, FlushWhileRunning,
                         testing::Values(FlushRow{"video_flushed_by_the_writer", true, false},
                                         FlushRow{"video_flushed_and_withheld_by_another_thread", true, true},
                                         FlushRow{"audio_flushed_by_the_writer", false, false},
                                         FlushRow{"audio_flushed_by_another_thread", false, true}),
                         [](const testing::TestParamInfo<FlushRow>& info) { return info.param.name; });

}  // namespace
