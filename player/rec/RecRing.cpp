#include "RecRing.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <vector>

#include "RecRingFileName.h"
#include "card/CardFolder.h"

void RecRing::AttachInfo(const RecRingInfo& info) {
    m_file.Close();
    m_info = info;
    m_listedStats.clear();
    m_currentFile = 0;
    m_currentBlock = 0;
}

bool RecRing::Fail(OpenFailure failure, std::string what, std::int32_t fileIndex, std::int32_t block) {
    std::string file;
    if (fileIndex >= 0 && fileIndex < static_cast<std::int32_t>(m_info.files.size()))
        file = m_info.files[static_cast<std::size_t>(fileIndex)].path;
    return Fail(OpenResult{failure, std::move(file), block, std::move(what)});
}

bool RecRing::Fail(OpenResult failure) {
    m_failure = std::move(failure);
    return false;
}

bool RecRing::Watch() {
    ++m_progress.blocksRead;
    if (!m_watch || m_stopped) return m_stopped;
    if (m_progress.blocksRead % OPEN_WATCH_READS == 0) {
        m_progress.estimate = std::max(m_progress.estimate, m_progress.blocksRead + m_pendingReads);
        if (!m_watch(m_progress)) m_stopped = true;
    }
    return m_stopped;
}

bool RecRing::ReadRecBlock(RecFile& file, RecBlock& buffer) {
    // A stopped open reads nothing more: its searches unwind as if every block failed.
    if (m_opening && m_stopped) return false;
    ++m_blocksRead;
    if (m_opening) Watch();
    return file.ReadBlock(buffer);
}

const RecBlock* RecRing::NextRecBlock(RecFile& file) {
    ++m_blocksRead;
    return file.NextBlock();
}

bool RecRing::OpenRecFileByIndex(std::int32_t indexOrCode) {
    const std::int32_t count = m_info.fileCount;
    std::int32_t index = indexOrCode;
    switch (indexOrCode) {
    case REC_FILE_RANGE_START: index = m_info.range.start.file; break;
    case REC_FILE_RANGE_END: index = m_info.range.end.file; break;
    case REC_FILE_NEXT: index = count > 0 ? (m_currentFile + 1 >= count ? 0 : m_currentFile + 1) : -1; break;
    case REC_FILE_PREVIOUS: index = m_currentFile - 1 < 0 ? count - 1 : m_currentFile - 1; break;
    default: break;
    }
    if (index < 0 || index >= count || static_cast<std::size_t>(index) >= m_info.files.size()) return false;
    const std::string& path = m_info.files[static_cast<std::size_t>(index)].path;
    const bool listed = static_cast<std::size_t>(index) < m_listedStats.size();
    // While the ring is being opened the listing's look at the member stands, and the member
    // open now is the one it looked at: it is read again from its start without a new open.
    if (listed && index == m_currentFile && m_file.IsOpen() && m_file.Path() == path) {
        m_currentBlock = 0;
        m_file.Rewind();
        return true;
    }
    m_file.Close();
    m_currentFile = index;
    m_currentBlock = 0;
    if (listed) return m_file.Open(path, m_listedStats[static_cast<std::size_t>(index)]);
    return m_file.Open(path);
}

bool RecRing::SeekRecBlock(RecFile& file, std::int32_t n) {
    if (n < 0) return false;
    const std::int64_t offset = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(REC_BLOCK_SIZE);
    return file.Seek(offset) && file.Position() == offset;
}

std::int32_t RecRing::FindFirstBlankBlock(RecFile& file) {
    std::int32_t lo = 0;
    std::int32_t hi = file.BlockCount() - 1;
    RecBlock block;
    // Each probe lies strictly between lo and hi (or is the single block), so the interval shrinks.
    do {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (!SeekRecBlock(file, mid) || !ReadRecBlock(file, block)) return 0;
        if (IsBlankRecBlock(block))
            hi = mid;
        else
            lo = mid;
    } while (lo + 1 < hi);
    return hi < 0 ? 0 : hi;
}

