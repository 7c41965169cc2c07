// The REC copy and the AVI export on a card that cannot give some blocks (reads failing with EIO
// through the read seam) or whose end file was cut: like the player's reader they step over
// what cannot be read, finish the range, reach 100 percent, and name what is missing in a
// warning box.
#include "BackupTestSupport.h"

#include "rec/RecReadSeam.h"
#include "recfixture/RecorderLikeStream.h"
#include "testsupport/ProbeStreams.h"

namespace {

using namespace backuptest;
namespace fs = std::filesystem;

// Three files of 64 blocks, 150 recorded: the range runs from file 0 block 0 to file 2 block 21.
recfixture::RecFixtureSpec SmallRing() {
    recfixture::RecFixtureSpec spec;
    spec.fileCount = 3;
    spec.blocksPerFile = 64;
    spec.recordedBlocks = 150;
    std::string error;
    spec.video = recfixture::EncodeRecorderLikeMpeg4({.videoMode = VIDEO_MODE_PAL_FIELD, .seconds = 2.0, .gop = 12},
                                                     &error);
    EXPECT_FALSE(spec.video.empty()) << error;
    return spec;
}

struct Unreadable {
    int file;
    std::int64_t first, count;
};

// A piece of the walk that is read, and whether an unreadable stretch lies just before it.
struct KeptPiece {
    Piece piece;
    bool breakBefore = false;
};

// The pieces of the walk less the unreadable blocks.
std::vector<KeptPiece> Without(const std::vector<Piece>& walk, const std::vector<std::string>& paths,
                               const std::vector<Unreadable>& unreadable) {
    std::vector<KeptPiece> pieces;
    for (const Piece& p : walk) pieces.push_back({p, false});
    for (const Unreadable& u : unreadable) {
        std::vector<KeptPiece> out;
        for (const KeptPiece& k : pieces) {
            const Piece& p = k.piece;
            const std::int64_t end = p.firstBlock + p.blocks;
            if (p.path != paths[static_cast<std::size_t>(u.file)] || u.first >= end ||
                u.first + u.count <= p.firstBlock) {
                out.push_back(k);
                continue;
            }
            if (u.first > p.firstBlock) out.push_back({{p.path, p.firstBlock, u.first - p.firstBlock}, k.breakBefore});
            if (u.first + u.count < end) out.push_back({{p.path, u.first + u.count, end - u.first - u.count}, true});
        }
        pieces = std::move(out);
    }
    return pieces;
}

std::vector<Piece> PiecesOf(const std::vector<KeptPiece>& kept) {
    std::vector<Piece> out;
    for (const KeptPiece& k : kept) out.push_back(k.piece);
    return out;
}

// The pictures the export decodes from the kept pieces: in the video of their valid video
// blocks, the pictures from an intra picture on that another start code ends; across a stepped-
// over stretch the picture it cut through is lost and the stream waits for the next intra
// picture.
std::int32_t ExpectedPictures(const std::vector<KeptPiece>& kept) {
    std::int32_t pictures = 0;
    bool intraSeen = false, openVop = false;
    std::vector<std::uint8_t> carry;  // the bytes of a start code that may be split across blocks
    for (const KeptPiece& k : kept) {
        if (k.breakBefore) {
            intraSeen = false;
            openVop = false;
            carry.clear();
        }
        RecFile file;
        EXPECT_TRUE(file.Open(k.piece.path));
        file.Seek(k.piece.firstBlock * static_cast<std::int64_t>(REC_BLOCK_SIZE));
        for (std::int64_t b = 0; b < k.piece.blocks; ++b) {
            RecBlock block;
            EXPECT_TRUE(file.ReadBlock(block));
            if (!IsValidRecBlock(block) || block.Type() != REC_BLOCK_VIDEO) continue;
            std::vector<std::uint8_t> video = carry;
            video.insert(video.end(), block.Payload().begin(), block.Payload().end());
            std::size_t i = 0;
            for (; i + 4 < video.size(); ++i) {
                if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1) continue;
                if (openVop) ++pictures;
                openVop = false;
                if (video[i + 3] != 0xB6) continue;
                intraSeen = intraSeen || (video[i + 4] & 0xC0) == 0;
                openVop = intraSeen;
            }
            carry.assign(video.begin() + static_cast<std::ptrdiff_t>(i), video.end());
        }
    }
    return pictures;
}

