#pragma once
// Finds the ring of REC files a chosen file belongs to and its recorded range, and offers the
// block-level moves every reader of the ring shares. Each user (the playing source, the
// segment index, the time seeker, the export job) holds its own RecRing with its own copy of
// the RecRingInfo and its own open file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "RecBlock.h"
#include "RecFile.h"
#include "RecRingInfo.h"

class RecRing {
public:
    // Longest path accepted for a chosen file or a ring member.
    static constexpr std::size_t MAX_PATH_LENGTH = 4095;
    // While the ring is listed, a member's first valid block is looked for among its first
    // MAX_LEADING_DAMAGED_BLOCKS blocks, then in MAX_DAMAGED_MEMBER_PROBES blocks spread over
    // the rest: a damaged member costs at most the sum of the two in reads, whatever its size.
    static constexpr std::int32_t MAX_LEADING_DAMAGED_BLOCKS = 256;
    static constexpr std::int32_t MAX_DAMAGED_MEMBER_PROBES = 64;
    // Blocks the sequential readers (the playing reader, the full scan) fetch per system call.
    static constexpr std::int32_t SEQUENTIAL_READ_BLOCKS = 64;

    RecRing() = default;
    explicit RecRing(RecRingInfo info) : m_info(std::move(info)) {}

    // Builds the RecRingInfo of the ring the chosen file belongs to. On failure the reason,
    // with the file and block concerned, is in LastError().
    bool OpenRecRing(const std::string& chosenPath);

    const RecRingInfo& Info() const { return m_info; }
    // Takes over another user's ring (a deep copy); no file is open afterwards.
    void AttachInfo(const RecRingInfo& info);

    // Closes the current file and opens the entry at index, or the one a REC_FILE_* code names.
    bool OpenRecFileByIndex(std::int32_t indexOrCode);
    // Moves the file's position to block n.
    bool SeekRecBlock(RecFile& file, std::int32_t n);
    // Bisection for the first blank block of the file (its blank tail); 0 on a failed read.
    std::int32_t FindFirstBlankBlock(RecFile& file);
    // Reads blocks n, n + 1, ... of the current file until one is valid; its index, or -1.
    std::int32_t FindValidBlockFrom(std::int32_t n, RecBlock& buffer);
    // Reads block n and steps back until a valid, not blank block; its index, or -1.
    std::int32_t ReadValidRecBlockAtOrBefore(RecFile& file, RecBlock& buffer, std::int32_t n);
    // One counted block read at the file's position.
    bool ReadRecBlock(RecFile& file, RecBlock& buffer);
    // The same without a copy (RecFile::NextBlock): valid until the file's next read or open.
    const RecBlock* NextRecBlock(RecFile& file);
    // Read-ahead of the ring's own file, kept across the files it opens (RecFile::SetReadAhead).
    void SetReadAhead(std::int32_t blocks) { m_file.SetReadAhead(blocks); }

    RecFile& CurrentFile() { return m_file; }
    const RecFile& CurrentFile() const { return m_file; }
    std::int32_t CurrentFileIndex() const { return m_currentFile; }
    std::int32_t CurrentBlock() const { return m_currentBlock; }

    // Blocks read through this ring since it was made or reset: what opening a ring costs.
    // The searches for the range's start and end read a block they have read before from
    // memory, uncounted: on a ring that wrapped inside a file both search the same file and
    // probe the same blocks, which then cost one read each.
    std::uint64_t BlocksRead() const { return m_blocksRead; }
    void ResetBlocksRead() { m_blocksRead = 0; }
    const std::string& LastError() const { return m_lastError; }

private:
    bool ListMembers(const std::string& chosenPath);
    // The time of the file's first valid block as listing finds it (bounded), or none.
    std::optional<std::int32_t> FirstValidBlockTime(RecFile& file, RecBlock& block);
    bool FindRangeStart(RecPosition& start);
    bool FindRangeEnd(RecPosition& end);
    bool CountTotalBlocks();
    bool Fail(std::string what);
    std::string Where(std::int32_t fileIndex, std::int32_t block = -1) const;

    // Blocks of the ring's own file read by the range searches, by (file index, block).
    static constexpr std::size_t MAX_REMEMBERED_PROBES = 256;
    bool m_rememberProbes = false;
    std::map<std::pair<std::int32_t, std::int64_t>, RecBlock> m_probes;

    RecRingInfo m_info;
    RecFile m_file;
    std::int32_t m_currentFile = 0;
    std::int32_t m_currentBlock = 0;
    std::uint64_t m_blocksRead = 0;
    std::string m_lastError;
};