RecRing::Seen RecRing::Look(std::int32_t n) {
    const std::pair<std::int32_t, std::int32_t> key{m_currentFile, n};
    if (const auto it = m_seen.find(key); it != m_seen.end()) return it->second;
    // The listing read the member from block 0 to its first valid block.
    if (const auto i = static_cast<std::size_t>(m_currentFile);
        i < m_firstBlocks.size() && m_firstBlocks[i] >= n && m_info.files[i].firstTimeState == RecFirstTime::Known)
        return m_firstBlocks[i] == n ? Seen{BlockKind::Valid, m_info.files[i].firstTime} : Seen{};
    Seen seen;
    RecBlock block;
    // A read that fails (an unreadable block) or comes short is a damaged block here: the block
    // is inside the member's listed size, so it is neither blank nor the end of the data.
    if (SeekRecBlock(m_file, n) && ReadRecBlock(m_file, block)) {
        if (IsValidRecBlock(block))
            seen = Seen{BlockKind::Valid, block.Time()};
        else if (IsBlankRecBlock(block))
            seen = Seen{BlockKind::Blank, 0};
    }
    if (!Stopped()) m_seen.emplace(key, seen);
    return seen;
}

template <typename Other>
std::pair<std::int32_t, std::int32_t> RecRing::ReadRunAround(std::int32_t n, std::int32_t lo, std::int32_t hi,
                                                             Other other) {
    std::int32_t below = n - 1;
    m_pendingReads = static_cast<std::uint64_t>(hi - lo);
    while (below > lo && !Stopped() && other(Look(below))) {
        --below;
        --m_pendingReads;
    }
    std::int32_t above = n + 1;
    m_pendingReads = static_cast<std::uint64_t>(hi - above);
    while (above < hi && !Stopped() && other(Look(above))) {
        ++above;
        --m_pendingReads;
    }
    m_pendingReads = 0;
    return {below, above};
}

std::int32_t RecRing::LastValidBlock() {
    const auto damaged = [](const Seen& s) { return s.kind == BlockKind::Damaged; };
    // Valid blocks come before the blank tail: bisection between the last valid block seen (lo)
    // and the first blank one (hi), -1 and the block count standing for "none yet".
    std::int32_t lo = -1;
    std::int32_t hi = m_file.BlockCount();
    while (lo + 1 < hi && !Stopped()) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const Seen seen = Look(mid);
        if (seen.kind == BlockKind::Valid) {
            lo = mid;
            continue;
        }
        if (seen.kind == BlockKind::Blank) {
            hi = mid;
            continue;
        }
        // A damaged run: read to both its ends, then judged by the blocks either side of it.
        const auto [below, above] = ReadRunAround(mid, lo, hi, damaged);
        if (above < hi && Look(above).kind == BlockKind::Valid) {
            lo = above;
        } else if (below > lo && Look(below).kind == BlockKind::Blank) {
            hi = below;
        } else {
            // Valid (or none) before the run, blank (or the file's end) after it.
            lo = below;
            break;
        }
    }
    return lo;
}

std::int32_t RecRing::FindValidBlockFrom(std::int32_t n, RecBlock& buffer) {
    if (n < 0 || !m_file.IsOpen() || static_cast<std::size_t>(m_currentFile) >= m_info.files.size()) return -1;
    const std::int32_t count = m_info.files[static_cast<std::size_t>(m_currentFile)].blockCount;
    // Every block from n up to and including the member's last one, block by block: a failed
    // read is a damaged block and the next one is read; only the file's end stops early.
    if (!SeekRecBlock(m_file, n)) return -1;
    for (std::int32_t i = n; i < count && !Stopped(); ++i) {
        if (ReadRecBlock(m_file, buffer)) {
            if (IsValidRecBlock(buffer)) {
                m_currentBlock = i;
                return i;
            }
        } else if (m_file.LastRead() != RecReadResult::Failed) {
            return -1;
        }
    }
    return -1;
}

