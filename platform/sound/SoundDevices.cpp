#include "platform/SoundDevices.h"

#include <atomic>

namespace platform {

SoundDevices& SdlSoundDevices();

namespace {
std::atomic<SoundDevices*> g_replacement{nullptr};
}

SoundDevices& CurrentSoundDevices() {
    SoundDevices* replacement = g_replacement.load();
    return replacement != nullptr ? *replacement : SdlSoundDevices();
}

ScopedSoundDevices::ScopedSoundDevices(SoundDevices& devices) : previous_(g_replacement.exchange(&devices)) {}

ScopedSoundDevices::~ScopedSoundDevices() { g_replacement.store(previous_); }

// ---- the manual double ----

struct ManualSoundDevices::Shared {
    std::mutex mutex;
    SoundBlockRing* ring = nullptr;
    bool playing = false;
    bool captureOpen = false;
    bool captureStarted = false;
    bool captureQueued = false;
    int requeues = 0;
    Event* bufferFull = nullptr;
};

namespace {

class ManualOutput : public SoundOutputDevice {
public:
    ManualOutput(std::shared_ptr<ManualSoundDevices::Shared> shared, std::size_t blockBytes, std::size_t blockCount,
                 Event* blockFinished)
        : shared_(std::move(shared)), ring_(blockBytes, blockCount, blockFinished) {
        std::lock_guard lock(shared_->mutex);
        shared_->ring = &ring_;
        shared_->playing = false;
    }
    ~ManualOutput() override {
        std::lock_guard lock(shared_->mutex);
        shared_->ring = nullptr;
        shared_->playing = false;
    }
    bool Play() override {
        std::lock_guard lock(shared_->mutex);
        shared_->playing = true;
        return true;
    }
    void Stop() override {
        std::lock_guard lock(shared_->mutex);
        shared_->playing = false;
    }
    bool IsPlaying() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->playing;
    }
    SoundBlockRing& Ring() override { return ring_; }

private:
    std::shared_ptr<ManualSoundDevices::Shared> shared_;
    SoundBlockRing ring_;
};

class ManualCapture : public SoundCaptureDevice {
public:
    ManualCapture(std::shared_ptr<ManualSoundDevices::Shared> shared, Event* bufferFull) : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        shared_->captureOpen = true;
        shared_->captureStarted = false;
        shared_->captureQueued = true;
        shared_->requeues = 0;
        shared_->bufferFull = bufferFull;
    }
    ~ManualCapture() override {
        std::lock_guard lock(shared_->mutex);
        shared_->captureOpen = false;
        shared_->captureStarted = false;
        shared_->bufferFull = nullptr;
    }
    bool Start() override {
        std::lock_guard lock(shared_->mutex);
        shared_->captureStarted = true;
        return true;
    }
    bool Requeue() override {
        std::lock_guard lock(shared_->mutex);
        shared_->captureQueued = true;
        ++shared_->requeues;
        return true;
    }

private:
    std::shared_ptr<ManualSoundDevices::Shared> shared_;
};

}  // namespace

ManualSoundDevices::ManualSoundDevices(bool hasOutput, bool hasCapture)
    : hasOutput_(hasOutput), hasCapture_(hasCapture), shared_(std::make_shared<Shared>()) {}

std::unique_ptr<SoundOutputDevice> ManualSoundDevices::OpenOutput(int, std::size_t blockBytes, std::size_t blockCount,
                                                                  Event* blockFinished, std::string* error) {
    if (!hasOutput_) {
        if (error != nullptr) *error = "no sound output device";
        return nullptr;
    }
    return std::make_unique<ManualOutput>(shared_, blockBytes, blockCount, blockFinished);
}

std::unique_ptr<SoundCaptureDevice> ManualSoundDevices::OpenCapture(int, std::size_t, Event* bufferFull,
                                                                    std::string* error) {
    if (!hasCapture_) {
        if (error != nullptr) *error = "no sound capture device";
        return nullptr;
    }
    return std::make_unique<ManualCapture>(shared_, bufferFull);
}

std::vector<std::uint8_t> ManualSoundDevices::PlayBytes(std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes, 0);
    std::lock_guard lock(shared_->mutex);
    if (shared_->ring != nullptr && shared_->playing) shared_->ring->PlayInto(out);
    return out;
}

bool ManualSoundDevices::FillCaptureBuffer() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->captureOpen || !shared_->captureStarted || !shared_->captureQueued) return false;
    shared_->captureQueued = false;
    if (shared_->bufferFull != nullptr) shared_->bufferFull->Set();
    return true;
}

bool ManualSoundDevices::OutputOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ring != nullptr;
}

bool ManualSoundDevices::OutputPlaying() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ring != nullptr && shared_->playing;
}

bool ManualSoundDevices::CaptureOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->captureOpen;
}

bool ManualSoundDevices::CaptureStarted() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->captureStarted;
}

int ManualSoundDevices::CaptureRequeues() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requeues;
}

}  // namespace platform
