/*
 * Holds what the playback threads share and keeps seeks in step with the queues. RequestSeek
 * empties both queues, makes them withhold, and stores the request; TakeSeeks collects it and
 * flushes again, which ends the withholding. Both do their work under m_seekLock. Texts go through
 * Get and Set under m_textLock, while component pointers are atomics loaded once per use, so a
 * null check and the call after it see the same pointer.
 */
#include "CEngineState.h"

#include <algorithm>
#include <cstring>

#include "CAudioFrameQueue.h"
#include "CMediaSource.h"
#include "CVideoFrameQueue.h"

CEngineState::CEngineState() = default;
CEngineState::~CEngineState() = default;

void CEngineState::SetSourcePath(const std::string& path) { Set(m_strSourcePath, path); }
std::string CEngineState::GetSourcePath() const { return Get(m_strSourcePath); }

bool CEngineState::TogglePause() {
    bool paused = m_bPaused.load();
    // A failed exchange reloads paused with the current value, so the loop retries on fresh data
    // and two toggles at once both count. On success paused holds the old value, hence the negated
    // result.
    while (!m_bPaused.compare_exchange_weak(paused, !paused)) {}
    return !paused;
}

void CEngineState::SetFrameRate(double fps) { m_pacer.SetRate(fps); }

void CEngineState::ApplyStreamRate(double fps) {
    SetFrameRate(fps);
    m_dStreamFps.store(fps);
}

PlaybackState CEngineState::GetPlaybackState() const {
    const CMediaSource* source = m_pSource.load();
    if (!source || !source->IsRunning()) return PlaybackState::Stopped;
    if (IsPaused()) return PlaybackState::Paused;
    if (IsHeld()) return PlaybackState::HeldAtEnd;
    return PlaybackState::Playing;
}

ReaderEndReport CEngineState::GetReaderEnd() const {
    std::lock_guard lock(m_textLock);
    return m_readerEnd;
}

void CEngineState::SetReaderEnd(ReaderEndReport end) {
    std::lock_guard lock(m_textLock);
    m_readerEnd = end;
}

void CEngineState::FlushAudio() {
    if (CAudioFrameQueue* queue = m_pAudioQueue.load()) queue->Flush();
    ResetAudioOutput();
}

void CEngineState::RequestSeek(const std::function<void()>& store) {
    std::lock_guard lock(m_seekLock);
    if (CVideoFrameQueue* queue = m_pVideoQueue.load()) queue->FlushAndWithhold();
    if (CAudioFrameQueue* queue = m_pAudioQueue.load()) queue->FlushAndWithhold();
    ResetAudioOutput();
    m_pacer.Interrupt();
    // Runs with m_seekLock held, so the callback must not call RequestSeek or TakeSeeks; that lock
    // is not recursive.
    store();
}

CEngineState::TakenSeeks CEngineState::TakeSeeks() {
    TakenSeeks taken;
    std::lock_guard lock(m_seekLock);
    taken.permille = TakePermilleSeek();
    if (IRecSeekRequests* seeker = m_pTimeSeeker.load()) taken.request = seeker->TakeSeekRequest();
    // File 0 counts as a request but per-mille 0 means none, so the two tests differ.
    if (taken.permille > 0 || taken.request.file >= 0) {
        if (CVideoFrameQueue* queue = m_pVideoQueue.load()) queue->Flush();
        FlushAudio();
    }
    return taken;
}

void CEngineState::SeekToPermille(std::int32_t permille) {
    RequestSeek([this, permille] {
        if (CMediaSource* source = m_pSource.load()) source->SetPermilleSeek(permille);
    });
}

std::int32_t CEngineState::TakePermilleSeek() {
    CMediaSource* source = m_pSource.load();
    return source ? source->TakePermilleSeek() : 0;
}

// Returns a copy made under the lock, so the caller's string cannot change while another thread
// sets the text.
std::string CEngineState::Get(const std::string& text) const {
    std::lock_guard lock(m_textLock);
    return text;
}

void CEngineState::Set(std::string& text, const std::string& value) {
    std::lock_guard lock(m_textLock);
    text = value;
}

void CEngineState::SetBitRateText(const std::string& text) { Set(m_strBitRate, text); }
void CEngineState::SetFrameRateText(const std::string& text) { Set(m_strFrameRate, text); }
void CEngineState::SetSpeedText(const std::string& text) { Set(m_strSpeed, text); }
void CEngineState::SetPositionText(const std::string& text) { Set(m_strPosition, text); }
std::string CEngineState::GetBitRateText() const { return Get(m_strBitRate); }
std::string CEngineState::GetFrameRateText() const { return Get(m_strFrameRate); }
std::string CEngineState::GetSpeedText() const { return Get(m_strSpeed); }
std::string CEngineState::GetPositionText() const { return Get(m_strPosition); }

void CEngineState::SetGpsText(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), GPS_TEXT_BYTES);
    std::lock_guard lock(m_textLock);
    // Clearing first keeps the end of a longer earlier line from showing after a shorter one. At
    // most 80 of the 81 bytes are then written, so the last stays zero.
    m_gpsText.fill(0);
    if (n > 0) std::memcpy(m_gpsText.data(), bytes.data(), n);
}

std::string CEngineState::GetGpsText() const {
    std::lock_guard lock(m_textLock);
    return std::string(m_gpsText.data(), ::strnlen(m_gpsText.data(), GPS_TEXT_BYTES));
}

// Each pointer is stored on its own, so the three do not change as one step.
void CEngineState::AttachComponents(CMediaSource* source, CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue) {
    m_pSource.store(source);
    m_pVideoQueue.store(videoQueue);
    m_pAudioQueue.store(audioQueue);
}
