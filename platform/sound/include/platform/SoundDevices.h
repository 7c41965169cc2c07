#pragma once
// The sound devices of the machine: the default output device, playing a looping block
// buffer (SoundBlockRing), and the default capture device, filling one buffer at a time.
// Formats are 16-bit signed little-endian mono PCM. The SDL2 audio drivers stand behind
// them; tests put a double of their own in place (ScopedSoundDevices, ManualSoundDevices).
// No Qt in this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/SoundBlockRing.h"

namespace platform {

class SoundOutputDevice {
public:
    virtual ~SoundOutputDevice() = default;
    // Starts (or goes on) playing the ring from its play position, over and over.
    virtual bool Play() = 0;
    // Stops playing; the ring keeps its contents and position.
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;
    virtual SoundBlockRing& Ring() = 0;
};

class SoundCaptureDevice {
public:
    virtual ~SoundCaptureDevice() = default;
    // Starts capturing into the one queued buffer.
    virtual bool Start() = 0;
    // Hands the buffer back to the device after it was filled (its contents are not read).
    virtual bool Requeue() = 0;
};

class SoundDevices {
public:
    virtual ~SoundDevices() = default;
    // The default output device, playing a ring of blockCount blocks of blockBytes at
    // sampleRate; null when there is no device or it cannot be opened (the reason in *error).
    virtual std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes,
                                                          std::size_t blockCount, Event* blockFinished,
                                                          std::string* error) = 0;
    // The default capture device with one buffer of bufferBytes; bufferFull is set each time
    // the device has filled it. Null when there is no device or it cannot be opened.
    virtual std::unique_ptr<SoundCaptureDevice> OpenCapture(int sampleRate, std::size_t bufferBytes, Event* bufferFull,
                                                            std::string* error) = 0;
};

// The devices in use: the SDL2 ones, unless a test has put a double in place.
SoundDevices& CurrentSoundDevices();

// Puts a double in place for its lifetime (the previous devices come back afterwards).
class ScopedSoundDevices {
public:
    explicit ScopedSoundDevices(SoundDevices& devices);
    ~ScopedSoundDevices();
    ScopedSoundDevices(const ScopedSoundDevices&) = delete;
    ScopedSoundDevices& operator=(const ScopedSoundDevices&) = delete;

private:
    SoundDevices* previous_;
};

// A double whose player is the test: PlayBytes pulls what the output would be heard saying,
// as a sound card would. Output and capture can each be made absent.
class ManualSoundDevices : public SoundDevices {
public:
    ManualSoundDevices(bool hasOutput = true, bool hasCapture = true);

    std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes, std::size_t blockCount,
                                                  Event* blockFinished, std::string* error) override;
    std::unique_ptr<SoundCaptureDevice> OpenCapture(int sampleRate, std::size_t bufferBytes, Event* bufferFull,
                                                    std::string* error) override;

    // Plays bytes of the open output as a sound card would (silence while it is stopped or
    // when none is open) and returns them.
    std::vector<std::uint8_t> PlayBytes(std::size_t bytes);
    // Fills the capture buffer when it is queued; false when it was not (or none is open).
    bool FillCaptureBuffer();
    bool OutputOpen() const;
    bool OutputPlaying() const;
    bool CaptureOpen() const;
    bool CaptureStarted() const;
    // How often the capture buffer was handed back.
    int CaptureRequeues() const;

    struct Shared;

private:
    bool hasOutput_;
    bool hasCapture_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
