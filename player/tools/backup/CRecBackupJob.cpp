#include "CRecBackupJob.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>

#include "BackupOutputFile.h"
#include "JobThread.h"
#include "engine/CAudioFrameQueue.h"
#include "engine/CRecFileSource.h"
#include "engine/CVideoDisplay.h"
#include "engine/CVideoFrameQueue.h"
#include "platform/CallGate.h"
#include "platform/MessageBox.h"
#include "platform/VolumeService.h"
#include "settings/LanguageTable.h"

namespace fs = std::filesystem;

namespace {

// String table ids the job's box uses.
constexpr unsigned IDS_BACK_TO = 163;
constexpr unsigned IDS_AVI_BACKUP_FAILED = 148;
constexpr unsigned IDS_RANGE_CUT_SHORT = 444;
constexpr unsigned IDS_PASSED_OVER = 463;
constexpr unsigned IDS_STOPPED_KEPT = 523, IDS_STOPPED_EMPTY = 524, IDS_REC_BACKUP_FAILED = 525;

constexpr const char* kEndJobQuestion = "A backup is still running. End it now?";

// Where the extension of the file name in `path` begins, or npos when it has none.
std::size_t ExtensionAt(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return std::string::npos;
    return dot;
}

// Blocks of the ring walk from (sf, sb) forward to (ef, eb), both included, by the listed
// block counts; 0 for positions outside the list.
std::int64_t RingWalkBlocks(const RecRingInfo& info, std::int32_t sf, std::int32_t sb, std::int32_t ef,
                            std::int32_t eb) {
    const std::int32_t count = info.fileCount;
    if (count <= 0 || sf < 0 || ef < 0 || sf >= count || ef >= count) return 0;
    const auto blocks = [&](std::int32_t f) -> std::int64_t {
        return info.files[static_cast<std::size_t>(f)].blockCount;
    };
    if (sf == ef && eb >= sb) return static_cast<std::int64_t>(eb) - sb + 1;
    // From the start block to the end of its file, every file in between whole (all the
    // others when the range runs once round the ring), then the end file up to the end block.
    std::int64_t total = blocks(sf) - sb;
    for (std::int32_t f = (sf + 1) % count; f != ef; f = (f + 1) % count) total += blocks(f);
    return total + eb + 1;
}

}  // namespace

CRecBackupJob::CRecBackupJob(IBackupJobOwner* owner) : m_owner(owner) { XvidEnsureInitialised(); }

CRecBackupJob::~CRecBackupJob() {
    StopAndWait();
    // The window goes only after the job thread, which may still have been using it.
    m_view.reset();
    m_display.reset();
    m_videoQueue.reset();
    m_audioQueue.reset();
}

void CRecBackupJob::AttachSource(const CRecFileSource* source) {
    if (source) AttachRing(source->RingInfo());
}

void CRecBackupJob::AttachRing(const RecRingInfo& ring) {
    m_info = ring;
    m_locator.AttachRing(&m_info);
    m_attached = m_info.fileCount > 0 && static_cast<std::size_t>(m_info.fileCount) <= m_info.files.size();
}

bool CRecBackupJob::ShowBackupDialog() {
    if (!m_attached) return false;
    if (!m_view) {
        if (!m_viewFactory) return false;
        m_view = m_viewFactory(*this);
        if (!m_view) return false;
    }
    m_view->ShowView(m_info.range.start.time, m_info.range.end.time);
    return true;
}

void CRecBackupJob::CallView(const std::function<void(IBackupView&)>& call) {
    // m_view is made and deleted on the user-interface thread; it is looked at only there.
    platform::RunOnUiThread([&] {
        if (m_view) call(*m_view);
    });
}

int CRecBackupJob::SetRangeByTime(std::int32_t start, std::int32_t end) {
    if (!m_attached) return 1;
    // The job thread reads the selection and has files of its own: it ends before the
    // selection changes.
    StopAndWait();
    m_sel = BackupSelection{};
    const RecRange& range = m_info.range;
    BackupSelection s;
    if (start < range.start.time) {
        s.startFile = range.start.file;
        s.startBlock = range.start.block;
    } else if (!m_locator.LocateTime(start, s.startFile, s.startBlock) || s.startFile < 0) {
        return 1;
    }
    if (end > range.end.time) {
        s.endFile = range.end.file;
        s.endBlock = range.end.block;
    } else if (!m_locator.LocateTime(end, s.endFile, s.endBlock) || s.endFile < 0) {
        return 1;
    }
    const std::int64_t count = RingWalkBlocks(m_info, s.startFile, s.startBlock, s.endFile, s.endBlock);
    // The end block itself is not written: a range of one block holds nothing.
    if (count <= 1 || count > INT32_MAX) return 1;
    s.blockCount = static_cast<std::int32_t>(count);
    m_sel = s;
    return 0;
}

