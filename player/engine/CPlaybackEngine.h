#pragma once
// The object that plays one recording: it owns and wires together the REC file source, the two
// frame queues, the on-screen display, the audio output with its thread and the video decoder
// thread, and the objects that work on a copy of the REC ring (the time seeker and the segment
// index). It is also the blackboard through which they and the main dialog meet (CEngineState).
//
// All operations run on the user-interface thread; the state operations of CEngineState are
// also called by the engine's own threads. Close waits for the engine's threads.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CEngineState.h"
#include "CVideoDecoderThread.h"
#include "DisplayHost.h"
#include "rec/RecRing.h"

class CAudioFrameQueue;
class CAudioOutput;
class CAudioThread;
class CMediaSource;
class CVideoDisplay;
class CVideoFrameQueue;
class CVideoQueueFrameSource;
class CRecSegmentIndex;
class CRecTimeSeeker;
class ISegmentListView;

class CPlaybackEngine : public CEngineState, public IDisplayHost, public IVideoDecoderHost {
public:
    // videoPane: the pane the pictures are shown in (null: the display cannot open).
    explicit CPlaybackEngine(IVideoWindow* videoPane);
    ~CPlaybackEngine() override;
    CPlaybackEngine(const CPlaybackEngine&) = delete;
    CPlaybackEngine& operator=(const CPlaybackEngine&) = delete;

    // The main dialog as the engine's threads see it: the window that takes the posted messages
    // (position, decoder and scan progress) and the recordings list the segment scan fills.
    // Given before Open and CreateRecHelpers.
    void SetMainWindow(IEngineMessageSink* messages, ISegmentListView* segmentList);

    // Opens the recording at the source path with the given source type (SOURCE_REC_FILE is the
    // only one) and starts playing. When a step fails the result says which, and where in the
    // ring (the ring reader's file and block); the engine is then closed, no thread runs, and it
    // can be opened again.
    OpenResult Open(std::int32_t sourceType);
    // Watches the reading part of the next Opens (CRecFileSource::SetOpenWatch): Open may then run
    // on a worker thread of the caller's, which the watch tells how far it has got and which it
    // can stop (the open then fails with OpenFailure::Stopped and the engine is closed).
    void SetOpenWatch(RecOpenWatch watch) { m_openWatch = std::move(watch); }
    // Stops every thread and frees what Open made; the time seeker and segment index stay.
    void Close();
    // A source exists and its reader runs.
    bool IsRunning() const;
    // Creates the time seeker and the segment index on a copy of the source's ring and starts
    // the segment scan; with no source (a failed Open) they are made but have no ring. Only
    // SOURCE_REC_FILE makes them. Returns true. Called once per engine, right after Open.
    bool CreateRecHelpers(std::int32_t sourceType);

    std::int32_t GetVideoQueueLength() const;
    std::int32_t GetAudioQueueLength() const;

    // Saves the current picture (image type 0 BMP, 1 JPEG, 2 GIF, 3 PNG; with the date, speed
    // and position drawn in when withText). 0 nothing to save, 1 saved, 2 the save failed.
    int SaveSnapshot(int imageType, bool withText, const std::string& path);
    // The same with the reason of a failure (SnapshotResult::Code gives the three cases above).
    SnapshotResult SaveSnapshotFile(SnapshotImageType type, bool withText, const std::string& path);

    CRecTimeSeeker* TimeSeeker() const { return m_pTimeSeekerObject.get(); }
    CRecSegmentIndex* SegmentIndex() const { return m_pSegmentIndex.get(); }

    // The faster or slower command: one speed step in the table of the current picture
    // standard; nothing while the reader is not running.
    void StepPlayRate(bool faster);

    // The queued sound is taken only while the audio thread plays it.
    bool IsSoundTaken() const override;
    // Why the open recording plays without sound (no sound output device); empty when it has
    // sound. Set by Open.
    const std::string& SoundMissing() const { return m_strSoundMissing; }

    CVideoDisplay& Display() { return *m_pDisplay; }
    CAudioThread& AudioThread() { return *m_pAudioThread; }
    CAudioOutput& AudioOutput() { return *m_pAudioOutput; }

    // IDisplayHost.
    IVideoWindow* GetVideoWindow() override { return m_pVideoPane; }
    void GetPictureSize(int& width, int& fieldHeight) override;
    int GetDisplayMode() override { return m_nDisplayMode.load(); }
    std::int32_t GetFrameTime() override { return m_frameTime.load(); }
    DisplayOsdState GetOsdState() override;
    void GetOutputSize(int& width, int& height) override;
    bool IsExporting() override { return false; }

    // IVideoDecoderHost.
    IDecoderFrameSource* GetVideoQueue() override;
    CVideoDisplay& GetDisplay() override { return *m_pDisplay; }
    void SetPictureSize(int width, int fieldHeight) override;
    void CountDecodedFrame() override { m_nDecodedFrames.fetch_add(1); }
    void PacerWaitNextFrame() override { m_pacer.WaitNextFrame(); }
    void PacerRestart() override { m_pacer.Restart(); }
    void PacerResetWake() override { m_pacer.ResetWake(); }
    void PacerSetWake() override { m_pacer.SetWake(); }
    void PostToMainWindow(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
    void ResetAudioOutput() override;

private:
    // Open's steps after the source and queues are made, up to the first failure.
    OpenResult OpenSteps();

    IVideoWindow* const m_pVideoPane;
    std::string m_strSoundMissing;
    RecOpenWatch m_openWatch;
    ISegmentListView* m_pSegmentList = nullptr;

    // From construction to destruction.
    std::unique_ptr<CVideoDisplay> m_pDisplay;
    std::unique_ptr<CAudioOutput> m_pAudioOutput;
    std::unique_ptr<CVideoDecoderThread> m_pDecoderThread;
    std::unique_ptr<CAudioThread> m_pAudioThread;
    // From Open to Close.
    std::unique_ptr<CMediaSource> m_pSource;
    std::unique_ptr<CVideoFrameQueue> m_pVideoQueue;
    std::unique_ptr<CAudioFrameQueue> m_pAudioQueue;
    std::unique_ptr<CVideoQueueFrameSource> m_pVideoQueueReader;
    // From CreateRecHelpers to destruction. The backup job is not among them: the engine's owner
    // makes it beside the engine (the main window's services).
    std::unique_ptr<CRecSegmentIndex> m_pSegmentIndex;
    std::unique_ptr<CRecTimeSeeker> m_pTimeSeekerObject;
};
