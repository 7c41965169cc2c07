// Read-ahead fetches many blocks per system call for the sequential readers, and for the playing
// reader fetches the next stretch in the background. Whatever the reads, seeks and reopens,
// every read must come out as a single-block read would give it: the same result, the same
// bytes, the same position afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CRecSegmentIndex.h"
#include "SegmentTestSupport.h"
#include "rec/RecFile.h"
#include "recfixture/RecFixture.h"
#include "testsupport/TempDir.h"

namespace {

using namespace segtest;

constexpr std::int32_t kBatch = RecRing::SEQUENTIAL_READ_BLOCKS;

// One step on an open file.
struct Step {
    enum Kind { Read, Seek, Reopen, Cut } kind = Read;
    std::int64_t value = 0;  // Read: how many reads; Seek: block; Cut: new size in bytes
};

struct Trace {
    std::vector<bool> results;
    std::vector<std::int64_t> positions;
    std::vector<std::vector<std::uint8_t>> bytes;
    bool operator==(const Trace&) const = default;
};

// Writes `blocks` distinct blocks and `tail` more bytes.
std::string WriteNumberedFile(const testsupport::TempDir& dir, int blocks, int tail) {
    const std::string path = dir.Path() + "/00010001.rec";
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    std::vector<std::uint8_t> block(REC_BLOCK_SIZE);
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(b * 7 + i * 13);
        std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fwrite(block.data(), 1, static_cast<std::size_t>(tail), out);
    std::fclose(out);
    return path;
}

Trace ReadTrace(const std::string& path, const std::vector<Step>& steps, std::int32_t readAhead, std::uint64_t& calls,
                bool background = false) {
    Trace t;
    RecFile f;
    f.SetReadAhead(readAhead);
    f.SetBackgroundFetch(background);
    EXPECT_TRUE(f.Open(path));
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Read:
            for (std::int64_t i = 0; i < s.value; ++i) {
                RecBlock b;
                b.bytes.fill(0xEE);
                t.results.push_back(f.ReadBlock(b));
                t.positions.push_back(f.Position());
                t.bytes.emplace_back(b.bytes.begin(), b.bytes.end());
            }
            break;
        case Step::Seek: EXPECT_TRUE(f.Seek(s.value * static_cast<std::int64_t>(REC_BLOCK_SIZE))); break;
        case Step::Reopen: EXPECT_TRUE(f.Open(path)); break;
        case Step::Cut: EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(s.value)), 0); break;
        }
    }
    calls = f.SystemReads();
    return t;
}

struct TraceRow {
    std::string name;
    int blocks;
    int tail;
    std::vector<Step> steps;
    std::uint64_t maxCalls;  // system calls with read-ahead
};

void PrintTo(const TraceRow& row, std::ostream* os) { *os << row.name; }

class ReadAhead : public testing::TestWithParam<TraceRow> {};

TEST_P(ReadAhead, GivesWhatSingleBlockReadsGive) {
    const TraceRow& row = GetParam();
    testsupport::TempDir dir("readahead");
    std::uint64_t singleCalls = 0, batchCalls = 0, backgroundCalls = 0;
    const Trace single = ReadTrace(WriteNumberedFile(dir, row.blocks, row.tail), row.steps, 1, singleCalls);
    const Trace batched = ReadTrace(WriteNumberedFile(dir, row.blocks, row.tail), row.steps, kBatch, batchCalls);
    const Trace background =
        ReadTrace(WriteNumberedFile(dir, row.blocks, row.tail), row.steps, kBatch, backgroundCalls, true);
    for (const Trace* t : {&batched, &background}) {
        const char* what = t == &batched ? "batched" : "background";
        ASSERT_EQ(single.results, t->results) << what;
        ASSERT_EQ(single.positions, t->positions) << what;
        for (std::size_t i = 0; i < single.bytes.size(); ++i)
            ASSERT_EQ(single.bytes[i], t->bytes[i]) << what << " read " << i;
    }
    EXPECT_LE(batchCalls, row.maxCalls) << "single reads took " << singleCalls;
    // The background adds at most the stretch after each one fetched, read and perhaps not used.
    EXPECT_LE(backgroundCalls, 2 * row.maxCalls) << "single reads took " << singleCalls;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadAhead,
    testing::Values(
        // 100 blocks and a partial one: the second fetch meets the end of the file inside the
        // batch, the partial block is a short read that moves past its bytes, and so is every
        // read after it.
        TraceRow{"batch_meets_the_file_end", 100, 100, {{Step::Read, 104}}, 9},
        TraceRow{"file_of_whole_blocks_ends_inside_a_batch", 70, 0, {{Step::Read, 72}}, 6},
        // A seek back into what was fetched is served from it; a seek elsewhere reads one block,
        // and fetching ahead starts again with the read after it.
        TraceRow{"seek_into_an_already_read_batch", 200, 0, {{Step::Read, 10}, {Step::Seek, 3}, {Step::Read, 4}}, 2},
        TraceRow{"seek_outside_the_batch", 200, 0, {{Step::Read, 3}, {Step::Seek, 150}, {Step::Read, 3}}, 5},
        // Backward steps (the segment end search) read a block at a time, never a batch each.
        TraceRow{"backward_steps",
                 200,
                 0,
                 {{Step::Seek, 150},
                  {Step::Read, 1},
                  {Step::Seek, 149},
                  {Step::Read, 1},
                  {Step::Seek, 148},
                  {Step::Read, 1}},
                 3},
        // A reopen of the unchanged file keeps the batch; a file cut short since reads again.
        TraceRow{"reopen_of_the_unchanged_file",
                 200,
                 0,
                 {{Step::Read, 5}, {Step::Reopen}, {Step::Seek, 2}, {Step::Read, 3}},
                 2},
        TraceRow{"file_cut_short_since_it_was_read",
                 200,
                 0,
                 {{Step::Read, 5},
                  {Step::Cut, 3 * static_cast<std::int64_t>(REC_BLOCK_SIZE) + 10},
                  {Step::Reopen},
                  {Step::Seek, 2},
                  {Step::Read, 3}},
                 6}),
    [](const testing::TestParamInfo<TraceRow>& info) { return info.param.name; });

