/*
 * Turns the video queue's descriptors into the decoder's own frame type.
 */
#include "CVideoQueueFrameSource.h"

DecoderFrame CVideoQueueFrameSource::From(const FrameDesc& desc) {
    DecoderFrame f;
    f.type = desc.type;
    f.data = desc.data;
    f.length = desc.length;
    f.timeStamp = desc.timeStamp;
    return f;
}

bool CVideoQueueFrameSource::PeekReadable(DecoderFrame& frame) {
    const FrameDesc* desc = m_queue->PeekReadable();
    if (!desc) return false;
    // Points into the queue's buffer, so it holds only until ReleaseRead.
    frame = From(*desc);
    return true;
}

bool CVideoQueueFrameSource::GetHeaderCopy(DecoderFrame& frame) {
    if (!m_queue->GetHeaderCopy(m_header, m_headerBytes)) return false;
    // Points into m_headerBytes, which the next successful call overwrites.
    frame = From(m_header);
    return true;
}
