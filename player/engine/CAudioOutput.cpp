/*
 * Cuts queued sound frames of varying length into fixed blocks for a looping device buffer.
 * FillNextBlock copies from m_pFrame, whose data pointer walks through m_pPcm, and calls the
 * queue's ReadCopy when that frame is used up, so a part-played frame carries over to the next
 * call. Where no sound is left it repeats m_nLastSample. m_lock guards the device, the frame and
 * the positions; Open must succeed before StartPlayback or FillNextBlock can return true.
 */
#include "CAudioOutput.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "CAudioFrameQueue.h"
#include "CEngineState.h"

namespace {
constexpr std::int32_t kBlockCount = AUDIO_BUFFER_BYTES / AUDIO_BLOCK_BYTES;

// Joins two little-endian bytes into a signed sample: 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF
// gives -1.
std::int16_t SampleAt(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
}  // namespace

CAudioOutput::CAudioOutput(CEngineState* engine)
    : m_pEngine(engine),
      m_pFrame(std::make_unique<FrameDesc>()),
      m_pPcm(std::make_unique<std::uint8_t[]>(AUDIO_FRAME_BYTES)) {
    m_pFrame->data = m_pPcm.get();
}

CAudioOutput::~CAudioOutput() { Close(); }

bool CAudioOutput::Open(platform::Event* blockFinished) {
    // Close and Reset both take m_lock, which is not recursive, so they must come before the lock
    // below.
    Close();
    Reset();
    std::string error;
    auto buffer = platform::CurrentSoundDevices().OpenOutput(AUDIO_SAMPLE_RATE, AUDIO_BLOCK_BYTES, kBlockCount,
                                                             blockFinished, &error);
    std::lock_guard lock(m_lock);
    m_openError = buffer ? std::string() : error;
    if (!buffer) return false;
    m_pBuffer = std::move(buffer);
    return m_pFrame && m_pPcm;
}

bool CAudioOutput::StartPlayback() {
    std::lock_guard lock(m_lock);
    return m_pBuffer && m_pBuffer->Play();
}

std::uint32_t CAudioOutput::TakeFinishedBlocks() {
    std::lock_guard lock(m_lock);
    return m_pBuffer ? m_pBuffer->Ring().TakeFinishedBlocks() : 0;
}

bool CAudioOutput::FillNextBlock() {
    std::lock_guard lock(m_lock);
    if (!m_pBuffer) return false;
    platform::SoundBlockRing& ring = m_pBuffer->Ring();
    // A notification that cannot be served without overtaking the player is spent: nothing is
    // taken from the queue for it.
    if (!ring.CanWrite()) return true;

    std::array<std::uint8_t, AUDIO_BLOCK_BYTES> block{};
    std::uint8_t* p = block.data();
    std::int32_t n = AUDIO_BLOCK_BYTES;
    FrameDesc& frame = *m_pFrame;
    while (n > 1) {
        // Refills only when the current frame is used up; an 8192-byte frame lasts 32 blocks of
        // 256. The pointer goes back to the start because ReadCopy may write the full
        // AUDIO_FRAME_BYTES there.
        if (frame.type == FRAME_NONE || frame.length < 1) {
            frame.data = m_pPcm.get();
            CAudioFrameQueue* queue = m_pEngine ? m_pEngine->AudioQueue() : nullptr;
            if (queue)
                queue->ReadCopy(frame, AUDIO_FRAME_BYTES);
            else
                frame.type = FRAME_NONE;
        }
        // With sound off, a frame just read is discarded too, so the blocks keep draining the
        // queue while they hold the level.
        if (!m_pEngine || !m_pEngine->m_bSoundOn.load()) frame.type = FRAME_NONE;
        if (frame.type == FRAME_AUDIO_PCM) {
            // The frame's bytes lie in the PCM area; never read past it.
            const std::int32_t left = static_cast<std::int32_t>(m_pPcm.get() + AUDIO_FRAME_BYTES - frame.data);
            const std::int32_t count = std::min({frame.length, n, left});
            // An empty frame is dropped and the loop asks the queue again; an empty queue then
            // ends it through the branch below.
            if (count < 1) {
                frame.type = FRAME_NONE;
                frame.length = 0;
                continue;
            }
            std::memcpy(p, frame.data, static_cast<std::size_t>(count));
            frame.data += count;
            frame.length -= count;
            p += count;
            n -= count;
        } else {
            // Nothing to play: hold the level of the last sample for the rest of the block.
            frame.length = 0;
            // Low byte first, matching SampleAt. A sudden jump to zero instead could be heard as a
            // click.
            for (std::int32_t i = 0; i + 1 < n; i += 2) {
                p[i] = static_cast<std::uint8_t>(m_nLastSample & 0xFF);
                p[i + 1] = static_cast<std::uint8_t>((m_nLastSample >> 8) & 0xFF);
            }
            p += n & ~1;
            n = 0;
        }
        if (p - block.data() >= 2) m_nLastSample = SampleAt(p - 2);
    }

    const int slot = ring.WriteNextBlock(block);
    if (slot < 0) return false;
    // Wraps after the last block: slot 4 gives 1280, slot 15 gives 0.
    m_nWritePos = ((slot + 1) % kBlockCount) * AUDIO_BLOCK_BYTES;
    if (!m_pBuffer->IsPlaying() && !m_pBuffer->Play()) return false;
    return true;
}

// Marking the frame FRAME_NONE makes the next fill read a new one; m_nLastSample stays, so a held
// level continues from where the sound stopped.
void CAudioOutput::Reset() {
    std::lock_guard lock(m_lock);
    std::memset(m_pPcm.get(), 0, AUDIO_FRAME_BYTES);
    m_nFrequency = AUDIO_SAMPLE_RATE;
    // The buffer plays at the one rate it was opened with; nothing else to set.
    if (m_pBuffer) m_pFrame->type = FRAME_NONE;
}

void CAudioOutput::Close() {
    std::unique_ptr<platform::SoundOutputDevice> buffer;
    {
        std::lock_guard lock(m_lock);
        if (m_pBuffer) m_pBuffer->Stop();
        m_nWritePos = 0;
        // A reopened output starts by holding silence, not the last level of the earlier sound.
        m_nLastSample = 0;
        m_pFrame->type = FRAME_NONE;
        m_pFrame->length = 0;
        m_pFrame->data = m_pPcm.get();
        buffer = std::move(m_pBuffer);
    }
    // Closing the device waits for its thread; no lock of ours is held meanwhile.
    buffer.reset();
}

std::string CAudioOutput::OpenError() const {
    std::lock_guard lock(m_lock);
    return m_openError;
}

bool CAudioOutput::IsOpen() const {
    std::lock_guard lock(m_lock);
    return m_pBuffer != nullptr;
}

std::int32_t CAudioOutput::WritePos() const {
    std::lock_guard lock(m_lock);
    return m_nWritePos;
}

std::int16_t CAudioOutput::LastSample() const {
    std::lock_guard lock(m_lock);
    return m_nLastSample;
}

std::int32_t CAudioOutput::Frequency() const {
    std::lock_guard lock(m_lock);
    return m_nFrequency;
}
