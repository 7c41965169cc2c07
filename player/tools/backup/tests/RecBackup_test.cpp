// The REC backup: the copy against `dd` slices of the ring, the CSV of GPS lines, the split,
// progress, stop, and every failure reported with whole blocks left behind.
#include "BackupTestSupport.h"
#include "settings/LanguageTable.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "BackupOutputFile.h"
#include "platform/FakeVolumeService.h"
#include "recfixture/NmeaTestLines.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

// A ring of three files that wrapped once, with damaged blocks, and a fourth file the recorder
// had only half filled (blank tail) when the ring was two files further on.
constexpr int kDamagedTextFile = 1, kDamagedTextBlock = 43;  // the text block of the 12th second
recfixture::RecFixtureSpec DamagedRing() {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 288;
    spec.blockDamage = {{1, 40, recfixture::BlockDamageKind::BadCheck},
                        {kDamagedTextFile, kDamagedTextBlock, recfixture::BlockDamageKind::BadCheck},
                        {2, 3, recfixture::BlockDamageKind::Garbage},
                        {0, 10, recfixture::BlockDamageKind::Type3}};
    return spec;
}

// The CSV the walk's blocks must give: each valid text block's line (the fixture writes
// "<sentence>\r\n") less its last character.
std::string ExpectedCsv(const Ring& ring, const std::vector<Piece>& pieces) {
    std::string csv;
    for (const Piece& p : pieces) {
        const auto it = std::find(ring.fixture.paths.begin(), ring.fixture.paths.end(), p.path);
        const auto& truths = ring.fixture.blocks[static_cast<std::size_t>(it - ring.fixture.paths.begin())];
        for (std::int64_t b = p.firstBlock; b < p.firstBlock + p.blocks; ++b) {
            const recfixture::BlockTruth& t = truths[static_cast<std::size_t>(b)];
            if (t.type == REC_BLOCK_TEXT && t.valid) csv += recfixture::MakeRmcSentence(t.time) + "\r";
        }
    }
    return csv;
}