std::int64_t CRecBackupJob::SelectedBlocks() const { return m_sel.blockCount > 1 ? m_sel.blockCount - 1 : 0; }

std::uint64_t CRecBackupJob::SelectedBytes() const {
    return static_cast<std::uint64_t>(SelectedBlocks()) * REC_BLOCK_SIZE;
}

int CRecBackupJob::SetOutputPathAndCheckSpace(const std::string& path) {
    m_outputPath = path;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const auto volume = platform::Volumes().VolumeOf(folder);
    if (!volume) return BACKUP_SPACE_UNKNOWN;
    return volume->freeBytes > SelectedBytes() ? BACKUP_SPACE_OK : BACKUP_SPACE_SHORT;
}

std::string CRecBackupJob::CsvPathFor(const std::string& recPath) {
    const std::size_t dot = ExtensionAt(recPath);
    return (dot == std::string::npos ? recPath : recPath.substr(0, dot)) + ".csv";
}

std::string CRecBackupJob::SplitPathFor(const std::string& firstPath, int n) {
    char counter[32];
    std::snprintf(counter, sizeof counter, "-backup-%03d", n);
    const std::size_t dot = ExtensionAt(firstPath);
    if (dot == std::string::npos) return firstPath + counter;
    return firstPath.substr(0, dot) + counter + firstPath.substr(dot);
}

bool CRecBackupJob::StartRecBackup() { return Start(BackupKind::Rec); }

bool CRecBackupJob::StartAviExport() { return Start(BackupKind::Avi); }

bool CRecBackupJob::Start(BackupKind kind) {
    if (!m_attached || m_sel.blockCount <= 1 || m_outputPath.empty()) return false;
    StopAndWait();
    m_exportState.store(1);
    const JobSpec spec{kind, m_sel, m_outputPath};
    m_jobThread = std::make_unique<CJobThread>([this, spec] { RunJob(spec); });
    if (!m_jobThread->Start()) {
        m_exportState.store(0);
        m_jobThread.reset();
        return false;
    }
    return true;
}

bool CRecBackupJob::Stop() {
    if (!m_attached) return false;
    m_exportState.store(0);
    return true;
}

void CRecBackupJob::StopAndWait() {
    m_exportState.store(0);
    if (m_jobThread) {
        m_jobThread->Stop();
        m_jobThread.reset();
    }
}

bool CRecBackupJob::IsRunning() const { return m_jobThread && m_jobThread->IsRunning(); }

bool CRecBackupJob::AskToEndRunningJob() {
    if (!IsRunning()) {
        StopAndWait();
        return true;
    }
    if (platform::AskMessageBox(kEndJobQuestion, platform::BoxButtons::YesNo, platform::BoxIcon::Warning) !=
        platform::BoxAnswer::Yes)
        return false;
    StopAndWait();
    return true;
}

BackupResult CRecBackupJob::LastResult() const {
    std::lock_guard lock(m_resultLock);
    return m_lastResult;
}

namespace {

// The files a backup writes: the AVI file, or the REC file with its continuation files and its CSV.
std::vector<std::string> OutputsOf(const BackupResult& result) {
    std::vector<std::string> outputs{result.path};
    if (result.kind != BackupKind::Rec || result.path.empty()) return outputs;
    std::error_code ec;
    for (int n = 1; fs::exists(CRecBackupJob::SplitPathFor(result.path, n), ec); ++n)
        outputs.push_back(CRecBackupJob::SplitPathFor(result.path, n));
    outputs.push_back(CRecBackupJob::CsvPathFor(result.path));
    return outputs;
}

bool HoldsSomething(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return !ec && size > 0;
}

}  // namespace

void CRecBackupJob::DropEmptyOutputs(const BackupResult& result) {
    // A backup stopped before it wrote anything leaves no empty files behind; one that wrote
    // something keeps all its files, as a finished one does.
    if (result.outcome != BackupOutcome::Stopped) return;
    const std::vector<std::string> outputs = OutputsOf(result);
    if (std::any_of(outputs.begin(), outputs.end(), HoldsSomething)) return;
    for (const std::string& path : outputs) {
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
    }
}

