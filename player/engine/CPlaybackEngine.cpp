#include "CPlaybackEngine.h"

#include <QImage>

#include "CAudioFrameQueue.h"
#include "CAudioOutput.h"
#include "CAudioThread.h"
#include "CRecFileSource.h"
#include "CRecSegmentIndex.h"
#include "CRecTimeSeeker.h"
#include "CVideoDisplay.h"
#include "CVideoFrameQueue.h"
#include "CVideoQueueFrameSource.h"
#include "PlaySpeedSteps.h"
#include "Snapshot.h"

namespace {
// Sizes of the two queues: reserve, descriptors, buffer (the export job uses the same).
constexpr std::int32_t kVideoReserve = 0x40000, kVideoSlots = 100, kVideoBuffer = 0xC0000;
constexpr std::int32_t kAudioReserve = 0x4000, kAudioSlots = 20, kAudioBuffer = 0xA0000;
}  // namespace

CPlaybackEngine::CPlaybackEngine(IVideoWindow* videoPane)
    : m_pVideoPane(videoPane),
      m_pDisplay(std::make_unique<CVideoDisplay>(this)),
      m_pAudioOutput(std::make_unique<CAudioOutput>(this)),
      m_pDecoderThread(std::make_unique<CVideoDecoderThread>(this)),
      m_pAudioThread(std::make_unique<CAudioThread>(m_pAudioOutput.get())) {}

CPlaybackEngine::~CPlaybackEngine() {
    Close();
    m_pTimeSeeker.store(nullptr);
    // The threads are stopped: the objects they used can go, users before what they use.
    m_pDecoderThread.reset();
    m_pAudioThread.reset();
    m_pDisplay.reset();
    m_pAudioOutput.reset();
    m_pSegmentIndex.reset();  // stops a running scan
    m_pTimeSeekerObject.reset();
}

void CPlaybackEngine::SetMainWindow(IEngineMessageSink* messages, ISegmentListView* segmentList) {
    m_pMessageSink.store(messages);
    m_pSegmentList = segmentList;
}

OpenResult CPlaybackEngine::Open(std::int32_t sourceType) {
    Close();
    if (GetSourcePath().empty()) return {OpenFailure::NoRecordingChosen, {}, -1, "no source path"};

    m_nSourceType.store(sourceType);
    if (sourceType == SOURCE_REC_FILE) m_pSource = std::make_unique<CRecFileSource>(this);
    m_pVideoQueue = std::make_unique<CVideoFrameQueue>();
    m_pAudioQueue = std::make_unique<CAudioFrameQueue>();
    m_pVideoQueueReader = std::make_unique<CVideoQueueFrameSource>(m_pVideoQueue.get());
    AttachComponents(m_pSource.get(), m_pVideoQueue.get(), m_pAudioQueue.get());

    // Each step only when the one before succeeded; the first failure closes everything again
    // and is what the result tells.
    const OpenResult result = OpenSteps();
    if (!result) Close();
    return result;
}

OpenResult CPlaybackEngine::OpenSteps() {
    const auto failed = [](OpenFailure failure, const char* what) { return OpenResult{failure, {}, -1, what}; };
    if (!m_pVideoQueue->Create(kVideoReserve, kVideoSlots, kVideoBuffer, true) ||
        !m_pAudioQueue->Create(kAudioReserve, kAudioSlots, kAudioBuffer, true))
        return failed(OpenFailure::NoMemory, "the frame queues cannot be made");
    if (m_pVideoPane == nullptr || !m_pDisplay->Open())
        return failed(OpenFailure::NoPictureSurface, "the display cannot open");
    // Without a sound output device the recording plays without sound: no sound thread runs,
    // so the reader queues none, and the main window says why the sound stays off.
    const bool sound = m_pAudioOutput->Open(&m_pAudioThread->NotifyEvent());
    m_strSoundMissing = sound ? std::string() : m_pAudioOutput->OpenError();
    if (!m_pDecoderThread->Start() || (sound && !m_pAudioThread->Start()))
        return failed(OpenFailure::ThreadsNotStarted, "the decoder or sound thread did not start");
    auto* source = dynamic_cast<CRecFileSource*>(m_pSource.get());
    if (!source) return failed(OpenFailure::NoRecordingChosen, "no source of this type");
    source->SetOpenWatch(m_openWatch);
    if (!source->Open(m_pVideoQueue.get(), m_pAudioQueue.get())) return source->LastFailure();
    return {};
}

void CPlaybackEngine::Close() {
    if (m_pSource) m_pSource->Stop();
    // A decoder waiting for the queue or the pacer is let go by the queue's abort and the wake.
    if (m_pVideoQueue) m_pVideoQueue->Abort();
    m_pDecoderThread->Stop();
    m_pAudioThread->Stop();
    m_pDisplay->ReleaseSurfaces();
    m_pAudioOutput->Close();
    AttachComponents(nullptr, nullptr, nullptr);
    if (m_pVideoQueue) m_pVideoQueue->Destroy();
    if (m_pAudioQueue) m_pAudioQueue->Destroy();
    m_pSource.reset();
    m_pVideoQueueReader.reset();
    m_pVideoQueue.reset();
    m_pAudioQueue.reset();
    m_nSourceType.store(0);
    m_nPictureWidth.store(0);
    m_nPictureHeight.store(0);
    m_nDecodedFrames.store(0);
    m_nReceivedBytes.store(0);
}