struct DamageRow {
    const char* name;
    BackupKind kind;
    std::vector<Unreadable> unreadable;
    std::int64_t endFileKept = -1;  // the end file cut to this many blocks; -1 not cut
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

class OverDamage : public ::testing::TestWithParam<DamageRow> {};

TEST_P(OverDamage, FinishesTheRangeAndNamesWhatIsMissing) {
    const DamageRow& row = GetParam();
    testsupport::TempDir dir;
    Ring ring = MakeRing(SmallRing(), dir / "Records");
    fs::create_directories(dir / "out");
    CRecBackupJob job(nullptr);
    job.AttachRing(ring.info);
    RecordingView* view = InstallView(job);
    ASSERT_NE(view, nullptr);
    platform::ScriptedBoxAnswerer boxes;
    const RecRange& r = ring.info.range;
    ASSERT_EQ(job.SetRangeByTime(r.start.time - 1, r.end.time + 1), 0);
    const BackupSelection s = job.Selection();
    const std::vector<std::string>& paths = ring.fixture.paths;
    std::vector<Piece> pieces = WalkPieces(ring.info, s.startFile, s.startBlock, s.blockCount - 1);

    RecReadSeam seam;
    std::vector<RangeGap> unreadable;
    for (const Unreadable& u : row.unreadable) {
        ASSERT_TRUE(seam.Damage(paths[static_cast<std::size_t>(u.file)], static_cast<std::int32_t>(u.first),
                                static_cast<std::int32_t>(u.count), RecReadDamage::Unreadable));
        if (!unreadable.empty() && unreadable.back().file == paths[static_cast<std::size_t>(u.file)])
            unreadable.back().blocks += u.count;
        else
            unreadable.push_back({paths[static_cast<std::size_t>(u.file)], u.count});
    }
    std::vector<RangeGap> gaps;
    if (row.endFileKept >= 0) {
        ASSERT_EQ(pieces.back().path, paths[2]);
        gaps.push_back({paths[2], pieces.back().blocks - row.endFileKept});
        pieces.back().blocks = row.endFileKept;
        fs::resize_file(paths[2], static_cast<std::uintmax_t>(row.endFileKept) * REC_BLOCK_SIZE);
    }
    const std::vector<KeptPiece> keptPieces = Without(pieces, paths, row.unreadable);
    const std::vector<Piece> kept = PiecesOf(keptPieces);
    DdSlice(kept, dir / "slice.rec");
    ScopedRecReadSeam installed(seam);

    const fs::path target = dir / "out" / (row.kind == BackupKind::Rec ? "copy.rec" : "copy.avi");
    job.SetOutputPathAndCheckSpace(target.string());
    ASSERT_TRUE(row.kind == BackupKind::Rec ? job.StartRecBackup() : job.StartAviExport());
    WaitForJob(job);
    const BackupResult result = job.LastResult();
    ASSERT_EQ(result.outcome, BackupOutcome::Finished) << result.error;
    EXPECT_EQ(result.unreadable, unreadable);
    EXPECT_EQ(result.gaps, gaps);
    std::int64_t read = 0;
    for (const Piece& p : kept) read += p.blocks;
    EXPECT_EQ(result.blocksRead, read);
    if (row.kind == BackupKind::Rec) {
        EXPECT_TRUE(SameBytes(target, dir / "slice.rec")) << "every readable block, in order";
    } else {
        const auto streams = testsupport::ProbeStreams(target.string());
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(job.DecodedPictures()));
        EXPECT_GT(job.DecodedPictures(), 0);
        EXPECT_EQ(job.DecodedPictures(), ExpectedPictures(keptPieces));
        // No picture spliced from both sides of a stepped-over block.
        std::string errors;
        EXPECT_EQ(testsupport::RunCommand(
                      "ffmpeg -nostdin -v error -i " + testsupport::Quote(target.string()) + " -f null - 2>&1", errors),
                  0);
        EXPECT_EQ(errors, "");
    }
    // The walk is done: the bar is full, also over what was passed by.
    ASSERT_FALSE(view->progress.empty());
    EXPECT_EQ(view->progress.back(), 100);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    const platform::BoxRequest box = boxes.Asked()[0];
    EXPECT_EQ(box.icon, platform::BoxIcon::Warning) << "a range that was not written whole is no plain success";
    for (const RangeGap& gap : unreadable)
        EXPECT_NE(box.text.find(std::to_string(gap.blocks) + " blocks could not be read and were passed over in " +
                                gap.file + "."),
                  std::string::npos)
            << box.text;
    for (const RangeGap& gap : gaps)
        EXPECT_NE(box.text.find("The range was cut short: " + std::to_string(gap.blocks) +
                                " of its blocks are missing from " + gap.file + "."),
                  std::string::npos)
            << box.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OverDamage,
    ::testing::Values(
        DamageRow{"copy_over_one_unreadable_block", BackupKind::Rec, {{1, 10, 1}}},
        // Inside the stretch one batched read takes: the batch ends at it and the copy goes on.
        DamageRow{"copy_over_a_run_inside_a_batch", BackupKind::Rec, {{0, 5, 40}}},
        DamageRow{"copy_over_the_first_block_of_a_file", BackupKind::Rec, {{1, 0, 1}}},
        DamageRow{"copy_over_blocks_of_the_end_file", BackupKind::Rec, {{2, 2, 3}}},
        DamageRow{"copy_over_runs_in_two_files", BackupKind::Rec, {{0, 60, 4}, {1, 30, 2}}},
        DamageRow{"copy_of_a_cut_end_file", BackupKind::Rec, {}, 10},
        DamageRow{"export_over_an_unreadable_run", BackupKind::Avi, {{1, 10, 40}}},
        DamageRow{"export_of_a_cut_end_file", BackupKind::Avi, {}, 10}),
    [](const ::testing::TestParamInfo<DamageRow>& info) { return std::string(info.param.name); });

}  // namespace