std::string CRecBackupJob::BoxText(const BackupResult& result) const {
    switch (result.outcome) {
    case BackupOutcome::Finished: {
        std::string text = LoadLangString(IDS_BACK_TO).toStdString() + ":" + result.path;
        for (const RangeGap& gap : result.gaps)
            text += "\n" + LoadLangString(IDS_RANGE_CUT_SHORT)
                               .arg(static_cast<qlonglong>(gap.blocks))
                               .arg(QString::fromStdString(gap.file))
                               .toStdString();
        for (const RangeGap& gap : result.unreadable)
            text += "\n" + LoadLangString(IDS_PASSED_OVER)
                               .arg(static_cast<qlonglong>(gap.blocks))
                               .arg(QString::fromStdString(gap.file))
                               .toStdString();
        return text;
    }
    case BackupOutcome::Stopped: {
        // Only the files that hold something are named.
        QStringList kept;
        for (const std::string& path : OutputsOf(result))
            if (HoldsSomething(path)) kept << QString::fromStdString(path);
        if (kept.isEmpty()) return LoadLangString(IDS_STOPPED_EMPTY).toStdString();
        return LoadLangString(IDS_STOPPED_KEPT).arg(kept.join(QStringLiteral(", "))).toStdString();
    }
    case BackupOutcome::Failed:
    case BackupOutcome::None: break;
    }
    if (result.kind == BackupKind::Avi)
        return LoadLangString(IDS_AVI_BACKUP_FAILED).toStdString() + "\n" + result.error;
    return LoadLangString(IDS_REC_BACKUP_FAILED).arg(QString::fromStdString(result.error)).toStdString();
}

void CRecBackupJob::RunJob(const JobSpec& spec) {
    // Playback is held while an AVI export reads the card, and runs again once its box is
    // closed.
    if (spec.kind == BackupKind::Avi && m_owner && !m_owner->IsPlaybackPaused()) m_owner->TogglePlaybackPause();
    m_lastPercent = -1;
    CallView([](IBackupView& view) {
        view.SetProgress(0);
        view.SetBackupState(true);
    });
    BackupResult result = spec.kind == BackupKind::Rec ? CopyRecRange(spec) : ExportAvi(spec);
    result.kind = spec.kind;
    DropEmptyOutputs(result);
    result.boxText = BoxText(result);
    {
        std::lock_guard lock(m_resultLock);
        m_lastResult = result;
    }
    CallView([](IBackupView& view) { view.SetBackupState(false); });
    const platform::BoxIcon icon = result.outcome == BackupOutcome::Finished && result.gaps.empty() &&
                                           result.unreadable.empty()
                                       ? platform::BoxIcon::Information
                                   : result.outcome == BackupOutcome::Finished ? platform::BoxIcon::Warning
                                   : result.outcome == BackupOutcome::Stopped  ? platform::BoxIcon::Warning
                                                                               : platform::BoxIcon::Error;
    platform::AskMessageBox(result.boxText, platform::BoxButtons::Ok, icon);
    if (spec.kind == BackupKind::Avi && m_owner && m_owner->IsPlaybackPaused()) m_owner->TogglePlaybackPause();
}

bool CRecBackupJob::BeginWalk(Walk& walk) {
    walk.file = walk.sel.startFile;
    walk.block = walk.sel.startBlock;
    walk.inEndFile = walk.sel.startFile == walk.sel.endFile && walk.sel.startBlock <= walk.sel.endBlock;
    if (walk.ring.OpenRecFileByIndex(walk.sel.startFile) &&
        walk.ring.SeekRecBlock(walk.ring.CurrentFile(), walk.sel.startBlock))
        return true;
    walk.error = "cannot open " + m_info.files[static_cast<std::size_t>(walk.sel.startFile)].path;
    return false;
}

BackupResult FailedBackup(BackupResult result, const std::string& what) {
    result.outcome = BackupOutcome::Failed;
    result.error = what;
    return result;
}

