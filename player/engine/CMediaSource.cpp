/*
 * Lends a worker thread its two frame queues from Open until Stop, and counts delivered bytes.
 */
#include "CMediaSource.h"

#include "CEngineState.h"

CMediaSource::CMediaSource(CEngineState* engine) : m_pEngine(engine) {}

CMediaSource::~CMediaSource() { CMediaSource::Stop(); }

void CMediaSource::Stop() {
    // The thread must end first: a running reader uses both pointers without null checks.
    CWorkerThread::Stop();
    m_pVideoQueue = nullptr;
    m_pAudioQueue = nullptr;
}

bool CMediaSource::Open(CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue) {
    m_pVideoQueue = videoQueue;
    m_pAudioQueue = audioQueue;
    // On failure the other pointer stays stored until Stop.
    if (!videoQueue || !audioQueue) return false;
    return Start();
}

bool CMediaSource::SeekToPermille(std::int32_t) { return false; }

void CMediaSource::Deliver(const FrameDesc& frame) {
    if (m_pEngine) m_pEngine->m_nReceivedBytes.fetch_add(frame.length);
}