std::int32_t RecRing::ReadValidRecBlockAtOrBefore(RecFile& file, RecBlock& buffer, std::int32_t n) {
    // Blocks past the end of the file cannot be read; start at its last one.
    for (n = std::min(n, file.BlockCount() - 1); n >= 0 && !Stopped(); --n) {
        // An unreadable block is stepped over like a damaged one.
        if (SeekRecBlock(file, n) && ReadRecBlock(file, buffer) && buffer.Type() != REC_BLOCK_BLANK &&
            IsValidRecBlock(buffer))
            return n;
    }
    return -1;
}

std::optional<RecRing::FirstValid> RecRing::FirstValidBlock(RecFile& file, RecBlock& block) {
    // The first valid block before the blank tail names the file's first time; a file that
    // reaches its blank tail first holds nothing recorded. A damaged start is read block by block
    // to its end: a failed read is a damaged block, never the end of the file.
    const std::int32_t count = file.BlockCount();
    if (!SeekRecBlock(file, 0)) return std::nullopt;
    const std::int32_t readAhead = file.ReadAhead();
    const auto restore = [&] { file.SetReadAhead(readAhead); };
    for (std::int32_t n = 0; n < count && !Stopped(); ++n) {
        // Past a damaged first block the rest of the run is fetched in stretches.
        if (n == 1) file.SetReadAhead(SEQUENTIAL_READ_BLOCKS);
        m_pendingReads = static_cast<std::uint64_t>(count - n);
        if (!ReadRecBlock(file, block)) {
            if (file.LastRead() == RecReadResult::Failed) continue;
            break;
        }
        if (block.Type() == REC_BLOCK_BLANK) break;
        if (IsValidRecBlock(block)) {
            m_pendingReads = 0;
            restore();
            return FirstValid{n, block.Time()};
        }
    }
    m_pendingReads = 0;
    restore();
    return std::nullopt;
}

bool RecRing::FindMembers(const std::string& chosenPath, std::vector<std::string>& members) {
    const std::size_t slash = chosenPath.rfind('/');
    if (slash == std::string::npos) return Fail({OpenFailure::FileMissing, chosenPath, -1, "no folder in the path"});
    if (chosenPath.size() > MAX_PATH_LENGTH)
        return Fail({OpenFailure::FileMissing, chosenPath.substr(0, 64) + "...", -1, "path too long"});
    const std::string folder = chosenPath.substr(0, slash + 1);
    const std::string fileName = chosenPath.substr(slash + 1);

    if (const auto ring = RecRingFileName::Parse(fileName)) {
        const vistrel::CardFolder names(folder);
        for (std::int32_t k = 1; k <= ring->count; ++k)
            if (auto found = names.FindFile(ring->Member(k))) members.push_back(*found);
    } else {
        members.push_back(chosenPath);
    }
    return true;
}

bool RecRing::ListFully(const std::string& chosenPath, const std::vector<std::string>& members,
                        const std::vector<std::optional<RecFileStat>>& seen, std::int32_t& oldest,
                        std::int32_t& newest) {
    RecBlock block;
    bool anyOpened = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& path = members[i];
        RecFile file;
        if (!(i < seen.size() && seen[i] ? file.Open(path, *seen[i]) : file.Open(path))) continue;
        anyOpened = true;
        if (const auto first = FirstValidBlock(file, block)) {
            m_info.files.push_back(RecFileEntry{path, first->time, file.BlockCount()});
            m_listedStats.push_back(file.Stat());
            m_firstBlocks.push_back(first->block);
        }
    }
    m_info.fileCount = static_cast<std::int32_t>(m_info.files.size());
    if (m_info.fileCount == 0) {
        if (!anyOpened) return Fail({OpenFailure::FileMissing, chosenPath, -1, "no file of the ring can be opened"});
        return Fail({OpenFailure::NoRecordedBlock, chosenPath, -1, "no REC file with a recorded block"});
    }

    // The first of equal times wins, for the oldest as for the newest.
    const auto& files = m_info.files;
    oldest = 0;
    newest = 0;
    for (std::int32_t i = 1; i < m_info.fileCount; ++i) {
        const std::int32_t t = files[static_cast<std::size_t>(i)].firstTime;
        if (t < files[static_cast<std::size_t>(oldest)].firstTime) oldest = i;
        if (t > files[static_cast<std::size_t>(newest)].firstTime) newest = i;
    }
    return true;
}

