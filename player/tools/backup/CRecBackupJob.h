#pragma once
// Copies a time range of the opened REC ring into files on the PC. Two products: a REC backup
// (the range's blocks unchanged, in files of at most BACKUP_SPLIT_BLOCKS blocks, and a CSV of
// the range's GPS lines) and an AVI export (the range decoded, the date and time drawn into
// every picture, written with its PCM sound).
//
// The job works on its own copy of the ring with files of its own and never disturbs the
// player's reader. It reaches the playback only through its owner (IBackupJobOwner) and its
// window only through the call gate (IBackupView); every result, failure and stop included, is
// told in one box at the end of the job, asked on the job thread.
//
// Threads: the user-interface thread attaches, sets the range, starts, stops and deletes the
// job; one job thread at a time copies or reads the range; an AVI export adds a render thread
// (decode, double, draw, write video) and an audio thread (write sound). Every wait of the
// user-interface thread for the job thread is a dispatching wait, so the job thread's calls into
// the window are served meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BackupJobOwner.h"
#include "avi/CAviWriter.h"
#include "engine/CRecTimeSeeker.h"
#include "engine/CXvidDecoder.h"
#include "engine/DisplayHost.h"
#include "rec/RecRing.h"
#include "rec/RecRingInfo.h"

class CAudioFrameQueue;
class CJobThread;
class CRecFileSource;
class CVideoDisplay;
class CVideoFrameQueue;

// The most whole blocks one backup ".rec" file holds: the largest multiple of 8224 below 2^30.
inline constexpr std::int32_t BACKUP_SPLIT_BLOCKS = 130561;

// SetOutputPathAndCheckSpace results.
inline constexpr int BACKUP_SPACE_OK = 0;
inline constexpr int BACKUP_SPACE_UNKNOWN = 1;  // the target's volume cannot be measured
inline constexpr int BACKUP_SPACE_SHORT = 2;    // the selected range does not fit

enum class BackupKind { Rec, Avi };
enum class BackupOutcome {
    None,      // no job has ended yet
    Finished,  // the whole range was written
    Stopped,   // stopped by the user; what was written is kept, whole blocks only
    Failed,    // a file could not be opened, created, written or closed
};

// Blocks of the selected range that a ring file no longer held when the job read it (the file
// became shorter after the recording was opened).
struct RangeGap {
    std::string file;
    std::int64_t blocks = 0;
    bool operator==(const RangeGap&) const = default;
};

struct BackupResult {
    BackupKind kind = BackupKind::Rec;
    BackupOutcome outcome = BackupOutcome::None;
    std::string path;             // the first output file
    std::string error;            // what failed, with the file concerned
    std::int64_t blocksRead = 0;  // blocks of the range walked
    std::vector<RangeGap> gaps;   // where the range was cut short, in the order met
    // Blocks the card could not give (the read failed), stepped over as the player's reader
    // steps over them, by file in the order met.
    std::vector<RangeGap> unreadable;
    std::string boxText;          // what the closing box said
};

// The selected range: from the start position up to, not including, the end position.
struct BackupSelection {
    std::int32_t startFile = -1, startBlock = 0;
    std::int32_t endFile = -1, endBlock = 0;
    std::int32_t blockCount = 0;  // start to end, both included
};

// `result` marked failed with what failed.
BackupResult FailedBackup(BackupResult result, const std::string& what);

class CRecBackupJob : public IDisplayHost, public IFrameSink {
public:
    explicit CRecBackupJob(IBackupJobOwner* owner);
    ~CRecBackupJob() override;
    CRecBackupJob(const CRecBackupJob&) = delete;
    CRecBackupJob& operator=(const CRecBackupJob&) = delete;

    // Takes a copy of the opened source's ring (nothing for a null source); called once, right
    // after the recording opened.
    void AttachSource(const CRecFileSource* source);
    void AttachRing(const RecRingInfo& ring);
    bool IsAttached() const { return m_attached; }
    const RecRingInfo& Ring() const { return m_info; }