std::string ReadText(const fs::path& path) {
    const auto bytes = testsupport::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

struct Fixture {
    Fixture() : ring(MakeRing(DamagedRing(), dir / "Records")) {
        fs::create_directories(dir / "out");
        job.AttachRing(ring.info);
    }
    BackupResult Run(const std::string& name) {
        target = dir / "out" / name;
        EXPECT_EQ(job.SetOutputPathAndCheckSpace(target.string()), BACKUP_SPACE_OK);
        EXPECT_TRUE(job.StartRecBackup());
        WaitForJob(job);
        return job.LastResult();
    }
    std::vector<Piece> Pieces() const {
        const BackupSelection s = job.Selection();
        return WalkPieces(ring.info, s.startFile, s.startBlock, s.blockCount - 1);
    }
    testsupport::TempDir dir;
    Ring ring;
    CRecBackupJob job{nullptr};
    fs::path target;
    platform::ScriptedBoxAnswerer boxes;
};

struct CopyRow {
    const char* name;
    std::function<std::int32_t(const RecRange&)> start, end;
};

void PrintTo(const CopyRow& row, std::ostream* os) { *os << row.name; }

class RecCopy : public ::testing::TestWithParam<CopyRow> {};

TEST_P(RecCopy, IsTheDdSliceWithItsGpsLines) {
    Fixture f;
    // A text block whose check fails: copied with the rest, but its line is not taken.
    const recfixture::BlockTruth& damagedText = f.ring.fixture.blocks[kDamagedTextFile][kDamagedTextBlock];
    ASSERT_EQ(damagedText.type, REC_BLOCK_TEXT);
    ASSERT_FALSE(damagedText.valid);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(GetParam().start(r), GetParam().end(r)), 0);
    const BackupResult result = f.Run("copy.rec");
    ASSERT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    const auto pieces = f.Pieces();
    DdSlice(pieces, f.dir / "slice.rec");
    EXPECT_TRUE(SameBytes(f.target, f.dir / "slice.rec"));
    EXPECT_EQ(ReadText(f.dir / "out" / "copy.csv"), ExpectedCsv(f.ring, pieces));
    EXPECT_EQ(result.blocksRead, f.job.SelectedBlocks());
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    EXPECT_EQ(f.boxes.Asked()[0].text, "Back to:" + f.target.string());
    EXPECT_EQ(testsupport::ListNames(f.dir / "out"), (std::vector<std::string>{"copy.csv", "copy.rec"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, RecCopy,
                         ::testing::Values(
                             // From the first block (inside the second file) round through the damaged blocks.
                             CopyRow{"WholeRecording", [](const RecRange& r) { return r.start.time - 60; },
                                     [](const RecRange& r) { return r.end.time + 60; }},
                             CopyRow{"WithinOneFile", [](const RecRange& r) { return r.start.time + 1; },
                                     [](const RecRange& r) { return r.start.time + 3; }},
                             // Late start, early end: forward round the ring past the newest block into the oldest.
                             CopyRow{"EndBeforeStartRoundTheRing", [](const RecRange& r) { return r.end.time - 3; },
                                     [](const RecRange& r) { return r.start.time + 3; }}),
                         [](const ::testing::TestParamInfo<CopyRow>& info) { return std::string(info.param.name); });

TEST(RecBackup, SplitsIntoFilesOfTheSplitSizeAndOneCsv) {
    Fixture f;
    f.job.SetSplitBlocks(50);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const std::int64_t total = f.job.SelectedBlocks();
    ASSERT_GT(total, 100);
    ASSERT_EQ(f.Run("split.rec").outcome, BackupOutcome::Finished);
    DdSlice(f.Pieces(), f.dir / "slice.rec");
    // The files back to back are the slice; each but the last holds exactly 50 blocks.
    const std::int64_t files = (total + 49) / 50;
    std::string cat = "cat";
    for (std::int64_t i = 0; i < files; ++i) {
        const fs::path part =
            i == 0 ? f.target : fs::path(CRecBackupJob::SplitPathFor(f.target.string(), static_cast<int>(i)));
        cat += " " + testsupport::Quote(part.string());
        EXPECT_EQ(fs::file_size(part),
                  static_cast<std::uintmax_t>(std::min<std::int64_t>(50, total - 50 * i)) * REC_BLOCK_SIZE);
    }
    std::string out;
    ASSERT_EQ(testsupport::RunCommand(cat + " > " + testsupport::Quote((f.dir / "joined.rec").string()), out), 0);
    EXPECT_TRUE(SameBytes(f.dir / "joined.rec", f.dir / "slice.rec"));
    EXPECT_TRUE(fs::exists(f.dir / "out/split-backup-001.rec"));
    const auto names = testsupport::ListNames(f.dir / "out");
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".csv"); }), 1);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(files + 1));
}

TEST(RecBackup, ProgressCountsTheRangeBlocksUpToExactlyOneHundred) {
    Fixture f;
    RecordingView* view = InstallView(f.job);
    ASSERT_NE(view, nullptr);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time + 2, r.end.time - 2), 0);
    ASSERT_EQ(f.Run("p.rec").outcome, BackupOutcome::Finished);
    EXPECT_FALSE(view->offUiThread);
    EXPECT_EQ(view->states, (std::vector<bool>{true, false}));
    ASSERT_FALSE(view->progress.empty());
    EXPECT_EQ(view->progress.front(), 0);
    EXPECT_EQ(view->progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(view->progress.begin(), view->progress.end()));
    EXPECT_EQ(std::adjacent_find(view->progress.begin(), view->progress.end()), view->progress.end());
}

// Fails writes or closes the way a full disk or a pulled card does.
class FaultyFiles : public BackupFileSystem {
public:
    // Writes fail with ENOSPC once `room` bytes were written; the failing write first puts
    // what still fits. With `csvTakesNoRoom`, writes to the CSV file pass whatever the room.
    std::uint64_t room = UINT64_MAX;
    bool csvTakesNoRoom = false;
    bool failClose = false;
    std::function<void()> onWrite;
    ssize_t Write(int fd, const void* data, std::size_t bytes) override {
        if (onWrite) onWrite();
        if (csvTakesNoRoom && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).extension() == ".csv")
            return BackupFileSystem::Write(fd, data, bytes);
        if (written >= room) {
            errno = ENOSPC;
            return -1;
        }
        const std::size_t put = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, room - written));
        const ssize_t n = BackupFileSystem::Write(fd, data, put);
        if (n > 0) written += static_cast<std::uint64_t>(n);
        return n;
    }
    int Close(int fd) override {
        const int rc = BackupFileSystem::Close(fd);
        if (failClose) {
            errno = EIO;
            return -1;
        }
        return rc;
    }
    std::atomic<std::uint64_t> written{0};
};