RecRing::FirstBlock RecRing::ReadFirstBlock(std::int32_t index) {
    RecFileEntry& entry = m_info.files[static_cast<std::size_t>(index)];
    RecFile file;
    RecBlock block;
    if (!file.Open(entry.path, m_listedStats[static_cast<std::size_t>(index)]) || !ReadRecBlock(file, block))
        return FirstBlock::Damaged;
    // The same reading of block 0 as FirstValidBlock's: a blank type ends the search there.
    if (block.Type() == REC_BLOCK_BLANK) return IsBlankRecBlock(block) ? FirstBlock::Blank : FirstBlock::Damaged;
    if (!IsValidRecBlock(block)) return FirstBlock::Damaged;
    m_firstBlocks[static_cast<std::size_t>(index)] = 0;
    entry.firstTime = block.Time();
    entry.firstTimeState = RecFirstTime::Known;
    return FirstBlock::Recorded;
}

bool RecRing::ListByBisection(const std::vector<std::string>& members, std::vector<std::optional<RecFileStat>>& seen,
                              std::int32_t& oldest, std::int32_t& newest) {
    // Opening a member and taking its size read no block. A member without a whole block holds
    // nothing, as in the full listing.
    for (std::size_t i = 0; i < members.size(); ++i) {
        RecFile file;
        if (!file.Open(members[i])) continue;
        seen[i] = file.Stat();
        if (file.BlockCount() < 1) continue;
        m_info.files.push_back(RecFileEntry{members[i], 0, file.BlockCount(), RecFirstTime::NotRead});
        m_listedStats.push_back(file.Stat());
        m_firstBlocks.push_back(-1);
    }
    const auto count = static_cast<std::int32_t>(m_info.files.size());
    if (count == 0) return false;

    // A clean ring, in ring order: members whose block 0 is valid, their times rising and turned
    // round once where the recorder wrapped (the oldest member follows the newest), then on a
    // card still in its first pass members whose block 0 is blank. Every read is checked
    // against that; anything else is left to the full listing.
    std::vector<FirstBlock> first(static_cast<std::size_t>(count), FirstBlock::NotRead);
    const auto probe = [&](std::int32_t i) {
        FirstBlock& f = first[static_cast<std::size_t>(i)];
        if (f == FirstBlock::NotRead) f = ReadFirstBlock(i);
        return f;
    };
    const auto time = [&](std::int32_t i) { return m_info.files[static_cast<std::size_t>(i)].firstTime; };

    // The last member the recorder has reached: bisection for the first blank member.
    if (probe(0) != FirstBlock::Recorded) return false;
    std::int32_t last = count - 1;
    const FirstBlock tail = probe(last);
    if (tail == FirstBlock::Damaged) return false;
    if (tail == FirstBlock::Blank) {
        std::int32_t lo = 0, hi = last;  // lo recorded, hi blank
        while (lo + 1 < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            const FirstBlock f = probe(mid);
            if (f == FirstBlock::Recorded)
                lo = mid;
            else if (f == FirstBlock::Blank)
                hi = mid;
            else
                return false;
        }
        last = lo;
    }

    // The oldest member: where the times turn round. The newest is the member before it, or the
    // last recorded one when they do not turn. With the same time at both ends (small files that
    // start in one second where the recorder wrapped) only times other than that one tell on
    // which side of the turn a member lies.
    std::int32_t o = 0;
    std::int32_t newestRunEnd = last;
    if (last > 0 && time(0) >= time(last)) {
        std::int32_t lo = 0, hi = last;  // lo holds new data (from time(0) on), hi old data (up to time(last))
        while (lo + 1 < hi) {
            const std::int32_t mid = lo + (hi - lo) / 2;
            if (probe(mid) != FirstBlock::Recorded) return false;
            const std::int32_t t = time(mid);
            if (t >= time(lo) && t > time(hi))
                lo = mid;
            else if (t <= time(hi) && t < time(lo))
                hi = mid;
            else
                return false;  // between the two, or equal to both: no single turn to be seen
        }
        o = hi;
        newestRunEnd = lo;
    }
    // Several members may start in the newest second (small files); as in the full listing the
    // first of them is the newest. A look at the member before comes first: it is usually older.
    std::int32_t n = newestRunEnd;
    {
        const std::int32_t newestTime = time(newestRunEnd);
        std::int32_t lo = -1, hi = newestRunEnd;  // up to lo older, from hi on newestTime
        for (bool firstRound = true; lo + 1 < hi; firstRound = false) {
            const std::int32_t mid = firstRound ? hi - 1 : lo + (hi - lo) / 2;
            if (probe(mid) != FirstBlock::Recorded) return false;
            if (time(mid) < newestTime)
                lo = mid;
            else if (time(mid) == newestTime)
                hi = mid;
            else
                return false;
        }
        n = hi;
    }

    // Every time read, taken in ring order from the oldest member on, rises or stays; the
    // oldest is strictly older than the member before it and than the first member (so that
    // it is the first member of the oldest time, as in the full listing).
    std::optional<std::int32_t> previous;
    for (std::int32_t k = 0; k <= last; ++k) {
        const std::int32_t i = (o + k) % (last + 1);
        const FirstBlock f = first[static_cast<std::size_t>(i)];
        if (f == FirstBlock::NotRead) continue;
        if (f != FirstBlock::Recorded || (previous && time(i) < *previous)) return false;
        previous = time(i);
    }
    if (o > 0 && !(time(o - 1) > time(o) && time(0) > time(o))) return false;

    // The blank members hold nothing recorded: they are left out, as in the full listing.
    m_info.files.resize(static_cast<std::size_t>(last) + 1);
    m_listedStats.resize(m_info.files.size());
    m_firstBlocks.resize(m_info.files.size());
    m_info.fileCount = last + 1;
    oldest = o;
    newest = n;
    return true;
}

