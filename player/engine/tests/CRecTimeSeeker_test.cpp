#include "CRecTimeSeeker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SegmentTestSupport.h"
#include "recfixture/RecFixture.h"

namespace {

// The local time of a day's hour, minute and second as UTC seconds (the zone is fixed).
std::int32_t At(int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 2023 - 1900;
    tm.tm_mon = 10;
    tm.tm_mday = 14;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int32_t>(std::mktime(&tm));
}

// A ring of REC files whose blocks carry exactly the given times (a time of 0 writes a blank
// block), opened the way the player opens it.
class TimedRing {
public:
    bool Write(const std::vector<std::vector<std::int32_t>>& files) {
        const int count = static_cast<int>(files.size());
        for (int k = 0; k < count; ++k) {
            const std::string path = m_folder.Path() + "/" + recfixture::RingMemberName(k + 1, count);
            m_paths.push_back(path);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            for (std::int32_t t : files[static_cast<std::size_t>(k)]) {
                RecBlock block = BLANK_REC_BLOCK;
                if (t != 0) {
                    RecBlockHeader h;
                    h.magic = REC_BLOCK_MAGIC;
                    h.time = t;
                    h.type = REC_BLOCK_VIDEO;
                    h.mode = 129;
                    block.bytes.fill(0);
                    block.SetHeader(h);
                    block.Seal();
                }
                if (::write(fd, block.bytes.data(), REC_BLOCK_SIZE) != static_cast<ssize_t>(REC_BLOCK_SIZE)) {
                    ::close(fd);
                    return false;
                }
            }
            ::close(fd);
        }
        RecRing ring;
        if (!ring.OpenRecRing(m_paths.front())) {
            ADD_FAILURE() << ring.LastError();
            return false;
        }
        m_info = ring.Info();
        return true;
    }
    const RecRingInfo& Info() const { return m_info; }

private:
    testsupport::TempDir m_folder{"vistrel-seek"};
    std::vector<std::string> m_paths;
    RecRingInfo m_info;
};

// count blocks from time first, `perSecond` blocks in each second (or one block every
// -perSecond seconds when negative).
std::vector<std::int32_t> Times(std::int32_t first, int count, int perSecond) {
    std::vector<std::int32_t> t;
    for (int i = 0; i < count; ++i) t.push_back(perSecond > 0 ? first + i / perSecond : first + i * -perSecond);
    return t;
}

std::vector<std::int32_t> Concat(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LocateCase {
    const char* name;
    std::vector<std::vector<std::int32_t>> files;
    std::int32_t t;
    bool ok;
    std::int32_t file, block;
};

void PrintTo(const LocateCase& row, std::ostream* os) { *os << row.name; }

class LocatesTime : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocatesTime, InTheRing) {
    const segtest::LocalZone zone("CET-1");
    const LocateCase& c = GetParam();
    TimedRing ring;
    ASSERT_TRUE(ring.Write(c.files));
    CRecTimeSeeker seeker;
    seeker.AttachRing(&ring.Info());
    std::int32_t file = 77, block = 77;
    EXPECT_EQ(seeker.LocateTime(c.t, file, block), c.ok);
    if (c.ok) {
        // With several blocks in one second any of them may be found: the block must carry the
        // time of the expected one.
        ASSERT_EQ(file, c.file);
        ASSERT_GE(block, 0);
        ASSERT_LT(block, static_cast<std::int32_t>(c.files[static_cast<std::size_t>(file)].size()));
        EXPECT_EQ(c.files[static_cast<std::size_t>(file)][static_cast<std::size_t>(block)],
                  c.files[static_cast<std::size_t>(c.file)][static_cast<std::size_t>(c.block)])
            << "found block " << block << ", expected the second of block " << c.block;
    }
    // A lookup reads a few blocks, not the file.
    EXPECT_LE(seeker.BlocksRead(), 24u);
}

// The test zone is fixed before the table is built.
const bool kZone = [] {
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    return true;
}();

// Range 10:15:37 .. 10:17:06 in two files, four blocks a second.
const std::vector<std::vector<std::int32_t>> kMinute{Times(At(10, 15, 37), 200, 4), Times(At(10, 16, 27), 160, 4)};
// Files starting at 10:00, 10:30 and 11:00, one block every 10 seconds.
const std::vector<std::vector<std::int32_t>> kHalfHours{Times(At(10, 0, 0), 180, -10), Times(At(10, 30, 0), 180, -10),
                                                        Times(At(11, 0, 0), 180, -10)};
// Recorded around the ring and on into the second file: its blocks 0..39 hold the newest
// data, blocks 40..99 the oldest.
const std::int32_t kT = At(9, 0, 0);
const std::vector<std::vector<std::int32_t>> kWrapped{
    Times(kT + 160, 100, -1), Concat(Times(kT + 260, 40, -1), Times(kT, 60, -1)), Times(kT + 60, 100, -1)};
// A stop of the recorder between the first and the second file, and one inside the second.
const std::vector<std::vector<std::int32_t>> kGaps{Times(kT, 100, -1),
                                                   Concat(Times(kT + 1000, 50, -1), Times(kT + 2000, 50, -1))};

INSTANTIATE_TEST_SUITE_P(CRecTimeSeeker, LocatesTime,
                         ::testing::Values(LocateCase{"StartMinuteCountsAsRangeStart", kMinute, At(10, 15, 0), true, 0,
                                                      0},
                                           LocateCase{"BeforeStartMinute", kMinute, At(10, 14, 59), false, -1, 0},
                                           LocateCase{"RangeStart", kMinute, At(10, 15, 37), true, 0, 0},
                                           LocateCase{"InsideFirstFile", kMinute, At(10, 16, 0), true, 0, 92},
                                           LocateCase{"SecondFile", kMinute, At(10, 16, 30), true, 1, 12},
                                           LocateCase{"RangeEnd", kMinute, At(10, 17, 6), true, 1, 156},
                                           LocateCase{"AfterRangeEnd", kMinute, At(10, 17, 7), false, -1, 0},
                                           LocateCase{"WalkByFirstTimes", kHalfHours, At(10, 45, 0), true, 1, 90},
                                           LocateCase{"WalkToLastFile", kHalfHours, At(11, 20, 0), true, 2, 120},
                                           LocateCase{"FirstTimeOfAFile", kHalfHours, At(10, 30, 0), true, 1, 0},
                                           LocateCase{"WrappedNewestPart", kWrapped, kT + 280, true, 1, 20},
                                           LocateCase{"WrappedOldestPart", kWrapped, kT + 30, true, 1, 70},
                                           LocateCase{"WrappedFileAfterIt", kWrapped, kT + 100, true, 2, 40},
                                           LocateCase{"WrappedAcrossListEnd", kWrapped, kT + 200, true, 0, 40},
                                           LocateCase{"GapAfterAFile", kGaps, kT + 500, false, -1, 0},
                                           LocateCase{"GapInsideAFile", kGaps, kT + 1500, true, 1, 49},
                                           LocateCase{"AfterGapInsideAFile", kGaps, kT + 2010, true, 1, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ring of many members is listed by bisection and most first times stay unread; the seeker
// reads those it needs. It must find what it finds on the same ring listed in full (where every
// first time is known and the times are walked), at a bounded cost per lookup.
struct ManyFilesRow {
    const char* name;
    int fileCount;
    int blocksPerFile;
    std::int64_t recorded;
    std::vector<recfixture::ClockJump> jumps;
};

void PrintTo(const ManyFilesRow& row, std::ostream* os) { *os << row.name; }

class LocatesTimeInManyFiles : public ::testing::TestWithParam<ManyFilesRow> {};

TEST_P(LocatesTimeInManyFiles, AsInTheFullyListedRing) {
    const segtest::LocalZone zone("UTC0");
    const ManyFilesRow& row = GetParam();
    testsupport::TempDir folder{"vistrel-seek-many"};
    recfixture::RecFixtureSpec spec;
    spec.folder = folder.Path();
    spec.fileCount = row.fileCount;
    spec.blocksPerFile = row.blocksPerFile;
    spec.recordedBlocks = row.recorded;
    spec.video.assign(512, 0x5A);
    spec.clockJumps = row.jumps;
    const recfixture::RecFixtureResult fixture = recfixture::WriteRecRing(spec);
    ASSERT_TRUE(fixture.ok) << fixture.error;

    RecRing bisected, full;
    full.SetFullListingLimit(std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(bisected.OpenRecRing(fixture.paths[0])) << bisected.LastError();
    ASSERT_TRUE(full.OpenRecRing(fixture.paths[0])) << full.LastError();
    if (row.jumps.empty()) {
        ASSERT_EQ(bisected.Listing(), RecRingListing::Bisected);
    }
    CRecTimeSeeker seeker, reference;
    seeker.AttachRing(&bisected.Info());
    reference.AttachRing(&full.Info());

    // Times of blocks spread over the members, and the range's ends.
    const RecRingInfo& info = full.Info();
    std::vector<std::int32_t> times{info.range.start.time, info.range.end.time, info.range.start.time + 1};
    for (int f = 0; f < info.fileCount; f += std::max(1, info.fileCount / 13))
        for (const auto& truth : fixture.blocks[static_cast<std::size_t>(f)])
            if (truth.valid && truth.type != REC_BLOCK_BLANK) times.push_back(truth.time);
    for (const std::int32_t t : times) {
        std::int32_t file = -1, block = -1, refFile = -1, refBlock = -1;
        const std::uint64_t before = seeker.BlocksRead();
        const bool found = seeker.LocateTime(t, file, block);
        EXPECT_EQ(found, reference.LocateTime(t, refFile, refBlock)) << "time " << t;
        EXPECT_EQ(file, refFile) << "time " << t;
        EXPECT_EQ(block, refBlock) << "time " << t;
        if (row.jumps.empty()) {
            if (t <= info.range.end.time) {
                EXPECT_TRUE(found) << "time " << t;
            }
            // A bisection over the members, then one inside a file.
            EXPECT_LE(seeker.BlocksRead() - before, 40u) << "time " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CRecTimeSeeker, LocatesTimeInManyFiles,
    ::testing::Values(ManyFilesRow{"FirstPass", 48, 8, 30 * 8 + 3, {}},
                      ManyFilesRow{"WrappedInsideAFile", 48, 8, 48 * 8 + 17 * 8 + 3, {}},
                      ManyFilesRow{"WrappedAtAFileBorder", 48, 8, 48 * 8 + 30 * 8, {}},
                      ManyFilesRow{"FullNotWrapped", 48, 8, 48 * 8, {}},
                      ManyFilesRow{"ThousandMembersOfFourBlocks", 1000, 4, 1000 * 4 + 377 * 4 + 2, {}},
                      // Listed in full after the bisection met the jumps: the walk decides.
                      ManyFilesRow{
                          "ClockSetBackAndForward", 48, 8, 48 * 8 + 17 * 8 + 3, {{30, -30, false}, {43, 15, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An engine without audio output that counts how often its sound was flushed.
class RecordingEngine : public CEngineState {
public:
    int flushes = 0;

protected:
    void ResetAudioOutput() override { ++flushes; }
};

TEST(CRecTimeSeeker, RequestIsTakenOnceAndReleasesTheHold) {
    RecordingEngine engine;
    CRecTimeSeeker seeker(&engine);
    std::int32_t file = 9, block = 9;
    engine.SetHold(true);
    seeker.TakeSeekRequest(file, block);
    EXPECT_EQ(file, -1);
    EXPECT_TRUE(engine.IsHeld());

    seeker.RequestSeek(2, 500);
    EXPECT_EQ(engine.flushes, 1);
    // The reader's side of the same request.
    IRecSeekRequests& reader = seeker;
    const RecSeekRequest taken = reader.TakeSeekRequest();
    EXPECT_EQ(taken.file, 2);
    EXPECT_EQ(taken.block, 500);
    EXPECT_FALSE(engine.IsHeld());
    engine.SetHold(true);
    seeker.TakeSeekRequest(file, block);
    EXPECT_EQ(file, -1);
    EXPECT_TRUE(engine.IsHeld());

    // A newer request replaces one not taken yet.
    seeker.RequestSeek(1, 10);
    seeker.RequestSeek(0, 20);
    seeker.TakeSeekRequest(file, block);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(block, 20);
}

TEST(CRecTimeSeeker, SeekToTimeAsksOnlyForTimesItFinds) {
    const segtest::LocalZone zone("CET-1");
    TimedRing ring;
    ASSERT_TRUE(ring.Write(kHalfHours));
    RecordingEngine engine;
    CRecTimeSeeker seeker(&engine);
    std::int32_t file = 0, block = 0;

    seeker.SeekToTime(At(10, 45, 0));
    EXPECT_EQ(engine.flushes, 0) << "not attached";
    seeker.AttachRing(&ring.Info());
    seeker.SeekToTime(At(12, 0, 0));
    EXPECT_EQ(engine.flushes, 0) << "after the range";
    seeker.TakeSeekRequest(file, block);
    EXPECT_EQ(file, -1);

    seeker.SeekToTime(At(10, 45, 0));
    EXPECT_EQ(engine.flushes, 1);
    seeker.TakeSeekRequest(file, block);
    EXPECT_EQ(file, 1);
    EXPECT_EQ(block, 90);
}

}  // namespace