void ExpectWholeBlockPrefixOfSlice(Fixture& f) {
    DdSlice(f.Pieces(), f.dir / "slice.rec");
    const auto copy = testsupport::ReadBytes(f.target);
    const auto slice = testsupport::ReadBytes(f.dir / "slice.rec");
    EXPECT_EQ(copy.size() % REC_BLOCK_SIZE, 0u);
    ASSERT_LE(copy.size(), slice.size());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), slice.begin()));
}

struct FullRow {
    const char* name;
    bool csvTakesNoRoom;
};

void PrintTo(const FullRow& row, std::ostream* os) { *os << row.name; }

class FullTarget : public ::testing::TestWithParam<FullRow> {};

// The eleventh block fits only in part: the copy keeps ten whole blocks at most, and the CSV
// never names a block the copy lost.
TEST_P(FullTarget, IsReportedAndLeavesWholeBlocksWithTheirLines) {
    Fixture f;
    FaultyFiles files;
    files.room = 10 * REC_BLOCK_SIZE + 1000;
    files.csvTakesNoRoom = GetParam().csvTakesNoRoom;
    ScopedBackupFileSystem scope(files);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupResult result = f.Run("full.rec");
    EXPECT_EQ(result.outcome, BackupOutcome::Failed);
    EXPECT_NE(result.error.find("No space left on device"), std::string::npos) << result.error;
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    EXPECT_EQ(f.boxes.Asked()[0].text.find("Back to"), std::string::npos);
    EXPECT_NE(f.boxes.Asked()[0].text.find("failed"), std::string::npos);
    ExpectWholeBlockPrefixOfSlice(f);
    const auto kept = static_cast<std::int64_t>(fs::file_size(f.target) / REC_BLOCK_SIZE);
    EXPECT_LE(kept, 10);
    if (GetParam().csvTakesNoRoom) {
        EXPECT_EQ(kept, 10);
    }
    // The lines of the kept blocks, except that of the last block when it was the line's write
    // that found the disk full.
    const BackupSelection s = f.job.Selection();
    const std::string csv = ReadText(f.dir / "out" / "full.csv");
    const std::string upToKept = ExpectedCsv(f.ring, WalkPieces(f.ring.info, s.startFile, s.startBlock, kept));
    const std::string beforeLast =
        kept > 0 ? ExpectedCsv(f.ring, WalkPieces(f.ring.info, s.startFile, s.startBlock, kept - 1)) : "";
    EXPECT_TRUE(csv == upToKept || csv == beforeLast) << csv;
}

INSTANTIATE_TEST_SUITE_P(Rows, FullTarget,
                         ::testing::Values(FullRow{"BlocksAndLinesShareTheRoom", false},
                                           FullRow{"OnlyTheBlocksTakeRoom", true}),
                         [](const ::testing::TestParamInfo<FullRow>& info) { return std::string(info.param.name); });