std::optional<std::int32_t> RecRing::MemberFirstTime(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_info.files.size()) return std::nullopt;
    RecFileEntry& entry = m_info.files[static_cast<std::size_t>(index)];
    switch (entry.firstTimeState) {
    case RecFirstTime::Known: return entry.firstTime;
    case RecFirstTime::NoRecordedBlock: return std::nullopt;
    case RecFirstTime::NotRead: break;
    }
    RecFile file;
    // A member that cannot be opened now may be back later: nothing is kept.
    if (!file.Open(entry.path)) return std::nullopt;
    RecBlock block;
    const std::optional<FirstValid> first = FirstValidBlock(file, block);
    entry.firstTime = first ? first->time : 0;
    entry.firstTimeState = first ? RecFirstTime::Known : RecFirstTime::NoRecordedBlock;
    if (static_cast<std::size_t>(index) < m_firstBlocks.size() && first)
        m_firstBlocks[static_cast<std::size_t>(index)] = first->block;
    if (!first) return std::nullopt;
    return first->time;
}

std::optional<RecRing::FirstValid> RecRing::MemberFirstValid(std::int32_t index) {
    const auto i = static_cast<std::size_t>(index);
    if (i < m_firstBlocks.size() && m_firstBlocks[i] >= 0 && m_info.files[i].firstTimeState == RecFirstTime::Known)
        return FirstValid{m_firstBlocks[i], m_info.files[i].firstTime};
    if (!OpenRecFileByIndex(index)) return std::nullopt;
    RecBlock block;
    const std::optional<FirstValid> first = FirstValidBlock(m_file, block);
    if (first && i < m_firstBlocks.size()) {
        m_firstBlocks[i] = first->block;
        m_info.files[i].firstTime = first->time;
        m_info.files[i].firstTimeState = RecFirstTime::Known;
    }
    return first;
}

