/*
 * Chooses the sound devices in use through one atomic pointer and supplies a double driven by
 * hand. The double and its output hold the same Shared state: opening an output publishes its ring
 * there, Play and Stop switch a flag, and PlayBytes pulls from the ring on the caller's thread.
 * Closing the output withdraws the ring.
 */
#include "platform/SoundDevices.h"

#include <atomic>

namespace platform {

SoundDevices& SdlSoundDevices();

namespace {
// Null selects the SDL devices.
std::atomic<SoundDevices*> g_replacement{nullptr};
}

SoundDevices& CurrentSoundDevices() {
    SoundDevices* replacement = g_replacement.load();
    return replacement != nullptr ? *replacement : SdlSoundDevices();
}

// Keeps the pointer it displaced, so nested scopes must end in reverse order for the right devices
// to come back.
ScopedSoundDevices::ScopedSoundDevices(SoundDevices& devices) : previous_(g_replacement.exchange(&devices)) {}

ScopedSoundDevices::~ScopedSoundDevices() { g_replacement.store(previous_); }

// ---- the manual double ----

struct ManualSoundDevices::Shared {
    std::mutex mutex;
    // Not owned: it points into the open ManualOutput and is null when there is none.
    SoundBlockRing* ring = nullptr;
    bool playing = false;
};

namespace {

class ManualOutput : public SoundOutputDevice {
public:
    ManualOutput(std::shared_ptr<ManualSoundDevices::Shared> shared, std::size_t blockBytes, std::size_t blockCount,
                 Event* blockFinished)
        : shared_(std::move(shared)), ring_(blockBytes, blockCount, blockFinished) {
        // ring_ is fully built by the time the body runs, so PlayBytes cannot find a half-made
        // ring.
        std::lock_guard lock(shared_->mutex);
        shared_->ring = &ring_;
        shared_->playing = false;
    }
    ~ManualOutput() override {
        // Runs before ring_ is destroyed, and the mutex makes it wait for a PlayBytes still
        // reading the ring.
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

}  // namespace

ManualSoundDevices::ManualSoundDevices(bool hasOutput) : hasOutput_(hasOutput), shared_(std::make_shared<Shared>()) {}

std::unique_ptr<SoundOutputDevice> ManualSoundDevices::OpenOutput(int, std::size_t blockBytes, std::size_t blockCount,
                                                                  Event* blockFinished, std::string* error) {
    // The sample rate is ignored, since the double plays only as fast as PlayBytes is called.
    if (!hasOutput_) {
        if (error != nullptr) *error = "no sound output device";
        return nullptr;
    }
    return std::make_unique<ManualOutput>(shared_, blockBytes, blockCount, blockFinished);
}

std::vector<std::uint8_t> ManualSoundDevices::PlayBytes(std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes, 0);
    std::lock_guard lock(shared_->mutex);
    // The mutex stays held while the ring plays, so the output cannot be closed midway. Without a
    // playing output the zeros from the line above are returned and the play position stays put.
    if (shared_->ring != nullptr && shared_->playing) shared_->ring->PlayInto(out);
    return out;
}

bool ManualSoundDevices::OutputOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ring != nullptr;
}

bool ManualSoundDevices::OutputPlaying() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ring != nullptr && shared_->playing;
}

}  // namespace platform
