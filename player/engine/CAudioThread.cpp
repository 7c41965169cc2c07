#include "CAudioThread.h"

#include "CAudioOutput.h"

namespace {
constexpr std::size_t kCaptureBufferBytes = 256;
}

CAudioThread::CAudioThread(CAudioOutput* output) : m_pOutput(output) {}

CAudioThread::~CAudioThread() { Stop(); }

bool CAudioThread::Start() {
    Stop();
    m_quitEvent.Reset();
    m_hNotifyEvent.Reset();
    return CWorkerThread::Start();
}

void CAudioThread::Stop() {
    m_quitEvent.Set();
    CWorkerThread::Stop();
    if (!HasThread()) CloseWaveIn();
}

std::uint32_t CAudioThread::Run() {
    if (!m_pOutput || !m_pOutput->StartPlayback() || !OpenWaveIn()) return 1;
    while (IsRunning()) {
        switch (platform::WaitAny({&m_quitEvent, &m_hNotifyEvent, &m_hWaveInEvent})) {
        case 0: return 0;
        case 1:
            // One block for every block played since the last wake-up.
            for (std::uint32_t n = m_pOutput->TakeFinishedBlocks(); n > 0; --n)
                if (!m_pOutput->FillNextBlock()) return 1;
            break;
        case 2: RequeueWaveInBuffer(); break;
        default: break;
        }
    }
    return 0;
}

bool CAudioThread::OpenWaveIn() {
    CloseWaveIn();
    m_hWaveInEvent.Reset();
    std::string error;
    m_hWaveIn =
        platform::CurrentSoundDevices().OpenCapture(AUDIO_SAMPLE_RATE, kCaptureBufferBytes, &m_hWaveInEvent, &error);
    if (!m_hWaveIn) return false;
    m_hWaveInEvent.Reset();
    if (!m_hWaveIn->Start()) {
        CloseWaveIn();
        return false;
    }
    return true;
}

void CAudioThread::CloseWaveIn() { m_hWaveIn.reset(); }

void CAudioThread::RequeueWaveInBuffer() {
    if (m_hWaveIn) m_hWaveIn->Requeue();
}
