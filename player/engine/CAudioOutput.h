#pragma once
// The recording's sound on the default output device: a looping buffer of 4096 bytes of
// 16-bit mono PCM at 8000 samples per second in 16 blocks of 256 bytes. Each time the device
// has played a block, the audio thread has the output fill one block (FillNextBlock) from the
// engine's audio queue, or with the level of the last sample when there is no sound to play.
// Every filled block is heard one turn of the buffer (256 ms) later.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FrameDesc.h"
#include "platform/Event.h"
#include "platform/SoundDevices.h"

class CEngineState;

inline constexpr std::int32_t AUDIO_SAMPLE_RATE = 8000;
inline constexpr std::int32_t AUDIO_BUFFER_BYTES = 4096;
inline constexpr std::int32_t AUDIO_BLOCK_BYTES = 256;  // 128 samples, 16 ms
// The largest audio frame the output takes; a REC audio block has 8192 bytes.
inline constexpr std::int32_t AUDIO_FRAME_BYTES = 16384;

class CAudioOutput {
public:
    explicit CAudioOutput(CEngineState* engine);
    ~CAudioOutput();
    CAudioOutput(const CAudioOutput&) = delete;
    CAudioOutput& operator=(const CAudioOutput&) = delete;

    // Opens the default output device with the buffer; blockFinished is set for every block
    // played (the audio thread's notification event). False, with no device held, when there
    // is no sound device or it cannot be opened; OpenError then says why.
    bool Open(platform::Event* blockFinished);
    std::string OpenError() const;
    // Plays the buffer looping from its position; false without a buffer.
    bool StartPlayback();
    // Fills the block at the write position; false (the audio thread then ends) when the
    // buffer cannot be written.
    bool FillNextBlock();
    // Blocks the device finished since the last call, each counted once; 0 without a buffer.
    std::uint32_t TakeFinishedBlocks();
    // Clears the PCM area and drops the rest of the frame being played.
    void Reset();
    // Stops and releases the device; the output can be opened again.
    void Close();

    bool IsOpen() const;
    std::int32_t WritePos() const;
    std::int16_t LastSample() const;
    std::int32_t Frequency() const;

private:
    CEngineState* const m_pEngine;
    std::unique_ptr<platform::SoundOutputDevice> m_pBuffer;
    std::int32_t m_nWritePos = 0;
    std::unique_ptr<FrameDesc> m_pFrame;
    std::unique_ptr<std::uint8_t[]> m_pPcm;
    std::int16_t m_nLastSample = 0;
    std::int32_t m_nFrequency = AUDIO_SAMPLE_RATE;
    std::string m_openError;
    // Keeps Reset (user-interface and reader threads) and FillNextBlock (audio thread) apart.
    mutable std::mutex m_lock;
};
