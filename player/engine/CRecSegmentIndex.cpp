#include "CRecSegmentIndex.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "CRecFileSource.h"
#include "platform/CallGate.h"
#include "rec/EventIndFile.h"
#include "rec/RecRangeOffset.h"

namespace {

std::string LocalTimeText(std::int32_t t) {
    const std::time_t value = t;
    std::tm local{};
    if (!::localtime_r(&value, &local)) return {};
    char text[64];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) ? std::string(text) : std::string();
}

std::string DurationText(std::int32_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

RecSegment MakeSegment(std::int32_t startFile, std::int32_t startBlock, std::int32_t startTime, std::int32_t endFile,
                       std::int32_t endBlock, std::int32_t endTime) {
    RecSegment s;
    s.startTime = startTime;
    s.endTime = endTime;
    s.duration = static_cast<std::int32_t>(static_cast<std::int64_t>(endTime) - startTime + 1);
    s.startFile = startFile;
    s.startBlock = startBlock;
    s.endFile = endFile;
    s.endBlock = endBlock;
    return s;
}

}  // namespace

std::uint32_t CRecSegmentIndex::ScanThread::Run() {
    m_owner.RunScan();
    return 0;
}

CRecSegmentIndex::CRecSegmentIndex(ISegmentListView* view, ProgressPoster postProgress)
    : m_view(view), m_postProgress(std::move(postProgress)) {
    m_ring.SetReadAhead(RecRing::SEQUENTIAL_READ_BLOCKS);
}

CRecSegmentIndex::CRecSegmentIndex(ISegmentListView* view, platform::WindowHandle progressWindow)
    : CRecSegmentIndex(view, [progressWindow](int percent) {
          progressWindow.Post(WM_SCAN_PROGRESS, static_cast<platform::WParam>(percent), 0);
      }) {}

CRecSegmentIndex::~CRecSegmentIndex() {
    StopThread();
    m_ring.CurrentFile().Close();
}

void CRecSegmentIndex::CallView(const std::function<void(ISegmentListView&)>& call) {
    if (!m_view) return;
    // The list, the calendar and the grids belong to the user-interface thread. A user
    // interface that has gone away takes no more rows.
    ISegmentListView& view = *m_view;
    platform::RunOnUiThread([&] { call(view); });
}

void CRecSegmentIndex::PostProgress(int percent) {
    if (m_postProgress) m_postProgress(percent);
}

void CRecSegmentIndex::StopThread() {
    m_runState.store(RunState::Stop, std::memory_order_release);
    m_runStateChanged.Set();
    m_thread.Stop();
}

void CRecSegmentIndex::WaitForScan() { m_thread.Stop(); }

void CRecSegmentIndex::ClearSegments() {
    CallView([](ISegmentListView& view) { view.ClearSegmentRows(); });
    std::lock_guard lock(m_segmentsLock);
    m_segments.clear();
}

void CRecSegmentIndex::AddSegment(const RecSegment& segment) {
    // One trip to the user-interface thread per row: count, append and mark together, so that
    // the row number and the row agree.
    CallView([&](ISegmentListView& view) {
        const int n = view.GetSegmentRowCount();
        SegmentRowTexts texts{std::to_string(n),
                              LocalTimeText(segment.startTime),
                              LocalTimeText(segment.endTime),
                              DurationText(segment.duration),
                              std::to_string(segment.startFile),
                              std::to_string(segment.startBlock),
                              std::to_string(segment.endFile),
                              std::to_string(segment.endBlock)};
        view.AddSegmentRow(n > 0 ? SEGMENT_IMAGE_SEGMENT : SEGMENT_IMAGE_RANGE, texts);
        if (n > 0) view.MarkRecordedSpan(segment.startTime, segment.endTime);
    });
    std::lock_guard lock(m_segmentsLock);
    m_segments.push_back(segment);
}

std::vector<RecSegment> CRecSegmentIndex::GetSegments() const {
    std::lock_guard lock(m_segmentsLock);
    return m_segments;
}

std::string CRecSegmentIndex::LastRewriteError() const {
    std::lock_guard lock(m_segmentsLock);
    return m_rewriteError;
}

void CRecSegmentIndex::ResetCutting() {
    const RecRange& range = m_ring.Info().range;
    m_segmentStart = BlockRef{range.start.file, range.start.block, range.start.time};
    m_segmentEnd = BlockRef{range.start.file, range.start.block, range.start.time};
    if (range.start.time < range.end.time)
        AddSegment(MakeSegment(range.start.file, range.start.block, range.start.time, range.end.file, range.end.block,
                               range.end.time));
}