struct CutRow {
    const char* name;
    bool whileRead;  // cut at the copy's first write, in the file it reads then; else before it starts
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

class CutShort : public ::testing::TestWithParam<CutRow> {};

// A ring file cut short after the ring was listed (the recorder or another program changed the
// card), also while the copy reads it: the copy takes its whole blocks, passes over the part
// block and goes on with the next file, as block-by-block reads did, and the box says how many
// blocks of the range that file no longer held.
TEST_P(CutShort, AFileIsCopiedUpToItsLastWholeBlock) {
    Fixture f;
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 60, r.end.time + 60), 0);
    std::vector<Piece> pieces = f.Pieces();
    ASSERT_GE(pieces.size(), 3u);
    // The piece to cut and where: a whole file in the middle of the walk, or the file that holds
    // the next block to read when the first megabyte of blocks is written.
    Piece* cut = &pieces[1];
    std::int64_t kept = 20;
    if (GetParam().whileRead) {
        std::int64_t before = 0;
        constexpr std::int64_t kNext = 128;
        for (Piece& p : pieces) {
            if (kNext < before + p.blocks) {
                cut = &p;
                kept = kNext - before + 5;
                break;
            }
            before += p.blocks;
        }
        ASSERT_LT(kept, cut->blocks) << "the cut must fall inside the piece";
    }
    const std::int64_t cutAt = cut->firstBlock + kept;
    const std::string cutPath = cut->path;
    const std::int64_t missing = cut->blocks - kept;
    cut->blocks = kept;
    FaultyFiles files;
    std::atomic<bool> done{false};
    if (GetParam().whileRead)
        files.onWrite = [&] {
            if (!done.exchange(true)) fs::resize_file(cutPath, cutAt * REC_BLOCK_SIZE + 100);
        };
    else
        fs::resize_file(cutPath, cutAt * REC_BLOCK_SIZE + 100);
    ScopedBackupFileSystem scope(files);
    std::int64_t copied = 0;
    for (const Piece& p : pieces) copied += p.blocks;
    const BackupResult result = f.Run("cut.rec");
    ASSERT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    EXPECT_EQ(result.blocksRead, copied);
    EXPECT_LT(copied, f.job.SelectedBlocks());
    DdSlice(pieces, f.dir / "slice.rec");
    EXPECT_TRUE(SameBytes(f.target, f.dir / "slice.rec"));
    EXPECT_EQ(ReadText(f.dir / "out" / "cut.csv"), ExpectedCsv(f.ring, pieces));
    EXPECT_EQ(result.gaps, (std::vector<RangeGap>{{cutPath, missing}}));
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    EXPECT_EQ(f.boxes.Asked()[0].text, "Back to:" + f.target.string() +
                                           "\nThe range was cut short: " + std::to_string(missing) +
                                           " of its blocks are missing from " + cutPath + ".");
}

INSTANTIATE_TEST_SUITE_P(Rows, CutShort,
                         ::testing::Values(CutRow{"BeforeTheCopy", false}, CutRow{"WhileItIsRead", true}),
                         [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

// The file the range ends in cut below the end block after the recording was opened: the copy
// ends where that file now ends. It never goes on into the next file of the ring (the range's
// start file again, or newer data the range does not hold).
struct EndCutRow {
    const char* name;
    bool endsBeforeTheNewestBlock;  // a range chosen inside the ring
    std::int64_t keptBelowTheEnd;   // blocks of the end file kept, counted back from the end block
};

void PrintTo(const EndCutRow& row, std::ostream* os) { *os << row.name; }

class EndFileCut : public ::testing::TestWithParam<EndCutRow> {};

TEST_P(EndFileCut, EndsTheCopyWhereTheFileNowEnds) {
    Fixture f;
    const RecRange& r = f.ring.info.range;
    const std::int32_t endTime = GetParam().endsBeforeTheNewestBlock ? r.end.time - 2 : r.end.time + 60;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 60, endTime), 0);
    const BackupSelection s = f.job.Selection();
    if (GetParam().endsBeforeTheNewestBlock) {
        ASSERT_EQ(s.endFile, r.end.file);
        ASSERT_LT(s.endBlock, r.end.block);
    }
    const std::int64_t cutAt = s.endBlock - GetParam().keptBelowTheEnd;
    ASSERT_GE(cutAt, 0);
    const std::string endPath = f.ring.info.files[static_cast<std::size_t>(s.endFile)].path;
    fs::resize_file(endPath, static_cast<std::uintmax_t>(cutAt) * REC_BLOCK_SIZE + 100);
    // What the walk still finds: every piece of the range up to the cut in the end file (the
    // last piece; in a range that runs round the ring it starts in the end file too).
    std::vector<Piece> pieces = f.Pieces();
    const std::int64_t wanted = pieces.back().firstBlock + pieces.back().blocks;
    ASSERT_EQ(pieces.back().path, endPath);
    pieces.back().blocks = std::max<std::int64_t>(0, cutAt - pieces.back().firstBlock);
    std::vector<RangeGap> gaps;
    if (pieces.front().path == endPath && pieces.size() > 1 && pieces.front().firstBlock >= cutAt) {
        gaps.push_back({endPath, pieces.front().blocks});
        pieces.front().blocks = 0;
    }
    gaps.push_back({endPath, wanted - std::max<std::int64_t>(cutAt, pieces.back().firstBlock)});
    std::int64_t copied = 0;
    for (const Piece& p : pieces) copied += p.blocks;

    const BackupResult result = f.Run("end.rec");
    ASSERT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    EXPECT_EQ(result.blocksRead, copied);
    DdSlice(pieces, f.dir / "slice.rec");
    EXPECT_TRUE(SameBytes(f.target, f.dir / "slice.rec")) << "the blocks that exist, none of them twice";
    const std::string csv = ReadText(f.dir / "out" / "end.csv");
    EXPECT_EQ(csv, ExpectedCsv(f.ring, pieces));
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; (next = csv.find('\r', at)) != std::string::npos; at = next + 1)
        lines.push_back(csv.substr(at, next - at));
    ASSERT_FALSE(lines.empty());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "a GPS line twice";
    EXPECT_EQ(result.gaps, gaps);
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    EXPECT_NE(f.boxes.Asked()[0].text.find("The range was cut short: " + std::to_string(gaps.back().blocks) +
                                           " of its blocks are missing from " + endPath + "."),
              std::string::npos)
        << f.boxes.Asked()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Rows, EndFileCut,
                         ::testing::Values(
                             // The whole recording runs once round the ring and ends in its start file:
                             // cut below the start block too, so the copy starts in the next file.
                             EndCutRow{"WholeRingEndingInItsStartFile", false, 20},
                             EndCutRow{"RangeEndingBeforeTheNewestBlock", true, 10}),
                         [](const ::testing::TestParamInfo<EndCutRow>& info) { return std::string(info.param.name); });

