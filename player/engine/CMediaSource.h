#pragma once
// Base of the engine's data sources: a worker thread that knows its engine and the two frame
// queues it feeds, counts each delivered frame's bytes for the engine's bit-rate readout, and
// keeps one pending seek request in per mille of the recording.
#include <atomic>
#include <cstdint>

#include "CWorkerThread.h"
#include "FrameDesc.h"

class CAudioFrameQueue;
class CEngineState;
class CVideoFrameQueue;

class CMediaSource : public CWorkerThread {
public:
    explicit CMediaSource(CEngineState* engine);
    ~CMediaSource() override;

    // Stops the thread, then forgets both queues.
    void Stop() override;
    // Stores both queues and starts the thread; false (and no thread) when either is null.
    virtual bool Open(CVideoFrameQueue* videoQueue, CAudioFrameQueue* audioQueue);
    // Moves the reading position to a per-mille position of the recording; false unless a
    // source that can seek overrides it.
    virtual bool SeekToPermille(std::int32_t permille);

    // Adds the frame's length to the engine's received-bytes counter.
    void Deliver(const FrameDesc& frame);
    // The pending seek (a later request replaces one not yet taken).
    void SetPermilleSeek(std::int32_t permille) { m_nPermilleSeek.store(permille); }
    // The pending seek, 0 when none; clears it.
    std::int32_t TakePermilleSeek() { return m_nPermilleSeek.exchange(0); }

    CEngineState* Engine() const { return m_pEngine; }

protected:
    CEngineState* const m_pEngine;
    CVideoFrameQueue* m_pVideoQueue = nullptr;
    CAudioFrameQueue* m_pAudioQueue = nullptr;
    std::atomic<std::int32_t> m_nPermilleSeek{0};
};
