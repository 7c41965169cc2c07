#pragma once
// The seam through which tests make a card damaged: chosen blocks of chosen REC files read
// zeroed, with one bit flipped, as random bytes, or not at all (the read fails with EIO, as a
// worn card's bad sector does: the bytes are there, the card cannot give them). Every read of a
// RecFile passes it (ReadBlock, NextBlock, ReadBlocks, read-ahead and the background fetch), so
// the ring's open, the playing reader, the REC copy and the AVI export all meet the same card,
// while the ring on disk stays clean and is written once per test program.
//
// Production code never installs one: with none installed a read costs one atomic load more.
// Test code installs one (InstallRecReadSeam or ScopedRecReadSeam) on any thread before the
// reads it should change; an installed seam is never changed, only replaced, so readers on other
// threads (the reader thread, the background fetch, the export threads) see it whole.
//
// Damage is bound to a file's identity (device and inode, looked at when the damage is added),
// so the path by which a reader reached the file (a link, another case of its name) does not
// matter. Damaged bytes are the same on every read of the block, as a card's would be.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class RecReadDamage : std::uint8_t {
    Zeroed,       // every byte of the block reads 0
    BitFlipped,   // one payload bit reads flipped (the check no longer matches)
    RandomBytes,  // the whole block reads as random bytes (from the block's index and the seed)
    Unreadable,   // the read fails with EIO at the block's first byte
};

class RecReadSeam {
public:
    // Blocks [first, first + count) of the file at path read damaged. False (nothing added)
    // when the file cannot be looked at or the blocks are none.
    bool Damage(const std::string& path, std::int32_t first, std::int32_t count, RecReadDamage kind,
                std::uint32_t seed = 1);
    bool Empty() const { return m_damage.empty(); }

    // For RecFile: of `bytes` bytes at `offset` of file (device, inode), how many lie before the
    // first unreadable block (bytes when none does).
    std::size_t ReadableBytes(std::uint64_t device, std::uint64_t inode, std::int64_t offset, std::size_t bytes) const;
    // For RecFile: changes the `bytes` bytes read at `offset` of file (device, inode) as damaged
    // blocks among them read.
    void Apply(std::uint64_t device, std::uint64_t inode, std::int64_t offset, std::uint8_t* bytes,
               std::size_t count) const;

private:
    struct Range {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t first = 0;
        std::int64_t end = 0;  // one past the last damaged block
        RecReadDamage kind = RecReadDamage::Zeroed;
        std::uint32_t seed = 1;
    };
    std::vector<Range> m_damage;
};

// Installs `seam` for every RecFile of the process (null removes it). Test code only.
void InstallRecReadSeam(std::shared_ptr<const RecReadSeam> seam);
// The installed seam, or null (RecFile's reads ask before each system call).
std::shared_ptr<const RecReadSeam> CurrentRecReadSeam();

// Installs a copy of `seam` for the life of the object and removes it afterwards.
class ScopedRecReadSeam {
public:
    explicit ScopedRecReadSeam(const RecReadSeam& seam) { InstallRecReadSeam(std::make_shared<RecReadSeam>(seam)); }
    ~ScopedRecReadSeam() { InstallRecReadSeam(nullptr); }
    ScopedRecReadSeam(const ScopedRecReadSeam&) = delete;
    ScopedRecReadSeam& operator=(const ScopedRecReadSeam&) = delete;
};
