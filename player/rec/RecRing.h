#pragma once
// Finds the ring of REC files a chosen file belongs to and its recorded range, and offers the
// block-level moves every reader of the ring shares. Each user (the playing source, the
// segment index, the time seeker, the export job) holds its own RecRing with its own copy of
// the RecRingInfo and its own open file.
//
// Opening runs on the user-interface thread, so its reads are few and bounded: a ring of many
// members is listed from a few members' first blocks, and the others' first times are read
// only when a user of the ring asks for them (MemberFirstTime, on that user's own copy). Each
// member is looked at once (one open and its fstat, see ForgetListing), however often the
// listing and the range search open it: on a card of hundreds of files those looks cost more
// than the few blocks read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OpenResult.h"
#include "RecBlock.h"
#include "RecFile.h"
#include "RecRingInfo.h"

// How OpenRecRing listed the ring's members.
enum class RecRingListing : std::uint8_t {
    Full,                // every member's first time read, oldest and newest by those times
    Bisected,            // first times read only where the bisections for the blank tail members
                         // and for the oldest member needed them
    FullAfterBisection,  // the bisections met what a clean ring cannot hold (damage, a clock set
                         // back, one time shared where an order was needed): listed in full
};

// How far an open of a ring has got, for a progress display on the thread that opens it. On a
// clean card an open reads a few dozen blocks; a damaged run it meets is read block by block to
// both its ends, which on a worn card of large files may be thousands of reads.
struct RecOpenProgress {
    std::uint64_t blocksRead = 0;  // blocks read since OpenRecRing began
    // Blocks the open expects to read in all, counting the read under way to its end: it grows
    // while damage is met and is never below blocksRead.
    std::uint64_t estimate = 0;
};
// Watches an open: called on the opening thread, between block reads (every OPEN_WATCH_READS
// reads and once more when the open ends); returning false stops the open, which then fails
// with OpenFailure::Stopped and keeps nothing.
using RecOpenWatch = std::function<bool(const RecOpenProgress&)>;

class RecRing {
public:
    // Longest path accepted for a chosen file or a ring member.
    static constexpr std::size_t MAX_PATH_LENGTH = 4095;
    // While the ring is listed, a member's first valid block is looked for among its first
    // MAX_LEADING_DAMAGED_BLOCKS blocks, then in MAX_DAMAGED_MEMBER_PROBES blocks spread over
    // the rest: a damaged member costs at most the sum of the two in reads, whatever its size.
    static constexpr std::int32_t MAX_LEADING_DAMAGED_BLOCKS = 256;
    static constexpr std::int32_t MAX_DAMAGED_MEMBER_PROBES = 64;
    // The range search and the block moves below step over a damaged run the same way: at most
    // MAX_LEADING_DAMAGED_BLOCKS blocks one after the other, then probes spread over the rest of
    // the run and a bisection between the last damaged probe and the first valid one (which
    // pins the run's edge exactly when the run holds no valid block), at most
    // MAX_DAMAGED_MEMBER_PROBES reads for those two. Opening a ring (the listing and the range
    // search together) reads at most about MAX_DAMAGED_MEMBER_READS blocks of a member, whatever
    // its damage: a few dozen more only when that is spent and later steps of the search still
    // meet damage.
    static constexpr std::int32_t MAX_DAMAGED_MEMBER_READS = MAX_LEADING_DAMAGED_BLOCKS + MAX_DAMAGED_MEMBER_PROBES;
    // Blocks the sequential readers (the playing reader, the full scan) fetch per system call.
    static constexpr std::int32_t SEQUENTIAL_READ_BLOCKS = 64;
    // Rings of at most this many members are listed in full: one read per member plus the range
    // search (a few dozen reads) stays well under a hundred reads. Larger rings are listed by
    // bisection over the members' first blocks, about 2 x log2(members) reads, so that opening a
    // card of a thousand files reads hardly more blocks than opening one of ten.
    static constexpr std::int32_t FULL_LISTING_MEMBERS = 32;

    RecRing() = default;
    explicit RecRing(RecRingInfo info) : m_info(std::move(info)) {}