bool CRecBackupJob::NextBlock(Walk& walk, RecBlock& into) {
    for (;;) {
        // The end block is not read. The count bound holds for a ring whose files changed since
        // they were listed.
        if ((walk.inEndFile && walk.block >= walk.sel.endBlock) ||
            walk.read + walk.missing >= static_cast<std::int64_t>(walk.sel.blockCount) - 1) {
            walk.atEnd = true;
            return false;
        }
        if (m_exportState.load() != 1) return false;
        const RecFileEntry& entry = m_info.files[static_cast<std::size_t>(walk.file)];
        // The blocks of this file the range holds end at the end block in the end file, else at
        // the file's end as it was listed.
        const std::int32_t wanted = walk.inEndFile ? walk.sel.endBlock : entry.blockCount;
        if (walk.block < wanted) {
            RecFile& file = walk.ring.CurrentFile();
            if (walk.ring.ReadRecBlock(file, into)) {
                ++walk.block;
                ++walk.read;
                walk.filesSkipped = 0;
                return true;
            }
            // A failed read of bytes that are there (a worn card's bad sector): stepped over, as
            // the player's reader steps over it. A short read is the end of a file that shrank.
            if (file.LastRead() == RecReadResult::Failed) {
                if (!StepOverUnreadable(walk)) return false;
                continue;
            }
            // What the file no longer holds is missing from the range. The walk never goes past
            // the file the range ends in: beyond it lie blocks the range does not hold.
            walk.gaps.push_back({entry.path, wanted - walk.block});
            walk.missing += wanted - walk.block;
            if (walk.inEndFile) {
                walk.atEnd = true;
                return false;
            }
        }
        if (++walk.filesSkipped > m_info.fileCount) {
            walk.error = "the REC files end before the selected range does";
            return false;
        }
        if (!walk.ring.OpenRecFileByIndex(REC_FILE_NEXT)) {
            walk.error = "cannot open " + m_info.files[static_cast<std::size_t>(walk.ring.CurrentFileIndex())].path;
            return false;
        }
        walk.file = walk.ring.CurrentFileIndex();
        walk.block = 0;
        walk.inEndFile = walk.file == walk.sel.endFile;
    }
}

std::int32_t CRecBackupJob::NextBlockRun(Walk& walk, RecBlock* into, std::int32_t count) {
    if (m_exportState.load() != 1 || walk.file < 0) return 0;
    const RecFileEntry& entry = m_info.files[static_cast<std::size_t>(walk.file)];
    std::int64_t n = std::min<std::int64_t>(count, entry.blockCount - walk.block);
    n = std::min<std::int64_t>(n, static_cast<std::int64_t>(walk.sel.blockCount) - 1 - walk.read - walk.missing);
    // The end block is not read; further on in its file lies what the range does not hold.
    if (walk.inEndFile) n = std::min<std::int64_t>(n, walk.sel.endBlock - walk.block);
    if (n <= 0) return 0;
    RecFile& file = walk.ring.CurrentFile();
    const std::int32_t got = file.ReadBlocks(into, static_cast<std::int32_t>(n));
    walk.block += got;
    walk.read += got;
    if (got > 0) walk.filesSkipped = 0;
    if (got < n && file.LastRead() == RecReadResult::Failed) StepOverUnreadable(walk);
    return got;
}

bool CRecBackupJob::StepOverUnreadable(Walk& walk) {
    const std::string& path = m_info.files[static_cast<std::size_t>(walk.file)].path;
    if (!walk.unreadable.empty() && walk.unreadable.back().file == path)
        ++walk.unreadable.back().blocks;
    else
        walk.unreadable.push_back({path, 1});
    ++walk.block;
    ++walk.missing;
    walk.filesSkipped = 0;
    walk.steppedOver = true;
    if (walk.ring.SeekRecBlock(walk.ring.CurrentFile(), walk.block)) return true;
    walk.error = "cannot read on in " + path + " after block " + std::to_string(walk.block - 1);
    return false;
}

void CRecBackupJob::ReportProgress(const Walk& walk, std::int64_t read) {
    // One step per block read; the end block is not read, so the last block read gives 100.
    const std::int64_t count = std::max<std::int32_t>(walk.sel.blockCount, 1);
    const int percent = static_cast<int>(std::min<std::int64_t>(100, (100 + 100 * read) / count));
    if (percent == m_lastPercent) return;
    m_lastPercent = percent;
    CallView([percent](IBackupView& view) { view.SetProgress(percent); });
}

namespace {

// Blocks the REC copy reads and writes at a time: about a megabyte a call each way, as a plain
// copy with large buffers does (one read and one write per block kept the copy at half the pace
// of such a copy). The blocks are read straight into the buffer that is written.
constexpr std::int32_t kCopyBatchBlocks = 128;

static_assert(sizeof(RecBlock) == REC_BLOCK_SIZE, "the gathered blocks are written as one run of bytes");

struct FreeBlocks {
    void operator()(RecBlock* blocks) const { std::free(blocks); }
};

// Page-aligned room for `count` blocks: the kernel copies from an aligned buffer at full speed.
std::unique_ptr<RecBlock[], FreeBlocks> NewBlockBatch(std::int32_t count) {
    constexpr std::size_t kPage = 4096;
    const std::size_t bytes = (static_cast<std::size_t>(count) * sizeof(RecBlock) + kPage - 1) / kPage * kPage;
    void* room = std::aligned_alloc(kPage, bytes);
    if (!room) return nullptr;
    return std::unique_ptr<RecBlock[], FreeBlocks>(new (room) RecBlock[static_cast<std::size_t>(count)]);
}

// A GPS line of the CSV: the text of a valid text block up to its first NUL, less its last
// character (the line end); empty for every other block.
std::span<const std::uint8_t> GpsLineOf(const RecBlock& block) {
    if (block.Type() != REC_BLOCK_TEXT || !IsValidRecBlock(block)) return {};
    const auto payload = block.Payload();
    const void* nul = std::memchr(payload.data(), 0, payload.size());
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - payload.data()) : payload.size();
    if (length <= 1) return {};
    return {payload.data(), length - 1};
}

}  // namespace