// Every progress value the window gets is at most the share of the range already in the copy
// at that moment, and 100 comes only when the last block and its line are written.
TEST(RecBackup, ProgressNeverRunsAheadOfWhatIsWritten) {
    testsupport::TempDir dir;
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 200;
    spec.recordedBlocks = 560;
    const Ring ring = MakeRing(spec, dir / "Records");
    fs::create_directories(dir / "out");
    CRecBackupJob job{nullptr};
    job.AttachRing(ring.info);
    platform::ScriptedBoxAnswerer boxes;
    RecordingView* view = InstallView(job);
    ASSERT_NE(view, nullptr);
    const RecRange& r = ring.info.range;
    ASSERT_EQ(job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupSelection s = job.Selection();
    ASSERT_GT(job.SelectedBlocks(), 3 * 128) << "several batches";
    const fs::path target = dir / "out" / "progress.rec";
    const std::string expectedCsv =
        ExpectedCsv(ring, WalkPieces(ring.info, s.startFile, s.startBlock, s.blockCount - 1));
    std::vector<std::string> ahead;
    bool fullAtHundred = false;
    view->onProgress = [&](int percent) {
        const auto inCopy = static_cast<std::int64_t>(fs::exists(target) ? fs::file_size(target) / REC_BLOCK_SIZE : 0);
        if (percent > (100 + 100 * inCopy) / s.blockCount)
            ahead.push_back(std::to_string(percent) + "% with " + std::to_string(inCopy) + " blocks written");
        if (percent == 100)
            fullAtHundred = inCopy == job.SelectedBlocks() && ReadText(dir / "out" / "progress.csv") == expectedCsv;
    };
    ASSERT_EQ(job.SetOutputPathAndCheckSpace(target.string()), BACKUP_SPACE_OK);
    ASSERT_TRUE(job.StartRecBackup());
    WaitForJob(job);
    ASSERT_EQ(job.LastResult().outcome, BackupOutcome::Finished) << job.LastResult().error;
    EXPECT_TRUE(ahead.empty()) << ahead.front();
    EXPECT_EQ(view->progress.back(), 100);
    EXPECT_TRUE(fullAtHundred);
}

TEST(RecBackup, AFailedCloseIsReported) {
    Fixture f;
    FaultyFiles files;
    files.failClose = true;
    ScopedBackupFileSystem scope(files);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time + 1, r.start.time + 4), 0);
    const BackupResult result = f.Run("close.rec");
    EXPECT_EQ(result.outcome, BackupOutcome::Failed);
    EXPECT_NE(result.error.find("cannot close"), std::string::npos) << result.error;
}

