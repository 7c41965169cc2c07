// The SDL2 audio drivers behind the sound devices. SDL's audio subsystem is started once per
// open device (SDL counts the starts) and is not safe to start or stop from two threads at
// once, so every open and close goes through one lock.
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

    bool Open(bool capture, int sampleRate, std::size_t bufferBytes, SDL_AudioCallback callback, void* user,
              std::string* error) {
        std::lock_guard lock(SdlLock());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(capture, error);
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
        device_ = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
        if (device_ == 0) return Fail(capture, error);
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

    bool Fail(bool capture, std::string* error) {
        if (error != nullptr)
            *error = std::string(capture ? "no sound capture device: " : "no sound output device: ") + SDL_GetError();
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
        return device_.Open(false, sampleRate, ring_.BlockBytes(), &SdlOutput::Callback, this, error);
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

class SdlCapture : public SoundCaptureDevice {
public:
    explicit SdlCapture(Event* bufferFull) : bufferFull_(bufferFull) {}
    ~SdlCapture() override { device_.Close(); }

    bool Open(int sampleRate, std::size_t bufferBytes, std::string* error) {
        return device_.Open(true, sampleRate, bufferBytes, &SdlCapture::Callback, this, error);
    }
    bool Start() override {
        queued_ = true;
        device_.SetPaused(false);
        return true;
    }
    bool Requeue() override {
        queued_ = true;
        return true;
    }

private:
    // The captured samples are not looked at; a full buffer is only announced, and what is
    // captured while no buffer is queued is dropped.
    static void Callback(void* user, Uint8*, int) {
        auto* self = static_cast<SdlCapture*>(user);
        if (self->queued_.exchange(false) && self->bufferFull_ != nullptr) self->bufferFull_->Set();
    }

    Event* const bufferFull_;
    std::atomic<bool> queued_{false};
    SdlDevice device_;
};

class Sdl : public SoundDevices {
public:
    std::unique_ptr<SoundOutputDevice> OpenOutput(int sampleRate, std::size_t blockBytes, std::size_t blockCount,
                                                  Event* blockFinished, std::string* error) override {
        auto device = std::make_unique<SdlOutput>(blockBytes, blockCount, blockFinished);
        if (!device->Open(sampleRate, error)) return nullptr;
        return device;
    }
    std::unique_ptr<SoundCaptureDevice> OpenCapture(int sampleRate, std::size_t bufferBytes, Event* bufferFull,
                                                    std::string* error) override {
        auto device = std::make_unique<SdlCapture>(bufferFull);
        if (!device->Open(sampleRate, bufferBytes, error)) return nullptr;
        return device;
    }
};

}  // namespace

SoundDevices& SdlSoundDevices() {
    static Sdl devices;
    return devices;
}

}  // namespace platform
