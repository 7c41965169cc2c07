/*
 * Keeps a list of damaged block ranges and works out from it what a read returns. ReadableBytes
 * cuts a read short at the first unreadable block, and Apply then rewrites the bytes that were
 * read. Damaged content is computed from block index, seed and byte position, with no state kept
 * between reads. One process-wide seam is shared through a mutex, with an atomic flag in front of
 * it.
 */
#include "RecReadSeam.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "RecBlock.h"

namespace {

constexpr auto kBlock = static_cast<std::int64_t>(REC_BLOCK_SIZE);

std::mutex g_seamMutex;
std::shared_ptr<const RecReadSeam> g_seam;
// Lets a read skip the lock when no seam is installed (always, outside tests).
std::atomic<bool> g_seamInstalled{false};

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Byte `at` (0 .. REC_BLOCK_SIZE - 1) of damaged block `block` as it reads, from what was read.
std::uint8_t DamagedByte(RecReadDamage kind, std::uint32_t seed, std::int64_t block, std::int64_t at,
                         std::uint8_t read) {
    switch (kind) {
    case RecReadDamage::Zeroed: return 0;
    case RecReadDamage::BitFlipped: {
        // The seed fills the upper 32 bits and the block index the lower, so neighbouring blocks
        // and different seeds give different hashes.
        const std::uint64_t h = SplitMix(static_cast<std::uint64_t>(block) ^ (std::uint64_t{seed} << 32));
        // Adding the header size keeps the flip inside the payload, so the block's header reads
        // intact.
        const auto flipped = static_cast<std::int64_t>(REC_HEADER_SIZE + h % REC_PAYLOAD_SIZE);
        return at == flipped ? static_cast<std::uint8_t>(read ^ (1u << ((h >> 20) % 8))) : read;
    }
    case RecReadDamage::RandomBytes: {
        // One hash word covers eight bytes: byte 13 takes bits 40 to 47 of word 1. A read that
        // starts in mid-block therefore sees the same bytes.
        const std::uint64_t word = SplitMix(SplitMix(static_cast<std::uint64_t>(block) ^ (std::uint64_t{seed} << 32)) +
                                            static_cast<std::uint64_t>(at / 8));
        return static_cast<std::uint8_t>(word >> (8 * (at % 8)));
    }
    case RecReadDamage::Unreadable: return read;  // never handed out
    }
    return read;
}

}  // namespace

bool RecReadSeam::Damage(const std::string& path, std::int32_t first, std::int32_t count, RecReadDamage kind,
                         std::uint32_t seed) {
    struct stat st {};
    if (first < 0 || count <= 0 || ::stat(path.c_str(), &st) != 0) return false;
    // Widened before the addition, so a large first plus count cannot overflow 32 bits.
    m_damage.push_back(Range{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), first,
                             static_cast<std::int64_t>(first) + count, kind, seed});
    return true;
}

std::size_t RecReadSeam::ReadableBytes(std::uint64_t device, std::uint64_t inode, std::int64_t offset,
                                       std::size_t bytes) const {
    std::int64_t readable = static_cast<std::int64_t>(bytes);
    const std::int64_t end = offset + readable;
    for (const Range& r : m_damage) {
        if (r.kind != RecReadDamage::Unreadable || r.device != device || r.inode != inode) continue;
        // With a read of blocks 10 to 13 and block 12 unreadable, two blocks remain; a range that
        // began before the read clamps to offset and leaves 0.
        const std::int64_t from = std::max(r.first * kBlock, offset);
        if (from < std::min(r.end * kBlock, end)) readable = std::min(readable, from - offset);
    }
    return static_cast<std::size_t>(std::max<std::int64_t>(readable, 0));
}

void RecReadSeam::Apply(std::uint64_t device, std::uint64_t inode, std::int64_t offset, std::uint8_t* bytes,
                        std::size_t count) const {
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    // Overlapping ranges apply in the order added, each to the previous one's result.
    for (const Range& r : m_damage) {
        if (r.kind == RecReadDamage::Unreadable || r.device != device || r.inode != inode) continue;
        const std::int64_t from = std::max(r.first * kBlock, offset);
        const std::int64_t to = std::min(r.end * kBlock, end);
        for (std::int64_t at = from; at < to; ++at) {
            std::uint8_t& b = bytes[at - offset];
            b = DamagedByte(r.kind, r.seed, at / kBlock, at % kBlock, b);
        }
    }
}

void InstallRecReadSeam(std::shared_ptr<const RecReadSeam> seam) {
    std::lock_guard lock(g_seamMutex);
    g_seamInstalled.store(seam != nullptr);
    g_seam = std::move(seam);
}

std::shared_ptr<const RecReadSeam> CurrentRecReadSeam() {
    if (!g_seamInstalled.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(g_seamMutex);
    // The returned copy shares ownership, so a reader's seam outlives its replacement.
    return g_seam;
}
