#pragma once
// The engine's video queue as the decoder thread reads it.
#include <array>

#include "CVideoDecoderThread.h"
#include "CVideoFrameQueue.h"
#include "FrameDesc.h"

class CVideoQueueFrameSource : public IDecoderFrameSource {
public:
    explicit CVideoQueueFrameSource(CVideoFrameQueue* queue) : m_queue(queue) {}

    bool PeekReadable(DecoderFrame& frame) override;
    bool GetHeaderCopy(DecoderFrame& frame) override;
    void ReleaseRead() override { m_queue->ReleaseRead(); }
    void Flush() override { m_queue->Flush(); }
    std::uint32_t FlushCount() override { return m_queue->FlushCount(); }
    bool WaitReadable(std::uint32_t timeoutMs) override { return m_queue->WaitReadable(timeoutMs); }

private:
    static DecoderFrame From(const FrameDesc& desc);

    CVideoFrameQueue* m_queue;
    // The saved header is copied here: it stays valid while the writer saves a new one.
    FrameDesc m_header;
    std::array<std::uint8_t, CVideoFrameQueue::HEADER_BYTES> m_headerBytes{};
};