std::optional<RecPosition> RecRing::MemberLastValid(std::int32_t index) {
    if (!OpenRecFileByIndex(index)) return std::nullopt;
    const std::int32_t last = LastValidBlock();
    if (last < 0) return std::nullopt;
    return RecPosition{REC_POSITION_END, index, last, Look(last).time};
}

bool RecRing::FindRange(std::int32_t oldest) {
    // The range a read of every block gives: the valid blocks in ring order turn round once,
    // where the newest meets the oldest. The oldest member (by first time) begins the old data,
    // unless the member before it holds older data still, behind the newest that overwrote its
    // beginning. Damage never hides the turn: a probe that lands on a damaged or unreadable
    // block reads the damaged run to both its ends, and the ends of a member are its first and
    // last valid blocks, not its first and last blocks.
    m_seen.clear();
    const std::int32_t count = m_info.fileCount;
    const std::int32_t prev = oldest == 0 ? count - 1 : oldest - 1;
    const auto first = MemberFirstValid(oldest);
    if (!first) return Fail(OpenFailure::DamagedRange, "no valid block", oldest);
    RecPosition start{REC_POSITION_START, oldest, first->block, first->time};
    const auto prevLast = MemberLastValid(prev);
    if (!prevLast) return Fail(OpenFailure::DamagedRange, "no valid block before the blank tail", prev);
    std::optional<RecPosition> end;

    if (prevLast->time > first->time) {
        // The member before ends with newer data: the ring turns at the border between them.
        end = prevLast;
    } else {
        const auto prevFirst = MemberFirstValid(prev);
        if (!prevFirst) return Fail(OpenFailure::DamagedRange, "no valid block", prev);
        if (!OpenRecFileByIndex(prev)) return Fail(OpenFailure::FileMissing, "cannot open", prev);
        const std::int32_t oldTime = prevLast->time;
        // The first new blocks may share their second with the last old one: the first valid
        // block of another time tells the new data.
        FirstValid newer = *prevFirst;
        for (std::int32_t n = newer.block + 1; newer.time == oldTime && n < prevLast->block && !Stopped(); ++n)
            if (const Seen seen = Look(n); seen.kind == BlockKind::Valid) newer = FirstValid{n, seen.time};
        if (newer.time == oldTime || newer.block >= prevLast->block) {
            // One time throughout: nothing was overwritten that could be told apart, so the
            // member's data is taken to start at its first valid block.
            start = RecPosition{REC_POSITION_START, prev, prevFirst->block, prevFirst->time};
        } else if (newer.time < oldTime) {
            // Older than the member's last block: the member was not overwritten inside.
            start = RecPosition{REC_POSITION_START, prev, newer.block, newer.time};
        } else {
            // New data (from lo on) meets old data (up to hi) inside prev. Every round moves
            // one bound strictly inwards, so the search ends whatever the times are.
            std::int32_t lo = newer.block;
            std::int32_t hi = prevLast->block;
            const auto notValid = [](const Seen& s) { return s.kind != BlockKind::Valid; };
            const auto isNew = [&](std::int32_t n) { return Look(n).time > oldTime; };
            while (lo + 1 < hi && !Stopped()) {
                const std::int32_t mid = lo + (hi - lo) / 2;
                if (Look(mid).kind == BlockKind::Valid) {
                    (isNew(mid) ? lo : hi) = mid;
                    continue;
                }
                const auto [below, above] = ReadRunAround(mid, lo, hi, notValid);
                if (above < hi && isNew(above)) {
                    lo = above;
                } else if (below > lo && !isNew(below)) {
                    hi = below;
                } else {
                    // New data before the run, old data after it: the turn is the run.
                    lo = below;
                    hi = above;
                    break;
                }
            }
            start = RecPosition{REC_POSITION_START, prev, hi, Look(hi).time};
            end = RecPosition{REC_POSITION_END, prev, lo, Look(lo).time};
        }
    }
    if (!end) {
        // The range starts at the first valid block of its member: it ends at the last valid
        // block of the member before (the same member in a ring of one).
        const std::int32_t before = start.file == 0 ? count - 1 : start.file - 1;
        end = MemberLastValid(before);
        if (!end) return Fail(OpenFailure::DamagedRange, "no valid block before the blank tail", before);
    }
    m_seen.clear();
    if (Stopped()) return false;
    end->kind = REC_POSITION_END;
    m_info.range = RecRange{start, *end};
    return CountTotalBlocks();
}