void CRecSegmentIndex::AttachSource(const CRecFileSource* source) {
    AttachRing(source ? &source->RingInfo() : nullptr);
}

void CRecSegmentIndex::AttachRing(const RecRingInfo* ring) {
    StopThread();
    ClearSegments();
    if (!ring) return;
    m_attached = true;
    m_scanStarted = false;
    m_scanState.store(RecScanState::Stopped, std::memory_order_release);
    m_ring.AttachInfo(*ring);
    m_eventRuns.Clear();
    m_endSearches.Clear();
    ResetCutting();
}

bool CRecSegmentIndex::StartScan(int /*flags*/) {
    if (!m_attached) return false;
    StopThread();
    if (m_scanStarted) {
        // A new start shows the segments once: the rows of the earlier scan go, and the cutting
        // begins again at the range start.
        ClearSegments();
        ResetCutting();
    }
    m_scanStarted = true;
    // The card may have changed since an earlier scan: nothing it found is taken on trust.
    m_eventRuns.Clear();
    m_endSearches.Clear();
    {
        std::lock_guard lock(m_segmentsLock);
        m_rewriteError.clear();
    }
    m_eventIndPath.clear();
    const RecRingInfo& info = m_ring.Info();
    if (!info.files.empty()) {
        const std::string& first = info.files.front().path;
        const std::size_t slash = first.rfind('/');
        if (slash != std::string::npos)
            m_eventIndPath = EventIndFile::Find(first.substr(0, slash + 1)).value_or(std::string());
    }
    m_runState.store(RunState::Run, std::memory_order_release);
    m_scanState.store(RecScanState::Running, std::memory_order_release);
    if (!m_thread.Start()) {
        m_thread.Stop();
        m_runState.store(RunState::Stop, std::memory_order_release);
        m_scanState.store(RecScanState::Done, std::memory_order_release);
        return false;
    }
    return true;
}

void CRecSegmentIndex::ChangeRunState(std::initializer_list<RecScanState> from, RecScanState to, RunState run) {
    // Compare and swap, so that a command never overwrites the Done the scan thread has just
    // stored (a pause that arrives as the scan ends must not leave it paused for good).
    RecScanState s = m_scanState.load(std::memory_order_acquire);
    while (std::find(from.begin(), from.end(), s) != from.end()) {
        if (m_scanState.compare_exchange_weak(s, to, std::memory_order_acq_rel)) {
            m_runState.store(run, std::memory_order_release);
            m_runStateChanged.Set();
            return;
        }
    }
}

void CRecSegmentIndex::PauseScan() {
    ChangeRunState({RecScanState::Running, RecScanState::Paused}, RecScanState::Paused, RunState::Pause);
}

void CRecSegmentIndex::ResumeScan() {
    ChangeRunState({RecScanState::Running, RecScanState::Paused}, RecScanState::Running, RunState::Run);
}

void CRecSegmentIndex::StopScan() {
    ChangeRunState({RecScanState::Stopped, RecScanState::Running, RecScanState::Paused}, RecScanState::Stopped,
                   RunState::Stop);
}

void CRecSegmentIndex::RunScan() {
    if (!m_eventIndPath.empty())
        ReadEventInd();
    else
        FullScan();
}

void CRecSegmentIndex::FinishScan() { m_scanState.store(RecScanState::Done, std::memory_order_release); }

bool CRecSegmentIndex::ReadBlockAt(std::int32_t file, std::int32_t block, RecBlock& buffer) {
    if (m_ring.CurrentFileIndex() != file || !m_ring.CurrentFile().IsOpen()) {
        if (!m_ring.OpenRecFileByIndex(file)) return false;
    }
    CountRead();
    return m_ring.SeekRecBlock(m_ring.CurrentFile(), block) && m_ring.ReadRecBlock(m_ring.CurrentFile(), buffer);
}

const CRecSegmentIndex::KnownStretches::Stretch* CRecSegmentIndex::KnownStretches::Covering(std::int64_t offset) const {
    auto it = m_stretches.upper_bound(offset);
    if (it == m_stretches.begin()) return nullptr;
    --it;
    return offset <= it->second.to ? &it->second : nullptr;
}

void CRecSegmentIndex::KnownStretches::Add(const Stretch& stretch) {
    if (stretch.from <= stretch.to) m_stretches[stretch.from] = stretch;
}

