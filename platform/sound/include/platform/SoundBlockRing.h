#pragma once
// A looping sound buffer of 16-bit mono samples, cut into equal blocks, between a player
// (the sound device, pulling bytes as it plays) and one writer (pushing one block at a time).
//
// Every block the player finishes is counted and announced once; a burst of finished blocks
// that reaches the writer as one wake-up is still counted in full (TakeFinishedBlocks), so no
// notification is merged away and the writer can make up the ones it was late for.
//
// The writer never overtakes the play position: it may fill only blocks the player has not
// started, at most one turn of the buffer ahead. A block is heard only in the turn it was
// written for; when the writer has fallen behind and a block holds nothing new, the player
// repeats the level of the last sample it played (silence, never a stale block played again).
// No Qt in this header.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Event.h"

namespace platform {

class SoundBlockRing {
public:
    // blockBytes must be even and non-zero, blockCount at least 2. blockFinished (may be null)
    // is set once for every block the player finishes. The contents start as silence (zeros),
    // counted as written for the first turn.
    SoundBlockRing(std::size_t blockBytes, std::size_t blockCount, Event* blockFinished);
    SoundBlockRing(const SoundBlockRing&) = delete;
    SoundBlockRing& operator=(const SoundBlockRing&) = delete;

    std::size_t BlockBytes() const { return blockBytes_; }
    std::size_t BlockCount() const { return blockCount_; }

    // Player side: fills out with the next bytes to be heard (out.size() even) and advances the
    // play position.
    void PlayInto(std::span<std::uint8_t> out);

    // Writer side: finished blocks since the last call, each counted once.
    std::uint32_t TakeFinishedBlocks();
    // True when some block may be written now without overtaking the player.
    bool CanWrite() const;
    // Writes bytes (exactly BlockBytes()) into the next block the writer may fill. Returns the
    // block's index, or -1 when no block may be written (or the size is wrong).
    int WriteNextBlock(std::span<const std::uint8_t> bytes);

    // Bytes played since construction.
    std::uint64_t PlayedBytes() const;

private:
    // With the lock held: the first block the player has not started.
    std::uint64_t FirstUnstartedBlock() const;
    // With the lock held: the block the writer would fill next, or the block count of a full
    // turn ahead when none may be written.
    bool NextWritable(std::uint64_t* block) const;

    const std::size_t blockBytes_;
    const std::size_t blockCount_;
    Event* const blockFinished_;

    mutable std::mutex lock_;
    std::vector<std::uint8_t> bytes_;
    // For each slot, the running block number whose sound it holds.
    std::vector<std::uint64_t> slotBlock_;
    std::uint64_t playPos_ = 0;    // bytes played
    std::uint64_t nextWrite_ = 0;  // running number of the next block to write
    std::uint8_t heldSample_[2] = {0, 0};
    std::uint32_t finished_ = 0;
};

}  // namespace platform