    // Builds the RecRingInfo of the ring the chosen file belongs to. On failure what failed,
    // with the file and block concerned, is in LastFailure(). It may read for long on a damaged
    // card: run it off the user-interface thread, watched (SetOpenWatch).
    bool OpenRecRing(const std::string& chosenPath);
    // Reads between two calls of the open watch.
    static constexpr std::uint64_t OPEN_WATCH_READS = 32;
    // The watch of the following opens (none: an open is neither reported nor stopped). Kept
    // until changed.
    void SetOpenWatch(RecOpenWatch watch) { m_watch = std::move(watch); }

    const RecRingInfo& Info() const { return m_info; }
    // How the last OpenRecRing listed the members.
    RecRingListing Listing() const { return m_listing; }
    // Rings of more members than this are listed by bisection (FULL_LISTING_MEMBERS unless
    // changed). Tests set it to compare the two listings of one ring.
    void SetFullListingLimit(std::int32_t members) { m_fullListingLimit = members; }

    // The time of the first valid block of member index, or none when it holds no recorded
    // block. A member the listing did not read is read now (the listing's bounded search) and
    // its time kept in Info().
    std::optional<std::int32_t> MemberFirstTime(std::int32_t index);
    // Takes over another user's ring (a deep copy); no file is open afterwards.
    void AttachInfo(const RecRingInfo& info);
    // OpenRecRing looks at each member once and keeps what it saw, so that the opens that
    // follow at once (its range search, the source's first reads) do not look again. The caller
    // forgets it when the ring is open; from then on every open looks at its file afresh (a
    // reader keeps a ring for hours). AttachInfo and the next OpenRecRing forget it too.
    void ForgetListing() { m_listedStats.clear(); }

    // Closes the current file and opens the entry at index, or the one a REC_FILE_* code names.
    bool OpenRecFileByIndex(std::int32_t indexOrCode);
    // Moves the file's position to block n.
    bool SeekRecBlock(RecFile& file, std::int32_t n);
    // Bisection for the first blank block of the file (its blank tail); 0 on a failed read.
    std::int32_t FindFirstBlankBlock(RecFile& file);
    // The first valid block of the current file from block n on; its index, or -1. A damaged
    // run is probed, not read through (MAX_DAMAGED_MEMBER_READS).
    std::int32_t FindValidBlockFrom(std::int32_t n, RecBlock& buffer);
    // The nearest valid, not blank block at or before block n; its index, or -1. A damaged run
    // is probed, not read through (MAX_DAMAGED_MEMBER_READS).
    std::int32_t ReadValidRecBlockAtOrBefore(RecFile& file, RecBlock& buffer, std::int32_t n);
    // One counted block read at the file's position.
    bool ReadRecBlock(RecFile& file, RecBlock& buffer);
    // The same without a copy (RecFile::NextBlock): valid until the file's next read or open.
    const RecBlock* NextRecBlock(RecFile& file);
    // Read-ahead of the ring's own file, kept across the files it opens (RecFile::SetReadAhead).
    void SetReadAhead(std::int32_t blocks) { m_file.SetReadAhead(blocks); }
    // Background fetching of the ring's own file (RecFile::SetBackgroundFetch).
    void SetBackgroundFetch(bool on) { m_file.SetBackgroundFetch(on); }

    RecFile& CurrentFile() { return m_file; }
    const RecFile& CurrentFile() const { return m_file; }
    std::int32_t CurrentFileIndex() const { return m_currentFile; }
    std::int32_t CurrentBlock() const { return m_currentBlock; }

    // Blocks read through this ring since it was made or reset: what opening a ring costs, and
    // the first times MemberFirstTime reads.
    // The searches for the range's start and end read a block they have read before from
    // memory, uncounted: on a ring that wrapped inside a file both search the same file and
    // probe the same blocks, which then cost one read each.
    std::uint64_t BlocksRead() const { return m_blocksRead; }
    void ResetBlocksRead() { m_blocksRead = 0; }
    // What the last OpenRecRing met (OpenFailure::None after a success), and the same in one line.
    const OpenResult& LastFailure() const { return m_failure; }
    std::string LastError() const { return m_failure.Text(); }

private:
    // What block 0 of a member says when the ring is listed by bisection.
    enum class FirstBlock : std::uint8_t {
        NotRead,
        Recorded,  // valid: the member's first time is known
        Blank,     // the recorder has not reached the member yet
        Damaged,   // neither, or unreadable: not what a clean ring holds
    };

