#pragma once
// The sound device of the machine: the default output device, playing a looping block buffer
// (SoundBlockRing) of 16-bit signed little-endian mono PCM. No capture device is ever opened:
// the program reads nothing from one, and opening it would turn a microphone on. The SDL2 audio drivers stand behind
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

class SoundDevices {
public:
    virtual ~SoundDevices() = default;
    // The default output device, playing a ring of blockCount blocks of blockBytes at
    // sampleRate; null when there is no device or it cannot be opened (the reason in *error).
    virtual std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes,
                                                          std::size_t blockCount, Event* blockFinished,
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
// as a sound card would. The output can be made absent.
class ManualSoundDevices : public SoundDevices {
public:
    explicit ManualSoundDevices(bool hasOutput = true);

    std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes, std::size_t blockCount,
                                                  Event* blockFinished, std::string* error) override;

    // Plays bytes of the open output as a sound card would (silence while it is stopped or
    // when none is open) and returns them.
    std::vector<std::uint8_t> PlayBytes(std::size_t bytes);
    bool OutputOpen() const;
    bool OutputPlaying() const;

    struct Shared;

private:
    bool hasOutput_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