TEST(RecBackup, StopMidCopyKeepsWholeBlocksAndSaysSo) {
    Fixture f;
    FaultyFiles files;
    // The job is stopped from its own first write, as a click would while it copies.
    std::atomic<int> writes{0};
    files.onWrite = [&] {
        if (++writes == 1) f.job.Stop();
    };
    ScopedBackupFileSystem scope(files);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupResult result = f.Run("stop.rec");
    EXPECT_EQ(result.outcome, BackupOutcome::Stopped);
    EXPECT_LT(result.blocksRead, f.job.SelectedBlocks());
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    EXPECT_NE(f.boxes.Asked()[0].text.find("stopped"), std::string::npos);
    ExpectWholeBlockPrefixOfSlice(f);
}

struct StopRow {
    const char* name;
    bool beforeTheFirstBlock;  // else at the first write
};
void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }
class RecBackupStopped : public ::testing::TestWithParam<StopRow> {};

// The stopped backup's box names only the files that hold something; a backup stopped before it
// wrote anything leaves no empty file behind, one that wrote something keeps its files.
TEST_P(RecBackupStopped, TheBoxNamesOnlyFilesThatHoldSomething) {
    Fixture f;
    RecordingView* view = InstallView(f.job);
    ASSERT_NE(view, nullptr);
    FaultyFiles files;
    if (GetParam().beforeTheFirstBlock)
        view->onProgress = [&](int percent) {
            if (percent == 0) f.job.Stop();
        };
    else
        files.onWrite = [&] { f.job.Stop(); };
    ScopedBackupFileSystem scope(files);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupResult result = f.Run("stop.rec");
    ASSERT_EQ(result.outcome, BackupOutcome::Stopped);
    ASSERT_EQ(f.boxes.Asked().size(), 1u);
    const std::string text = f.boxes.Asked()[0].text;
    const fs::path csv = f.dir / "out" / "stop.csv";
    if (GetParam().beforeTheFirstBlock) {
        EXPECT_EQ(text, LoadLangString(524).toStdString());
        EXPECT_TRUE(testsupport::ListNames(f.dir / "out").empty()) << "no empty file is left";
        return;
    }
    EXPECT_EQ(testsupport::ListNames(f.dir / "out"), (std::vector<std::string>{"stop.csv", "stop.rec"}));
    ASSERT_GT(fs::file_size(f.target), 0u);
    const QString named = fs::file_size(csv) > 0 ? QString::fromStdString(f.target.string() + ", " + csv.string())
                                                 : QString::fromStdString(f.target.string());
    EXPECT_EQ(text, LoadLangString(523).arg(named).toStdString());
}
INSTANTIATE_TEST_SUITE_P(Rows, RecBackupStopped,
                         ::testing::Values(StopRow{"StoppedBeforeTheFirstBlock", true},
                                           StopRow{"StoppedAtTheFirstWrite", false}),
                         [](const ::testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

TEST(RecBackup, FailuresToCreateOrOpenAreReported) {
    Fixture f;
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time + 1, r.start.time + 4), 0);
    // A target folder that does not exist.
    f.job.SetOutputPathAndCheckSpace((f.dir / "missing" / "x.rec").string());
    ASSERT_TRUE(f.job.StartRecBackup());
    WaitForJob(f.job);
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Failed);
    EXPECT_NE(f.job.LastResult().error.find("cannot create"), std::string::npos);
    // An existing file is never replaced.
    testsupport::WriteBytes(f.dir / "out" / "taken.rec", {1, 2, 3});
    f.job.SetOutputPathAndCheckSpace((f.dir / "out" / "taken.rec").string());
    ASSERT_TRUE(f.job.StartRecBackup());
    WaitForJob(f.job);
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Failed);
    EXPECT_EQ(testsupport::ReadBytes(f.dir / "out" / "taken.rec").size(), 3u);
    // A ring file that went away (the card was pulled).
    fs::remove(f.ring.info.files[static_cast<std::size_t>(f.job.Selection().startFile)].path);
    f.job.SetOutputPathAndCheckSpace((f.dir / "out" / "gone.rec").string());
    ASSERT_TRUE(f.job.StartRecBackup());
    WaitForJob(f.job);
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Failed);
    EXPECT_NE(f.job.LastResult().error.find("cannot open"), std::string::npos);
    EXPECT_FALSE(fs::exists(f.dir / "out" / "gone.rec"));
    const auto asked = f.boxes.Asked();
    ASSERT_EQ(asked.size(), 3u);
    for (const auto& box : asked) EXPECT_EQ(box.text.find("Back to"), std::string::npos) << box.text;
}