// The full scan with and without read-ahead: the same segments from the same block reads, with
// far fewer system calls.
struct ScanRow {
    std::string name;
    recfixture::RecFixtureSpec spec;
};

void PrintTo(const ScanRow& row, std::ostream* os) { *os << row.name; }

class ScanReadAhead : public testing::TestWithParam<ScanRow> {};

TEST_P(ScanReadAhead, FindsTheSameSegmentsWithFewerSystemCalls) {
    const LocalZone zone("UTC0");
    TestRing ring;
    ASSERT_TRUE(ring.Write(GetParam().spec));
    std::vector<RecSegment> segments[2];
    std::uint64_t blocks[2] = {}, calls[2] = {};
    for (int batched = 0; batched < 2; ++batched) {
        RecordingView view;
        CRecSegmentIndex index(&view, [](int) {});
        index.SetReadAheadBlocks(batched ? kBatch : 1);
        index.AttachRing(&ring.info);
        ASSERT_TRUE(index.StartScan(0));
        index.WaitForScan();
        segments[batched] = index.GetSegments();
        blocks[batched] = index.BlocksRead();
        calls[batched] = index.SystemReads();
    }
    EXPECT_EQ(segments[1], segments[0]);
    EXPECT_GE(segments[0].size(), 2u);
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_LT(calls[1] * 4, calls[0]) << "single " << calls[0] << ", batched " << calls[1];
}

recfixture::RecFixtureSpec ScanSpec(int files, int blocksPerFile, std::int64_t recorded,
                                    std::vector<recfixture::EventRun> events,
                                    std::vector<recfixture::BlockDamage> damage = {}) {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = files;
    spec.blocksPerFile = blocksPerFile;
    spec.recordedBlocks = recorded;
    spec.events = std::move(events);
    spec.blockDamage = std::move(damage);
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScanReadAhead,
    testing::Values(
        // Each event start sends the scan searching and then back into the batch it was in.
        ScanRow{"event_runs_seek_back_into_the_batch", ScanSpec(3, 200, 500, {{5, 2}, {20, 1}, {40, 3}})},
        // Damaged blocks, an event block among them, in the middle of a batch.
        ScanRow{"damaged_blocks_in_the_middle_of_a_batch", ScanSpec(3, 200, 500, {{10, 3}},
                                                                    {{0, 30, recfixture::BlockDamageKind::BadCheck},
                                                                     {0, 31, recfixture::BlockDamageKind::Garbage},
                                                                     {0, 95, recfixture::BlockDamageKind::BadCheck}})},
        // Wrapped once and on into the second file; file ends fall inside batches.
        ScanRow{"ring_wrap_inside_a_batch", ScanSpec(3, 150, 3 * 150 + 100, {{30, 2}, {60, 1}})}),
    [](const testing::TestParamInfo<ScanRow>& info) { return info.param.name; });

}  // namespace