bool RecRing::CountTotalBlocks() {
    const RecPosition& s = m_info.range.start;
    const RecPosition& e = m_info.range.end;
    const auto blocks = [&](std::int32_t i) -> std::int64_t {
        return m_info.files[static_cast<std::size_t>(i)].blockCount;
    };
    std::int64_t total = 0;
    if (s.file == e.file) {
        if (s.block == e.block)
            return Fail(OpenFailure::DamagedRange, "the recorded range is a single block", s.file, s.block);
        if (s.block < e.block) {
            total = static_cast<std::int64_t>(e.block) - s.block + 1;
        } else {
            total = blocks(s.file) - s.block + e.block + 1;
            for (std::int32_t i = 0; i < m_info.fileCount; ++i)
                if (i != s.file) total += blocks(i);
        }
    } else {
        total = blocks(s.file) - s.block + e.block + 1;
        for (std::int32_t i = (s.file + 1) % m_info.fileCount; i != e.file; i = (i + 1) % m_info.fileCount)
            total += blocks(i);
    }
    if (total <= 0 || total > std::numeric_limits<std::int32_t>::max())
        return Fail(OpenFailure::DamagedRange,
                    "the recorded range cannot be counted: " + std::to_string(total) + " blocks");
    m_info.totalBlocks = static_cast<std::int32_t>(total);
    return true;
}

bool RecRing::OpenRecRing(const std::string& chosenPath) {
    m_opening = true;
    m_stopped = false;
    m_progress = {};
    m_pendingReads = 0;
    // A damaged run read forward to its end is fetched in stretches; probes still read one
    // block each (only reads that follow on from the last fetch ahead).
    const std::int32_t readAhead = m_file.ReadAhead();
    m_file.SetReadAhead(SEQUENTIAL_READ_BLOCKS);
    bool opened = OpenRing(chosenPath);
    m_file.SetReadAhead(readAhead);
    m_opening = false;
    if (m_stopped) {
        m_file.Close();
        m_info = RecRingInfo{};
        m_listedStats.clear();
        opened = Fail({OpenFailure::Stopped, chosenPath, -1, "the open was stopped"});
    }
    if (m_watch) {
        m_progress.estimate = m_progress.blocksRead;
        m_watch(m_progress);
    }
    return opened;
}

bool RecRing::OpenRing(const std::string& chosenPath) {
    const auto reset = [this] {
        m_file.Close();
        m_info = RecRingInfo{};
        m_listedStats.clear();
        m_firstBlocks.clear();
        m_seen.clear();
        m_currentFile = 0;
        m_currentBlock = 0;
        m_failure = {};
    };
    reset();
    m_listing = RecRingListing::Full;
    std::vector<std::string> members;
    if (!FindMembers(chosenPath, members)) return false;

    // What the listing saw of each member it opened: a full listing after a failed bisection
    // opens them again without a second look.
    std::vector<std::optional<RecFileStat>> seen(members.size());
    std::int32_t oldest = 0, newest = 0;
    if (static_cast<std::int64_t>(members.size()) > m_fullListingLimit) {
        if (ListByBisection(members, seen, oldest, newest) && FindRange(oldest)) {
            m_listing = RecRingListing::Bisected;
            return true;
        }
        // Not a clean ring: listed again from scratch the full way, which finds what it can in
        // damaged members and orders members by time whatever their places.
        reset();
        m_listing = RecRingListing::FullAfterBisection;
    }
    if (!ListFully(chosenPath, members, seen, oldest, newest)) return false;
    return FindRange(oldest);
}