BackupResult CRecBackupJob::CopyRecRange(const JobSpec& spec) {
    BackupResult result;
    result.path = spec.path;
    const auto fail = [&](const std::string& what) { return FailedBackup(result, what); };
    Walk walk(m_info, spec.sel);
    if (!BeginWalk(walk)) return fail(walk.error);
    const auto batch = NewBlockBatch(kCopyBatchBlocks);
    if (!batch) return fail("not enough memory for the copy");

    BackupOutputFile rec, csv;
    if (!rec.Create(spec.path)) return fail(rec.Error());
    if (!csv.Create(CsvPathFor(spec.path))) {
        rec.Close();
        std::remove(spec.path.c_str());  // made a moment ago and empty
        return fail(csv.Error());
    }
    // Writes the first `held` gathered blocks to the REC file, then their GPS lines, then
    // reports their progress. The files end as writing block by block would leave them: a REC
    // write that fails keeps its whole blocks and the CSV gets the lines of those; a CSV line
    // that fails leaves the REC file ending with that line's block.
    std::string failure;
    const auto writeBatch = [&](std::int32_t held) {
        const std::uint64_t before = rec.Size();
        bool recWritten =
            rec.WriteUnits(batch[0].bytes.data(), static_cast<std::size_t>(held) * REC_BLOCK_SIZE, REC_BLOCK_SIZE);
        if (!recWritten) failure = rec.Error();
        const auto kept = static_cast<std::int32_t>((rec.Size() - before) / REC_BLOCK_SIZE);
        for (std::int32_t i = 0; i < kept; ++i) {
            const auto line = GpsLineOf(batch[i]);
            if (!line.empty() && !csv.Write(line.data(), line.size())) {
                failure = csv.Error();
                if (!rec.CutBack(before + static_cast<std::uint64_t>(i + 1) * REC_BLOCK_SIZE)) failure = rec.Error();
                return false;
            }
        }
        if (!recWritten) return false;
        for (std::int32_t i = 0; i < held; ++i) ReportProgress(walk, walk.read - held + i + 1);
        return true;
    };
    std::int32_t blocksInFile = 0;
    std::int32_t held = 0;
    int nextSplit = 1;
    for (;;) {
        // Runs of blocks inside one file and one output file; one block at a time where a file
        // or the range ends, or something is wrong.
        const std::int32_t run =
            NextBlockRun(walk, &batch[held], std::min(kCopyBatchBlocks - held, m_splitBlocks - blocksInFile));
        if (run > 0) {
            held += run;
            blocksInFile += run;
        } else {
            if (!NextBlock(walk, batch[held])) break;
            if (blocksInFile == m_splitBlocks) {
                // The block just read opens the next file: what was gathered before it ends this one.
                if (held > 0 && !writeBatch(held)) return fail(failure);
                batch[0] = batch[held];
                held = 0;
                if (!rec.Close()) return fail(rec.Error());
                if (!rec.Create(SplitPathFor(spec.path, nextSplit++))) return fail(rec.Error());
                blocksInFile = 0;
            }
            ++held;
            ++blocksInFile;
        }
        if (held == kCopyBatchBlocks) {
            if (!writeBatch(held)) return fail(failure);
            held = 0;
        }
    }
    // What was read before the end, a stop or a failed read is written first.
    if (held > 0 && !writeBatch(held)) return fail(failure);
    result.blocksRead = walk.read;
    result.gaps = walk.gaps;
    result.unreadable = walk.unreadable;
    if (!walk.error.empty()) return fail(walk.error);
    if (!rec.Close()) return fail(rec.Error());
    if (!csv.Close()) return fail(csv.Error());
    result.outcome = walk.atEnd ? BackupOutcome::Finished : BackupOutcome::Stopped;
    // Blocks a file no longer held were passed over: the range is done.
    if (walk.atEnd) ReportProgress(walk, walk.read + walk.missing);
    return result;
}
