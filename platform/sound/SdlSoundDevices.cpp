// The SDL2 audio drivers behind the sound output. SDL's audio subsystem is started once per
// open device (SDL counts the starts) and is not safe to start or stop from two threads at
// once, so every open and close goes through one lock. SDL installs no signal handler: its
// own would turn SIGTERM and SIGINT into events that nobody here reads, and the program's
// ending would be lost.
#include <SDL.h>

#include <atomic>
#include <mutex>

#include "platform/SoundDevices.h"

namespace platform {
namespace {

std::mutex& SdlLock() {
    static std::mutex lock;
    return lock;
}

// One start of SDL's audio subsystem and one open device; closed in reverse order.
class SdlDevice {
public:
    SdlDevice() = default;
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;
    ~SdlDevice() { Close(); }

    bool Open(int sampleRate, std::size_t bufferBytes, SDL_AudioCallback callback, void* user, std::string* error) {
        std::lock_guard lock(SdlLock());
        SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(error);
        started_ = true;
        SDL_AudioSpec want{};
        want.freq = sampleRate;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = static_cast<Uint16>(bufferBytes / 2);
        want.callback = callback;
        want.userdata = user;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes, so the callbacks
        // always see the format asked for.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return Fail(error);
        ForgetThreadState();
        return true;
    }

    void Close() {
        std::lock_guard lock(SdlLock());
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);  // waits for SDL's audio thread: no callback after this
            device_ = 0;
        }
        if (started_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            started_ = false;
        }
        ForgetThreadState();
    }

    void SetPaused(bool paused) { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

private:
    // SDL keeps per-thread state (its error text) that it frees only for threads it made
    // itself; the engine's threads are not, and a new one opens the devices of every recording.
    static void ForgetThreadState() { SDL_TLSCleanup(); }

    bool Fail(std::string* error) {
        if (error != nullptr) *error = std::string("no sound output device: ") + SDL_GetError();
        if (started_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            started_ = false;
        }
        ForgetThreadState();
        return false;
    }

    SDL_AudioDeviceID device_ = 0;
    bool started_ = false;
};

class SdlOutput : public SoundOutputDevice {
public:
    SdlOutput(std::size_t blockBytes, std::size_t blockCount, Event* blockFinished)
        : ring_(blockBytes, blockCount, blockFinished) {}
    ~SdlOutput() override { device_.Close(); }

    bool Open(int sampleRate, std::string* error) {
        return device_.Open(sampleRate, ring_.BlockBytes(), &SdlOutput::Callback, this, error);
    }
    bool Play() override {
        device_.SetPaused(false);
        playing_ = true;
        return true;
    }
    void Stop() override {
        device_.SetPaused(true);
        playing_ = false;
    }
    bool IsPlaying() const override { return playing_; }
    SoundBlockRing& Ring() override { return ring_; }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        if (len > 0) static_cast<SdlOutput*>(user)->ring_.PlayInto({stream, static_cast<std::size_t>(len)});
    }

    SoundBlockRing ring_;
    SdlDevice device_;
    std::atomic<bool> playing_{false};
};

class Sdl : public SoundDevices {
public:
    std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes, std::size_t blockCount,
                                                  Event* blockFinished, std::string* error) override {
        auto device = std::make_unique<SdlOutput>(blockBytes, blockCount, blockFinished);
        if (!device->Open(sampleRate, error)) return nullptr;
        return device;
    }
};

}  // namespace

SoundDevices& SdlSoundDevices() {
    static Sdl devices;
    return devices;
}

}  // namespace platform