bool CRecSegmentIndex::FindEventStart(std::int32_t file, std::int32_t block, BlockRef& found) {
    const RecRingInfo& info = m_ring.Info();
    const std::int64_t offset = RecRangeOffset(info, file, block);
    if (offset < 0) return false;
    // Forward through the ring, never past the range end.
    const std::int64_t limit = info.totalBlocks - offset;
    RecBlock buffer;
    std::int32_t f = file, b = block;
    std::int64_t at = offset;  // the range offset of (f, b)
    const auto finish = [&](bool ok, std::int64_t to, BlockRef block) {
        m_eventRuns.Add({offset, to, ok, block});
        if (ok) found = block;
        return ok;
    };
    for (std::int64_t reads = 0; reads < limit; ++reads) {
        if (b >= info.files[static_cast<std::size_t>(f)].blockCount) {
            f = f + 1 >= info.fileCount ? 0 : f + 1;
            b = 0;
        }
        if (const auto* known = m_eventRuns.Covering(at)) return finish(known->found, at - 1, known->block);
        if (!ReadBlockAt(f, b, buffer)) {
            if (!m_ring.CurrentFile().IsOpen()) return finish(false, at, {});
            // The file is shorter than when it was listed: go on with the next one.
            at += info.files[static_cast<std::size_t>(f)].blockCount - b;
            b = info.files[static_cast<std::size_t>(f)].blockCount;
            continue;
        }
        if (buffer.Mode() != REC_MODE_EVENT) return finish(false, at, {});
        if (IsValidRecBlock(buffer)) return finish(true, at, BlockRef{f, b, buffer.Time()});
        ++b;
        ++at;
    }
    return finish(false, at - 1, {});
}

bool CRecSegmentIndex::FindSegmentEnd(std::int32_t file, std::int32_t block, BlockRef& found) {
    const RecRingInfo& info = m_ring.Info();
    const std::int64_t offset = RecRangeOffset(info, file, block);
    if (offset < 0) return false;
    // Backward through the ring, never before the range start.
    RecBlock buffer;
    std::int32_t f = file, b = block;
    std::int64_t at = offset;  // the range offset of (f, b)
    const auto finish = [&](bool ok, std::int64_t from, BlockRef block) {
        m_endSearches.Add({from, offset, ok, block});
        if (ok) found = block;
        return ok;
    };
    for (std::int64_t reads = 0; reads <= offset; ++reads) {
        if (b < 0) {
            f = f - 1 < 0 ? info.fileCount - 1 : f - 1;
            b = info.files[static_cast<std::size_t>(f)].blockCount - 1;
        }
        if (const auto* known = m_endSearches.Covering(at)) return finish(known->found, at + 1, known->block);
        if (ReadBlockAt(f, b, buffer)) {
            if (buffer.Mode() != REC_MODE_EVENT && IsValidRecBlock(buffer))
                return finish(true, at, BlockRef{f, b, buffer.Time()});
        } else if (!m_ring.CurrentFile().IsOpen()) {
            return finish(false, at, {});
        }
        --b;
        --at;
    }
    return finish(false, at + 1, {});
}

void CRecSegmentIndex::CutAt(const BlockRef& eventStart, std::int32_t endSearchFile, std::int32_t endSearchBlock) {
    if (eventStart.time == m_segmentStart.time) return;
    BlockRef end;
    if (FindSegmentEnd(endSearchFile, endSearchBlock, end)) {
        m_segmentEnd = end;
        if (end.time >= m_segmentStart.time)
            AddSegment(MakeSegment(m_segmentStart.file, m_segmentStart.block, m_segmentStart.time, end.file, end.block,
                                   end.time));
    }
    m_segmentStart = eventStart;
}

void CRecSegmentIndex::AddFinalSegment() {
    const RecPosition& end = m_ring.Info().range.end;
    if (m_segmentEnd.time >= end.time) return;
    m_segmentEnd = BlockRef{end.file, end.block, end.time};
    if (end.time >= m_segmentStart.time)
        AddSegment(
            MakeSegment(m_segmentStart.file, m_segmentStart.block, m_segmentStart.time, end.file, end.block, end.time));
}

