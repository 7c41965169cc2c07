/*
 * Tracks playback as one byte position that keeps growing, so blocks have running numbers and a
 * block's slot is its number modulo the block count. PlayInto copies a slot when slotBlock_ shows
 * it holds the number now due, and otherwise holds the last sample; NextWritable bounds the writer
 * from the same position. One mutex covers position, slots and counts.
 */
#include "platform/SoundBlockRing.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

// Sizes are forced into range: 7 bytes become 6, and 0 or 1 become 2. Writing starts at number
// blockCount_ because the lower numbers belong to the silent turn.
SoundBlockRing::SoundBlockRing(std::size_t blockBytes, std::size_t blockCount, Event* blockFinished)
    : blockBytes_(std::max<std::size_t>(2, blockBytes & ~std::size_t{1})),
      blockCount_(std::max<std::size_t>(2, blockCount)),
      blockFinished_(blockFinished),
      bytes_(blockBytes_ * blockCount_, 0),
      slotBlock_(blockCount_),
      nextWrite_(blockCount_) {
    // The initial silence stands for the first turn.
    for (std::size_t i = 0; i < blockCount_; ++i) slotBlock_[i] = i;
}

void SoundBlockRing::PlayInto(std::span<std::uint8_t> out) {
    // An odd last byte is zeroed and not counted, which keeps playPos_ even and samples whole.
    if (out.size() % 2 != 0) {
        out.back() = 0;
        out = out.first(out.size() - 1);
    }
    std::uint32_t finishedNow = 0;
    {
        std::lock_guard lock(lock_);
        std::size_t done = 0;
        while (done < out.size()) {
            const std::uint64_t block = playPos_ / blockBytes_;
            const std::size_t offset = static_cast<std::size_t>(playPos_ % blockBytes_);
            // Stops at the block's end or the buffer's. With 8-byte blocks, 24 bytes from position
            // 10 are served as 6, 8, 8 and 2.
            const std::size_t n = std::min(blockBytes_ - offset, out.size() - done);
            const std::size_t slot = static_cast<std::size_t>(block % blockCount_);
            std::uint8_t* target = out.data() + done;
            if (slotBlock_[slot] == block) {
                std::memcpy(target, bytes_.data() + slot * blockBytes_ + offset, n);
            } else {
                for (std::size_t i = 0; i < n; i += 2) {
                    target[i] = heldSample_[0];
                    target[i + 1] = heldSample_[1];
                }
            }
            heldSample_[0] = target[n - 2];
            heldSample_[1] = target[n - 1];
            playPos_ += n;
            done += n;
            if (playPos_ % blockBytes_ == 0) ++finishedNow;
        }
        finished_ += finishedNow;
    }
    // One signal per finished block; the count, not the event, tells the writer how many.
    if (blockFinished_ != nullptr) {
        // Set runs after the lock is released, so a woken writer need not wait for this call.
        for (std::uint32_t i = 0; i < finishedNow; ++i) blockFinished_->Set();
    }
}

std::uint32_t SoundBlockRing::TakeFinishedBlocks() {
    std::lock_guard lock(lock_);
    return std::exchange(finished_, 0u);
}

// Rounds up: with 8-byte blocks, position 8 gives block 1, but position 10 gives 2 because block 1
// is under way.
std::uint64_t SoundBlockRing::FirstUnstartedBlock() const { return (playPos_ + blockBytes_ - 1) / blockBytes_; }

bool SoundBlockRing::NextWritable(std::uint64_t* block) const {
    const std::uint64_t playing = playPos_ / blockBytes_;
    // The maximum drops numbers whose turn has passed while the writer was late.
    const std::uint64_t candidate = std::max(nextWrite_, FirstUnstartedBlock());
    *block = candidate;
    // At most one turn ahead: the slot of the block being played is never written.
    return candidate <= playing + blockCount_ - 1;
}

bool SoundBlockRing::CanWrite() const {
    std::lock_guard lock(lock_);
    std::uint64_t block = 0;
    return NextWritable(&block);
}

int SoundBlockRing::WriteNextBlock(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != blockBytes_) return -1;
    std::lock_guard lock(lock_);
    std::uint64_t block = 0;
    if (!NextWritable(&block)) return -1;
    const std::size_t slot = static_cast<std::size_t>(block % blockCount_);
    std::memcpy(bytes_.data() + slot * blockBytes_, bytes.data(), blockBytes_);
    slotBlock_[slot] = block;
    nextWrite_ = block + 1;
    return static_cast<int>(slot);
}

std::uint64_t SoundBlockRing::PlayedBytes() const {
    std::lock_guard lock(lock_);
    return playPos_;
}

}  // namespace platform
