#pragma once
// Cuts the recorded range of a REC ring into recording segments at the starts of event runs and
// shows them in the recordings list, one row per segment after a first row for the whole range.
//
// The index works on its own copy of the ring and its own open file, on a scan thread of its
// own, so playback goes on meanwhile. When the card holds EVENTIND, its entries are checked
// against the blocks, sorted by time and cut, and the file is written back cleaned; otherwise
// every block of the range is read once to find where event runs begin.
//
// The scan thread reaches the list only through the call gate, so every ISegmentListView call
// runs on the user-interface thread. The user-interface thread's waits for the scan thread
// (a new start, a stop that must wait, the destructor) are dispatching waits that keep carrying
// out those calls, so neither thread can wait for the other for good.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ISegmentListView.h"
#include "RecSegment.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/WindowMessages.h"
#include "platform/WorkerThread.h"
#include "player/Messages.h"
#include "rec/RecRing.h"

class CRecFileSource;

// What the scan is doing, as the "Find" commands of the main dialog see it.
enum class RecScanState : std::int32_t {
    Stopped = 0,  // attached and not started, or stopped by StopScan
    Running = 1,
    Paused = 2,
    Done = 3,  // the scan thread has finished, normally or after a stop
};

class CRecSegmentIndex {
public:
    // Hands a progress percent to the main dialog (as a posted WM_SCAN_PROGRESS); called on the
    // scan thread, must not block.
    using ProgressPoster = std::function<void(int percent)>;

    explicit CRecSegmentIndex(ISegmentListView* view = nullptr, ProgressPoster postProgress = {});
    // Posts WM_SCAN_PROGRESS to progressWindow (the main dialog).
    CRecSegmentIndex(ISegmentListView* view, platform::WindowHandle progressWindow);
    // Stops a running scan (a dispatching wait on the user-interface thread). The rows stay.
    ~CRecSegmentIndex();
    CRecSegmentIndex(const CRecSegmentIndex&) = delete;
    CRecSegmentIndex& operator=(const CRecSegmentIndex&) = delete;

    // Clears the rows and takes a copy of the opened source's ring; adds the first row (the
    // whole range) when the range spans more than one second. A null source only clears.
    // User-interface thread, right after the source has opened.
    void AttachSource(const CRecFileSource* source);
    // The same for a ring at hand (tools and tests); a null ring only clears.
    void AttachRing(const RecRingInfo* ring);

    // Starts the scan thread: the EVENTIND reader when the card holds EVENTIND, else the full
    // scan. A scan still running is stopped first; rows of an earlier scan are cleared and the
    // cutting starts again from the range start. False when no ring is attached or no thread
    // could be made. The argument is unused (callers pass 0).
    bool StartScan(int flags = 0);
    void PauseScan();   // in Running or Paused: Paused
    void ResumeScan();  // in Running or Paused: Running
    void StopScan();    // in Stopped, Running or Paused: Stopped at once; the thread then ends as Done
    RecScanState GetScanState() const { return m_scanState.load(std::memory_order_acquire); }

    // Blocks until the scan thread has ended (a dispatching wait on the user-interface thread).
    void WaitForScan();

    // The segments in row order (row 0 is the whole range).
    std::vector<RecSegment> GetSegments() const;
    // Why the last EVENTIND rewrite failed; empty when it succeeded or did not run.
    std::string LastRewriteError() const;
    // Blocks read by the scans of this index (the cost of a scan).
    std::uint64_t BlocksRead() const { return m_blocksRead.load(std::memory_order_relaxed); }
    // Blocks the scan fetches per system call where its reads follow on
    // (RecRing::SEQUENTIAL_READ_BLOCKS unless set; 1 reads block by block). Set while no scan runs.
    void SetReadAheadBlocks(std::int32_t blocks) { m_ring.SetReadAhead(blocks); }
    // Read system calls the scans of this index made; read it while no scan runs.
    std::uint64_t SystemReads() const { return m_ring.CurrentFile().SystemReads(); }

private:
    // Run state of the scan thread, set by the user-interface thread.
    enum class RunState : std::int32_t { Stop = 0, Run = 1, Pause = 2 };

    struct BlockRef {
        std::int32_t file = 0;
        std::int32_t block = 0;
        std::int32_t time = 0;
    };

    // What searches through a stretch of the range have found, so that no stretch is read twice:
    // every search that starts inside a stretch [from, to] (offsets in the range, walked in the
    // search's direction) reads the same blocks to the same end, and so has the same result.
    class KnownStretches {
    public:
        struct Stretch {
            std::int64_t from = 0, to = 0;
            bool found = false;
            BlockRef block;
        };
        const Stretch* Covering(std::int64_t offset) const;
        void Add(const Stretch& stretch);
        void Clear() { m_stretches.clear(); }

    private:
        std::map<std::int64_t, Stretch> m_stretches;  // by `from`; never overlapping
    };

    class ScanThread : public platform::WorkerThread {
    public:
        explicit ScanThread(CRecSegmentIndex& owner) : m_owner(owner) {}
        ~ScanThread() override { Stop(); }

    protected:
        std::uint32_t Run() override;

    private:
        CRecSegmentIndex& m_owner;
    };

    void RunScan();
    void ReadEventInd();
    void FullScan();
    void FinishScan();

    bool FindEventStart(std::int32_t file, std::int32_t block, BlockRef& found);
    bool FindSegmentEnd(std::int32_t file, std::int32_t block, BlockRef& found);
    void CutAt(const BlockRef& eventStart, std::int32_t endSearchFile, std::int32_t endSearchBlock);
    void AddFinalSegment();
    void AddSegment(const RecSegment& segment);
    void ClearSegments();
    void ResetCutting();
    void CallView(const std::function<void(ISegmentListView&)>& call);
    void PostProgress(int percent);
    void StopThread();
    void ChangeRunState(std::initializer_list<RecScanState> from, RecScanState to, RunState run);
    bool StopRequested() const { return m_runState.load(std::memory_order_acquire) == RunState::Stop; }
    bool ReadBlockAt(std::int32_t file, std::int32_t block, RecBlock& buffer);
    void CountRead() { m_blocksRead.fetch_add(1, std::memory_order_relaxed); }

    ISegmentListView* const m_view;
    const ProgressPoster m_postProgress;

    std::atomic<RunState> m_runState{RunState::Stop};
    std::atomic<RecScanState> m_scanState{RecScanState::Stopped};
    platform::Event m_runStateChanged{platform::Event::ResetMode::Automatic, false};

    // The ring copy and the scan's cutting state; touched by the scan thread while it runs and
    // by the user-interface thread only while no scan thread runs.
    RecRing m_ring;
    bool m_attached = false;
    bool m_scanStarted = false;
    std::string m_eventIndPath;
    BlockRef m_segmentStart;
    BlockRef m_segmentEnd;
    KnownStretches m_eventRuns;    // forward searches for an event start
    KnownStretches m_endSearches;  // backward searches for a segment end

    mutable std::mutex m_segmentsLock;
    std::vector<RecSegment> m_segments;
    std::string m_rewriteError;
    std::atomic<std::uint64_t> m_blocksRead{0};

    ScanThread m_thread{*this};  // last: ends before the members it uses go away
};