void CRecSegmentIndex::ReadEventInd() {
    std::vector<EventIndEntry> entries;
    const auto status = EventIndFile::Read(m_eventIndPath, entries, [this] { return StopRequested(); });
    if (status == EventIndFile::ReadStatus::Stopped) return FinishScan();
    if (status != EventIndFile::ReadStatus::Ok) {
        // EVENTIND is there but cannot be read: find the segments the slow way.
        m_eventIndPath.clear();
        return FullScan();
    }

    // Entries that lead to the first block of an event run inside the recorded range, in
    // time order (entries of one time keep their file order).
    std::vector<BlockRef> starts;
    for (const EventIndEntry& e : entries) {
        if (StopRequested()) return FinishScan();
        // A negative file is one of the ring's file codes (range start, range end, or the file
        // after or before the one the last search ended in).
        std::int32_t file = e.file;
        if (file < 0) {
            if (!m_ring.OpenRecFileByIndex(file)) continue;
            file = m_ring.CurrentFileIndex();
        }
        BlockRef found;
        if (FindEventStart(file, e.block, found)) starts.push_back(found);
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const BlockRef& a, const BlockRef& b) { return a.time < b.time; });

    const std::size_t step = 100 / (starts.size() + 1);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        if (StopRequested()) return FinishScan();
        CutAt(starts[k], starts[k].file, starts[k].block);
        PostProgress(static_cast<int>(k * step));
    }
    AddFinalSegment();

    // Written back cleaned: one line per segment start after the whole-range row. A card that
    // cannot be written keeps its old file; the segments are shown all the same.
    std::vector<EventIndEntry> cleaned;
    for (const RecSegment& s : GetSegments()) cleaned.push_back(EventIndEntry{s.startFile, s.startBlock});
    if (!cleaned.empty()) cleaned.erase(cleaned.begin());
    // A file that already says exactly this is left alone: no needless write to the card.
    std::string error;
    if (!EventIndFile::HoldsExactly(m_eventIndPath, cleaned) && !EventIndFile::Write(m_eventIndPath, cleaned, &error)) {
        std::lock_guard lock(m_segmentsLock);
        m_rewriteError = error;
    }
    FinishScan();
    PostProgress(100);
}

void CRecSegmentIndex::FullScan() {
    const RecRingInfo& info = m_ring.Info();
    const RecPosition& start = info.range.start;
    if (!m_ring.OpenRecFileByIndex(start.file) || !m_ring.SeekRecBlock(m_ring.CurrentFile(), start.block))
        return FinishScan();

    std::int32_t p = start.block;
    bool afterNormal = true;
    int lastPercent = 0;
    int emptyFilesInRow = 0;
    for (std::int64_t i = 0; i < info.totalBlocks;) {
        const RunState run = m_runState.load(std::memory_order_acquire);
        if (run == RunState::Pause) {
            m_runStateChanged.Wait();
            continue;
        }
        if (run != RunState::Run) break;

        CountRead();
        const RecBlock* read = m_ring.NextRecBlock(m_ring.CurrentFile());
        if (!read && m_ring.CurrentFile().LastRead() == RecReadResult::Failed) {
            // An unreadable block is a damaged one, not the end of its file: the scan steps over
            // it (the read left the position past it) and goes on in the same file.
            emptyFilesInRow = 0;
            ++p;
            ++i;
            afterNormal = true;
            continue;
        }
        if (!read) {
            // End of this file: go on at block 0 of the next one. A ring whose files all ended
            // at once (files cut short since they were listed) ends the scan.
            if (++emptyFilesInRow > info.fileCount || !m_ring.OpenRecFileByIndex(REC_FILE_NEXT)) break;
            p = 0;
            continue;
        }
        emptyFilesInRow = 0;
        ++p;
        if (read->Mode() == REC_MODE_EVENT) {
            if (afterNormal) {
                const std::int32_t scanned = m_ring.CurrentFileIndex();
                BlockRef found;
                if (FindEventStart(scanned, p - 1, found)) {
                    afterNormal = false;
                    CutAt(found, scanned, p - 1);
                }
                if (!m_ring.OpenRecFileByIndex(scanned) || !m_ring.SeekRecBlock(m_ring.CurrentFile(), p)) break;
            }
        } else {
            afterNormal = true;
        }
        ++i;
        if (m_runState.load(std::memory_order_acquire) == RunState::Run) {
            const int percent = static_cast<int>(100 * i / info.totalBlocks);
            if (percent != lastPercent) {
                PostProgress(percent);
                lastPercent = percent;
            }
        }
    }
    if (m_runState.load(std::memory_order_acquire) == RunState::Run) AddFinalSegment();
    FinishScan();
}