    // The window: made by the factory the first time it is shown, deleted with the job.
    using ViewFactory = std::function<std::unique_ptr<IBackupView>(CRecBackupJob&)>;
    void SetViewFactory(ViewFactory factory) { m_viewFactory = std::move(factory); }
    // False when not attached or no window can be made.
    bool ShowBackupDialog();
    IBackupView* View() const { return m_view.get(); }

    // Selects the range from `start` to `end` (UTC seconds); an end before the start runs
    // forward round the ring. 0 when the range holds data, 1 when not attached, a time cannot
    // be located or the range holds no block to write. A job still running is stopped and
    // waited for first.
    int SetRangeByTime(std::int32_t start, std::int32_t end);
    BackupSelection Selection() const { return m_sel; }
    // Blocks the walk of the selected range reads and the bytes they make.
    std::int64_t SelectedBlocks() const;
    std::uint64_t SelectedBytes() const;

    // Stores the output path and compares the free space of its volume with the bytes of the
    // selected range: BACKUP_SPACE_OK, BACKUP_SPACE_SHORT or BACKUP_SPACE_UNKNOWN.
    int SetOutputPathAndCheckSpace(const std::string& path);
    const std::string& OutputPath() const { return m_outputPath; }
    // The CSV beside a REC output: its extension replaced by ".csv".
    static std::string CsvPathFor(const std::string& recPath);
    // The n-th continuation file of a split REC output ("-backup-%03d" before the extension).
    static std::string SplitPathFor(const std::string& firstPath, int n);

    // Start the job thread (a running one is stopped and waited for first). False when not
    // attached, no range or no output path is set.
    bool StartRecBackup();
    bool StartAviExport();
    // Asks a running job to stop at its next block; returns at once. False when not attached.
    bool Stop();
    // Stops a running job and waits for its thread (it ends with its box).
    void StopAndWait();
    // A job thread exists that has not ended.
    bool IsRunning() const;
    // Before the playback is stopped or replaced: when a job runs, asks the user whether to end
    // it; yes stops it and waits for it. True when nothing runs any more.
    bool AskToEndRunningJob();

    // The "Export GPS tracking data" box as the dialog last saw it (kept, not used).
    void SetGpsExportChecked(bool checked) { m_gpsChecked = checked; }
    bool GpsExportChecked() const { return m_gpsChecked; }

    // The result of the last job that ended.
    BackupResult LastResult() const;
    // Pictures the last AVI export decoded (each is one video frame of the file).
    std::int32_t DecodedPictures() const { return m_decodedPictures.load(); }

    // Blocks per REC output file; tests use small values.
    void SetSplitBlocks(std::int32_t blocks) { m_splitBlocks = blocks > 0 ? blocks : BACKUP_SPLIT_BLOCKS; }

    // IDisplayHost, for the export's off-screen display (render thread).
    IVideoWindow* GetVideoWindow() override { return nullptr; }
    void GetPictureSize(int& width, int& fieldHeight) override;
    int GetDisplayMode() override { return 0; }
    std::int32_t GetFrameTime() override { return m_overlayTime.load(); }
    DisplayOsdState GetOsdState() override { return {}; }
    void GetOutputSize(int& width, int& height) override;
    bool IsExporting() override { return m_exporting.load(); }
    // IFrameSink: every decoded picture, drawn, becomes one video frame of the AVI.
    void OnFrameRendered(const QImage& frame) override;

private:
    struct JobSpec {
        BackupKind kind = BackupKind::Rec;
        BackupSelection sel;
        std::string path;
    };
    // The walk of the selected range: the job's own ring copy and open file, the position of the
    // next block to read, and what was read.
    struct Walk {
        explicit Walk(const RecRingInfo& info, const BackupSelection& s) : ring(info), sel(s) {}
        RecRing ring;
        BackupSelection sel;
        std::int32_t file = -1;
        std::int32_t block = 0;
        std::int64_t read = 0;
        std::int64_t missing = 0;  // blocks of the range the files no longer held or could not give
        std::vector<RangeGap> gaps;
        std::vector<RangeGap> unreadable;
        // A block was stepped over since the caller last looked: what was read before it
        // belongs to no frame that follows.
        bool steppedOver = false;
        int filesSkipped = 0;
        // The walk is in the file where the range ends, on the visit that ends it (a range that
        // runs once round the ring starts in that file too).
        bool inEndFile = false;
        bool atEnd = false;  // the walk reached the end position
        RecBlock buffer;
        std::string error;
    };