    // OpenRecRing without its watch.
    bool OpenRing(const std::string& chosenPath);
    // The paths of the ring's members found on the card, in ring order.
    bool FindMembers(const std::string& chosenPath, std::vector<std::string>& members);
    // Reads every member's first time and keeps those with a recorded block; the oldest and the
    // newest of them by those times. False when none has one (none opened: the chosen file is
    // missing; else no recorded block).
    // `seen` holds what an earlier listing saw of the members it opened.
    bool ListFully(const std::string& chosenPath, const std::vector<std::string>& members,
                   const std::vector<std::optional<RecFileStat>>& seen, std::int32_t& oldest, std::int32_t& newest);
    // Lists a clean ring from a few members' first blocks; false (with nothing to report) when
    // what it reads is not what a clean ring holds. What it saw of each member it opened is in
    // `seen` either way.
    bool ListByBisection(const std::vector<std::string>& members, std::vector<std::optional<RecFileStat>>& seen,
                         std::int32_t& oldest, std::int32_t& newest);
    FirstBlock ReadFirstBlock(std::int32_t index);
    // The time of the file's first valid block as listing finds it (bounded), or none.
    std::optional<std::int32_t> FirstValidBlockTime(RecFile& file, RecBlock& block);
    // The nearest block to `from` towards `to` (both included, either direction) that `wanted`
    // accepts, stepping over a damaged run as MAX_DAMAGED_MEMBER_READS says; its index, or -1.
    template <typename Wanted>
    std::int32_t ProbeForBlock(RecFile& file, RecBlock& buffer, std::int32_t from, std::int32_t to, Wanted wanted);
    // Reads a scan of `file` may still spend: the range search's share of the member left over,
    // or a whole share outside the range search.
    std::int32_t ScanReadsLeft(const RecFile& file) const;
    bool FindRange(std::int32_t oldest, std::int32_t newest);
    bool FindRangeStart(std::int32_t oldest, RecPosition& start);
    bool FindRangeEnd(std::int32_t newest, RecPosition& end);
    bool CountTotalBlocks();
    // Keeps what failed, at member fileIndex (and its block) when given; returns false.
    bool Fail(OpenFailure failure, std::string what, std::int32_t fileIndex = -1, std::int32_t block = -1);
    bool Fail(OpenResult failure);

    // Blocks of the ring's own file read by the range searches, by (file index, block).
    static constexpr std::size_t MAX_REMEMBERED_PROBES = 256;
    bool m_rememberProbes = false;
    std::map<std::pair<std::int32_t, std::int64_t>, RecBlock> m_probes;
    // Blocks of each member (by file index) the listing and the range search have read.
    std::map<std::int32_t, std::int32_t> m_searchReads;

    // Called by every block read while OpenRecRing runs: counts it for the watch and asks the
    // watch every OPEN_WATCH_READS reads. True once the open is to stop.
    bool Watch();
    bool Stopped() const { return m_stopped; }
    RecOpenWatch m_watch;
    bool m_opening = false;
    bool m_stopped = false;
    RecOpenProgress m_progress;
    // Blocks the read under way may still take (a damaged run read to its end): the estimate.
    std::uint64_t m_pendingReads = 0;

    RecRingInfo m_info;
    // What the listing saw of each entry of m_info.files, until ForgetListing.
    std::vector<RecFileStat> m_listedStats;
    RecRingListing m_listing = RecRingListing::Full;
    std::int32_t m_fullListingLimit = FULL_LISTING_MEMBERS;
    RecFile m_file;
    std::int32_t m_currentFile = 0;
    std::int32_t m_currentBlock = 0;
    std::uint64_t m_blocksRead = 0;
    OpenResult m_failure;
};
