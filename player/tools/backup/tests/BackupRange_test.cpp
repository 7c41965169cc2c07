// Selecting a range by time: where it starts and ends in the ring and how many blocks it holds.
#include "BackupTestSupport.h"

#include "engine/CRecTimeSeeker.h"

namespace {

using namespace backuptest;

// Blocks from one position forward to the other, both included, stepping block by block.
std::int32_t CountByStepping(const RecRingInfo& info, std::int32_t f, std::int32_t b, std::int32_t ef,
                             std::int32_t eb) {
    // Starts at 1 because both ends are included: when start and end are the same block the loop
    // never runs and the count is 1.
    std::int32_t n = 1;
    // Compares for equality rather than order, so an end that lies before the start is reached by
    // going round the ring. The end must be a position the walk can land on, or the loop does not
    // finish.
    while (!(f == ef && b == eb)) {
        // With files of 64 blocks, the step after (1, 63) is (2, 0), and the step after (2, 63) is
        // (0, 0).
        if (++b >= info.files[static_cast<std::size_t>(f)].blockCount) {
            b = 0;
            f = (f + 1) % info.fileCount;
        }
        ++n;
    }
    return n;
}

struct RangeRow {
    // Names the row in the test's name and, through PrintTo, in failure messages.
    const char* name;
    // Times from the recorded range's start and end times.
    std::function<std::int32_t(const RecRange&)> start, end;
    // What SetRangeByTime returns: 0 when a range was selected, 1 when there is nothing to write.
    int expectedResult;
};

void PrintTo(const RangeRow& row, std::ostream* os) { *os << row.name; }

class SetRangeByTime : public ::testing::TestWithParam<RangeRow> {};

TEST_P(SetRangeByTime, SelectsTheLocatedBlocks) {
    testsupport::TempDir dir;
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    // The ring holds 3 * 64 = 192 blocks, so the last 96 of the 288 overwrite all 64 of file 0 and
    // 32 of file 1.
    spec.recordedBlocks = 288;  // wrapped: the oldest data is in the middle of the second file
    const Ring ring = MakeRing(spec, dir / "Records");
    const RecRange& range = ring.info.range;
    // Stops here if the ring did not wrap as planned, since the rows would then no longer cover a
    // range that crosses from the last file to the first.
    ASSERT_EQ(range.start.file, 1);

    CRecBackupJob job(nullptr);
    job.AttachRing(ring.info);
    const RangeRow& row = GetParam();
    // The rows give functions because the recorded times are known only once the ring has been
    // written and read back.
    const std::int32_t start = row.start(range), end = row.end(range);
    ASSERT_EQ(job.SetRangeByTime(start, end), row.expectedResult);
    const BackupSelection sel = job.Selection();
    // A refused range must also leave the selection empty; there are no positions to compare after
    // that.
    if (row.expectedResult != 0) {
        EXPECT_EQ(sel.blockCount, 0);
        return;
    }
    // Times before or after the recording take its first or last block; others are located
    // as the player's time seek locates them.
    CRecTimeSeeker locator;
    locator.AttachRing(&ring.info);
    // These defaults stand for a time outside the recording. In StartBeforeTheRange the start is
    // 100 before the first time, so sf and sb keep the range's start and only the end is located.
    std::int32_t sf = range.start.file, sb = range.start.block, ef = range.end.file, eb = range.end.block;
    if (start >= range.start.time) {
        ASSERT_TRUE(locator.LocateTime(start, sf, sb));
    }
    if (end <= range.end.time) {
        ASSERT_TRUE(locator.LocateTime(end, ef, eb));
    }
    EXPECT_EQ(sel.startFile, sf);
    EXPECT_EQ(sel.startBlock, sb);
    EXPECT_EQ(sel.endFile, ef);
    EXPECT_EQ(sel.endBlock, eb);
    // Counted one block at a time, as a check that does not rely on the job's own arithmetic, also
    // where the range wraps.
    EXPECT_EQ(sel.blockCount, CountByStepping(ring.info, sf, sb, ef, eb));
    // The end block is counted in the selection but not written. A start and end on the same block
    // count 1 and leave 0 to write, which is why SameTimeHoldsNothingToWrite expects 1.
    EXPECT_EQ(job.SelectedBlocks(), sel.blockCount - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetRangeByTime,
    ::testing::Values(RangeRow{"WholeRecordingFromBeforeToAfter", [](const RecRange& r) { return r.start.time - 3600; },
                               [](const RecRange& r) { return r.end.time + 3600; }, 0},
                      RangeRow{"StartBeforeTheRange", [](const RecRange& r) { return r.start.time - 100; },
                               [](const RecRange& r) { return r.start.time + 10; }, 0},
                      RangeRow{"EndAfterTheRange", [](const RecRange& r) { return r.end.time - 10; },
                               [](const RecRange& r) { return r.end.time + 100; }, 0},
                      RangeRow{"InsideTheRange", [](const RecRange& r) { return r.start.time + 5; },
                               [](const RecRange& r) { return r.end.time - 5; }, 0},
                      RangeRow{"EndBeforeStartRunsRoundTheRing", [](const RecRange& r) { return r.end.time - 5; },
                               [](const RecRange& r) { return r.start.time + 5; }, 0},
                      RangeRow{"StartAfterTheEndIsEmpty", [](const RecRange& r) { return r.end.time + 10; },
                               [](const RecRange& r) { return r.end.time + 20; }, 1},
                      RangeRow{"SameTimeHoldsNothingToWrite", [](const RecRange& r) { return r.start.time + 7; },
                               [](const RecRange& r) { return r.start.time + 7; }, 1}),
    [](const ::testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

// Without AttachRing even a very wide time range selects nothing, so no backup starts and Stop has
// none to end.
TEST(SetRangeByTime, NotAttachedIsEmpty) {
    CRecBackupJob job(nullptr);
    EXPECT_EQ(job.SetRangeByTime(0, 2000000000), 1);
    EXPECT_FALSE(job.StartRecBackup());
    EXPECT_FALSE(job.Stop());
}

}  // namespace

namespace {

struct NameRow {
    const char* name;
    std::string rec, csv, secondPart;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class OutputNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(OutputNames, ReplaceOrExtendTheExtensionOnly) {
    const NameRow& row = GetParam();
    EXPECT_EQ(CRecBackupJob::CsvPathFor(row.rec), row.csv);
    // Part number 1 is the second file, written with three digits as -backup-001 before the
    // extension.
    EXPECT_EQ(CRecBackupJob::SplitPathFor(row.rec, 1), row.secondPart);
}

// RecInsideFolderAndName has "rec" in the folder and the stem, which must survive; only the final
// ".rec" changes. NoExtension has its only dot in the folder "v1.2", which must not be taken for
// an extension, so the suffixes go at the end of the path.
INSTANTIATE_TEST_SUITE_P(Rows, OutputNames,
                         ::testing::Values(NameRow{"PlainName", "/media/d/Quenlo-2009-12-29-10-00-00.rec",
                                                   "/media/d/Quenlo-2009-12-29-10-00-00.csv",
                                                   "/media/d/Quenlo-2009-12-29-10-00-00-backup-001.rec"},
                                           NameRow{"RecInsideFolderAndName", "/home/u/recordings/Quenlo-rec.rec",
                                                   "/home/u/recordings/Quenlo-rec.csv",
                                                   "/home/u/recordings/Quenlo-rec-backup-001.rec"},
                                           NameRow{"NoExtension", "/data/v1.2/backup", "/data/v1.2/backup.csv",
                                                   "/data/v1.2/backup-backup-001"}),
                         [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

}  // namespace