    bool Start(BackupKind kind);
    void RunJob(const JobSpec& spec);
    BackupResult CopyRecRange(const JobSpec& spec);
    BackupResult ExportAvi(const JobSpec& spec);
    void DecodeAndRender();
    void WriteAudioFrames();
    bool DecodeOne(const std::uint8_t* data, int length, std::int32_t timeStamp, bool& headerSeen, bool& keySeen);
    void RenderPicture();
    void FailExport(const std::string& what);
    // Opens the start file of the walk at its start block; false (with walk.error) on failure.
    bool BeginWalk(Walk& walk);
    // Reads the next block of the walk into `into` (walk.buffer unless given); false at its end
    // (or on a failure, in walk.error). A file that ends before the range does in it adds its
    // missing blocks to walk.gaps; in the range's end file that is the end of the walk. A block
    // the card cannot give is stepped over (walk.unreadable, walk.steppedOver).
    bool NextBlock(Walk& walk, RecBlock& into);
    bool NextBlock(Walk& walk) { return NextBlock(walk, walk.buffer); }
    // Reads up to `count` of the walk's next blocks with one call when they lie in its current
    // file before the end of the range; how many. 0 when the next block needs NextBlock (the
    // end of a file or of the range, a stop, a block the file holds only in part). A block the
    // card cannot give ends the run and is stepped over.
    std::int32_t NextBlockRun(Walk& walk, RecBlock* into, std::int32_t count);
    // Shows the progress of `read` blocks of the walk (the count of blocks read, also when the
    // reader has gone further).
    void ReportProgress(const Walk& walk, std::int64_t read);
    void ReportProgress(const Walk& walk) { ReportProgress(walk, walk.read); }
    // Steps over the block at the walk's position, which the card could not give.
    bool StepOverUnreadable(Walk& walk);
    // The video mode and frame rate the range's own blocks name, else the player's.
    void ChooseFormat(const JobSpec& spec, std::int32_t& videoMode, std::uint32_t& rate, std::uint32_t& scale);
    std::string BoxText(const BackupResult& result) const;
    // A stopped backup that wrote nothing: its empty files are removed.
    static void DropEmptyOutputs(const BackupResult& result);
    void CallView(const std::function<void(IBackupView&)>& call);

    IBackupJobOwner* const m_owner;
    bool m_attached = false;
    RecRingInfo m_info;
    CRecTimeSeeker m_locator;  // the time lookup on the job's own ring copy and file
    BackupSelection m_sel;
    std::string m_outputPath;
    bool m_gpsChecked = false;
    std::int32_t m_splitBlocks = BACKUP_SPLIT_BLOCKS;

    ViewFactory m_viewFactory;
    std::unique_ptr<IBackupView> m_view;

    std::unique_ptr<CJobThread> m_jobThread;
    std::atomic<int> m_exportState{0};  // 1 while the job is to go on
    mutable std::mutex m_resultLock;
    BackupResult m_lastResult;
    int m_lastPercent = -1;  // job thread

    // AVI export.
    std::unique_ptr<CVideoFrameQueue> m_videoQueue;
    std::unique_ptr<CAudioFrameQueue> m_audioQueue;
    std::unique_ptr<CVideoDisplay> m_display;
    std::unique_ptr<CJobThread> m_renderThread;
    std::unique_ptr<CJobThread> m_audioThread;
    CAviWriter m_aviWriter;
    CXvidDecoder m_decoder;
    std::atomic<bool> m_decodeRun{false};
    std::atomic<bool> m_exporting{false};
    std::atomic<int> m_outputWidth{0}, m_outputHeight{0};
    std::atomic<int> m_decodedWidth{0}, m_fieldHeight{0};
    std::atomic<std::int32_t> m_overlayTime{0};
    std::atomic<std::int32_t> m_decodedPictures{0};
    std::string m_exportPath;  // the file being exported; set before the threads start
    std::mutex m_exportErrorLock;
    std::string m_exportError;  // the first failure of the render or audio thread
};