TEST(RecBackup, ARangeThatDoesNotFitIsRefusedBeforeWriting) {
    Fixture f;
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const std::uint64_t copy = f.job.SelectedBytes();
    const struct {
        const char* name;
        std::uint64_t freeBytes;
        int expected;
    } rows[] = {
        {"one byte short of the copy", copy - 1, BACKUP_SPACE_SHORT},
        // The copy would fit, but the CSV beside it would have no room.
        {"exactly the copy", copy, BACKUP_SPACE_SHORT},
        {"a mebibyte more than the copy", copy + (1u << 20), BACKUP_SPACE_OK},
    };
    platform::FakeVolumeService volumes;
    platform::ScopedVolumeService scope(volumes);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        volumes.Declare(f.dir / "out", platform::VolumeType::Fixed, row.freeBytes, 1u << 30);
        EXPECT_EQ(f.job.SetOutputPathAndCheckSpace((f.dir / "out" / "a.rec").string()), row.expected);
    }
}

// A real small file system that fills up: mounting needs the right to mount, else skipped.
TEST(RecBackup, AFullTmpfsIsReportedAndLeavesWholeBlocks) {
    Fixture f;
    const fs::path mountPoint = f.dir / "small";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs mount allowed here: " << std::strerror(errno);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    f.target = mountPoint / "full.rec";
    EXPECT_EQ(f.job.SetOutputPathAndCheckSpace(f.target.string()), BACKUP_SPACE_SHORT);
    ASSERT_TRUE(f.job.StartRecBackup());
    WaitForJob(f.job);
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Failed);
    EXPECT_NE(f.job.LastResult().error.find("No space left on device"), std::string::npos) << f.job.LastResult().error;
    ExpectWholeBlockPrefixOfSlice(f);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace

namespace {

// Stop, another recording or a card's arrival asks before ending a running job.
TEST(RecBackup, EndingARunningJobAsksFirst) {
    Fixture f;
    FaultyFiles files;
    std::atomic<bool> release{false};
    // The copy waits at its first write until the questions are done.
    files.onWrite = [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ScopedBackupFileSystem scope(files);
    const RecRange& r = f.ring.info.range;
    ASSERT_EQ(f.job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    f.target = f.dir / "out" / "asked.rec";
    f.job.SetOutputPathAndCheckSpace(f.target.string());
    ASSERT_TRUE(f.job.StartRecBackup());
    f.boxes.Push(platform::BoxAnswer::No);
    EXPECT_FALSE(f.job.AskToEndRunningJob());
    EXPECT_TRUE(f.job.IsRunning());
    f.boxes.Push(platform::BoxAnswer::Yes);
    f.boxes.Push(platform::BoxAnswer::Ok);
    release = true;
    EXPECT_TRUE(f.job.AskToEndRunningJob());
    EXPECT_FALSE(f.job.IsRunning());
    EXPECT_EQ(f.job.LastResult().outcome, BackupOutcome::Stopped);
    const auto asked = f.boxes.Asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].buttons, platform::BoxButtons::YesNo);
    EXPECT_NE(asked[2].text.find("stopped"), std::string::npos);
    // Nothing runs: nothing to ask.
    EXPECT_TRUE(f.job.AskToEndRunningJob());
    EXPECT_EQ(f.boxes.Asked().size(), 3u);
}

}  // namespace