bool CPlaybackEngine::IsSoundTaken() const { return m_pAudioThread && m_pAudioThread->IsRunning(); }

bool CPlaybackEngine::IsRunning() const { return m_pSource && m_pSource->IsRunning(); }

bool CPlaybackEngine::CreateRecHelpers(std::int32_t sourceType) {
    if (sourceType != SOURCE_REC_FILE) return true;
    // Each takes a copy of the ring of the source that has opened; with no source (a failed
    // Open) they are made without one.
    const auto* source = dynamic_cast<const CRecFileSource*>(m_pSource.get());
    // The reader may already ask for seek requests: the seeker is handed over only once it has
    // its ring, and an existing one is never replaced under it.
    if (!m_pTimeSeekerObject) {
        auto seeker = std::make_unique<CRecTimeSeeker>(this);
        seeker->AttachSource(source);
        m_pTimeSeekerObject = std::move(seeker);
        m_pTimeSeeker.store(m_pTimeSeekerObject.get());
    }
    // The backup job is not made here: the engine's owner makes it beside the engine (the main
    // window's services), since it needs the backup window, which the engine knows nothing of.
    if (!m_pSegmentIndex) {
        m_pSegmentIndex = std::make_unique<CRecSegmentIndex>(m_pSegmentList, [this](int percent) {
            PostToMainWindow(WM_SCAN_PROGRESS, static_cast<std::uintptr_t>(percent), 0);
        });
    }
    m_pSegmentIndex->AttachSource(source);
    m_pSegmentIndex->StartScan(0);
    return true;
}

std::int32_t CPlaybackEngine::GetVideoQueueLength() const { return m_pVideoQueue ? m_pVideoQueue->FrameCount() : 0; }

std::int32_t CPlaybackEngine::GetAudioQueueLength() const { return m_pAudioQueue ? m_pAudioQueue->FrameCount() : 0; }

int CPlaybackEngine::SaveSnapshot(int imageType, bool withText, const std::string& path) {
    return SaveSnapshotFile(static_cast<SnapshotImageType>(imageType), withText, path).Code();
}

SnapshotResult CPlaybackEngine::SaveSnapshotFile(SnapshotImageType type, bool withText, const std::string& path) {
    if (!m_pDisplay) return {};
    const QImage picture = m_pDisplay->GrabSnapshotBitmap(withText);
    if (picture.isNull()) return {};
    return WriteSnapshotImage(picture, type, path);
}

void CPlaybackEngine::StepPlayRate(bool faster) {
    if (!IsRunning()) return;
    const double rate = m_pacer.GetRate();
    const double next = ::StepPlayRate(rate, m_videoMode.Get(), faster);
    if (next != rate) m_pacer.SetRate(next);
}

void CPlaybackEngine::GetPictureSize(int& width, int& fieldHeight) {
    width = m_nPictureWidth.load();
    fieldHeight = m_nPictureHeight.load();
}

void CPlaybackEngine::SetPictureSize(int width, int fieldHeight) {
    m_nPictureWidth.store(width);
    m_nPictureHeight.store(fieldHeight);
}

DisplayOsdState CPlaybackEngine::GetOsdState() {
    DisplayOsdState osd;
    osd.showDateTime = m_bShowDateTime.load() != 0;
    osd.showPlayState = m_bShowPlayState.load() != 0;
    osd.showBitRate = m_bShowBitRate.load() != 0;
    osd.showFrameRate = m_bShowFrameRate.load() != 0;
    osd.gpsValid = m_bGpsValid.load() != 0;
    osd.bitRateText = GetBitRateText();
    osd.frameRateText = GetFrameRateText();
    osd.speedText = GetSpeedText();
    osd.positionText = GetPositionText();
    osd.playRate = m_pacer.GetRate();
    osd.streamFps = m_dStreamFps.load();
    osd.videoMode = m_videoMode.Get();
    osd.running = IsRunning();
    osd.paused = IsPaused();
    osd.held = IsHeld();
    return osd;
}

void CPlaybackEngine::GetOutputSize(int& width, int& height) {
    width = 0;
    height = 0;
}

IDecoderFrameSource* CPlaybackEngine::GetVideoQueue() { return m_pVideoQueueReader.get(); }

void CPlaybackEngine::PostToMainWindow(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (IEngineMessageSink* sink = m_pMessageSink.load()) sink->PostEngineMessage(message, wParam, lParam);
}

void CPlaybackEngine::ResetAudioOutput() {
    if (m_pAudioOutput) m_pAudioOutput->Reset();
}
