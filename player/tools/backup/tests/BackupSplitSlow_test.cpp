// The split at its real size: a range of more than 130561 blocks (1 GiB) fills the first ".rec"
// file with exactly 130561 blocks and continues in -backup-001. Writes about 2 GB; the rings and
// copies go to /dev/shm when it is there. Labelled slow.
#include "BackupTestSupport.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

TEST(RecBackupSlow, SplitsAtTheRealBlockCount) {
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    testsupport::TempDir dir;
    // The ring, the copy and the dd slice: about 3.3 GB.
    std::error_code ec;
    if (fs::space(dir.Path(), ec).available < 3500000000ull)
        GTEST_SKIP() << "less than 3.5 GB free in " << dir.Path() << " for a ring, its copy and its slice";
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 44000;
    spec.recordedBlocks = 131000;  // the third file is not full: its tail is blank
    spec.videoBlocksPerSecond = 30;
    const Ring ring = MakeRing(spec, dir / "Records");
    fs::create_directories(dir / "out");
    CRecBackupJob job(nullptr);
    job.AttachRing(ring.info);
    platform::ScriptedBoxAnswerer boxes;
    ASSERT_EQ(job.SetRangeByTime(ring.info.range.start.time - 1, ring.info.range.end.time + 1), 0);
    const std::int64_t total = job.SelectedBlocks();
    ASSERT_GT(total, BACKUP_SPLIT_BLOCKS);
    const fs::path target = dir / "out" / "big.rec";
    job.SetOutputPathAndCheckSpace(target.string());
    ASSERT_TRUE(job.StartRecBackup());
    WaitForJob(job);
    ASSERT_EQ(job.LastResult().outcome, BackupOutcome::Finished) << job.LastResult().error;
    EXPECT_EQ(fs::file_size(target), static_cast<std::uintmax_t>(BACKUP_SPLIT_BLOCKS) * REC_BLOCK_SIZE);
    EXPECT_EQ(fs::file_size(target), 1073733664u);
    EXPECT_EQ(fs::file_size(dir / "out" / "big-backup-001.rec"),
              static_cast<std::uintmax_t>(total - BACKUP_SPLIT_BLOCKS) * REC_BLOCK_SIZE);
    EXPECT_EQ(testsupport::ListNames(dir / "out"),
              (std::vector<std::string>{"big-backup-001.rec", "big.csv", "big.rec"}));
    // The two files back to back are the dd slice.
    const BackupSelection s = job.Selection();
    DdSlice(WalkPieces(ring.info, s.startFile, s.startBlock, total), dir / "slice.rec");
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("cat " + testsupport::Quote(target.string()) + " " +
                                          testsupport::Quote((dir / "out" / "big-backup-001.rec").string()) +
                                          " | cmp - " + testsupport::Quote((dir / "slice.rec").string()),
                                      out),
              0)
        << out;
}

}  // namespace
