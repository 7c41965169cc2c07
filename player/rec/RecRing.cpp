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
    const bool remembered = m_rememberProbes && &file == &m_file && file.IsOpen() &&
                            file.Position() % static_cast<std::int64_t>(REC_BLOCK_SIZE) == 0;
    const std::pair<std::int32_t, std::int64_t> key{m_currentFile,
                                                    file.Position() / static_cast<std::int64_t>(REC_BLOCK_SIZE)};
    if (remembered) {
        if (const auto it = m_probes.find(key); it != m_probes.end()) {
            buffer = it->second;
            file.Seek(file.Position() + static_cast<std::int64_t>(REC_BLOCK_SIZE));
            return true;
        }
    }
    ++m_blocksRead;
    if (m_opening) Watch();
    if (remembered) ++m_searchReads[m_currentFile];
    const bool read = file.ReadBlock(buffer);
    if (read && remembered && m_probes.size() < MAX_REMEMBERED_PROBES) m_probes.emplace(key, buffer);
    return read;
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

std::int32_t RecRing::ScanReadsLeft(const RecFile& file) const {
    if (!m_rememberProbes || &file != &m_file) return MAX_DAMAGED_MEMBER_READS;
    const auto it = m_searchReads.find(m_currentFile);
    const std::int32_t used = it == m_searchReads.end() ? 0 : it->second;
    // Kept back for the bisection steps that may follow in the member (two per halving).
    const auto reserve = static_cast<std::int32_t>(
        2 * std::bit_width(static_cast<std::uint32_t>(std::max(file.BlockCount(), std::int32_t{1}))));
    return std::max(0, MAX_DAMAGED_MEMBER_READS - used - reserve);
}

template <typename Wanted>
std::int32_t RecRing::ProbeForBlock(RecFile& file, RecBlock& buffer, std::int32_t from, std::int32_t to,
                                    Wanted wanted) {
    // When the range search has spent its share of the member, a scan still reads this many
    // probes, so that a damaged run met by a later bisection step is stepped over, not taken
    // for the end of the data.
    constexpr std::int32_t MIN_PROBES = 8;
    const std::int64_t step = to >= from ? 1 : -1;
    const std::int64_t count = (static_cast<std::int64_t>(to) - from) * step + 1;
    enum class Seen : std::uint8_t { Hit, Other, End };
    // Block `from` + distance d in the scan's direction. Going forward a failed read is the end
    // of the file; going back it is a block like a damaged one.
    const auto look = [&](std::int64_t d, RecBlock& block) {
        if (!SeekRecBlock(file, static_cast<std::int32_t>(from + step * d))) return Seen::End;
        if (!ReadRecBlock(file, block)) return step > 0 ? Seen::End : Seen::Other;
        return wanted(block) ? Seen::Hit : Seen::Other;
    };
    const auto index = [&](std::int64_t d) { return static_cast<std::int32_t>(from + step * d); };

    // Short damage is stepped over block by block.
    const std::int64_t lead = std::min<std::int64_t>(
        {count, MAX_LEADING_DAMAGED_BLOCKS, std::max<std::int64_t>(1, ScanReadsLeft(file) - MIN_PROBES)});
    for (std::int64_t d = 0; d < lead; ++d) {
        const Seen seen = look(d, buffer);
        if (seen == Seen::Hit) return index(d);
        if (seen == Seen::End) return -1;
    }
    if (lead >= count) return -1;

    // A long damaged run: probes spread over the rest of the scan, the last one at `to`, then a
    // bisection between the last probe that was not wanted and the first that was. The probes
    // and the bisection share one budget; fewer probes when a bisection over wider gaps needs
    // more of it.
    const std::int64_t rest = count - lead;
    const auto bisectionReads = [&](std::int64_t p) {
        return static_cast<std::int64_t>(std::bit_width(static_cast<std::uint64_t>((rest + p - 1) / p - 1)));
    };
    const std::int64_t budget =
        std::min<std::int64_t>(MAX_DAMAGED_MEMBER_PROBES,
                               std::max<std::int64_t>(ScanReadsLeft(file), MIN_PROBES + bisectionReads(MIN_PROBES)));
    std::int64_t probes = std::min<std::int64_t>(MAX_DAMAGED_MEMBER_PROBES, rest);
    while (probes > MIN_PROBES && probes + bisectionReads(probes) > budget) --probes;
    std::int64_t other = lead - 1;  // the farthest block looked at that was not wanted
    RecBlock block;
    for (std::int64_t k = 1; k <= probes; ++k) {
        const std::int64_t d = lead - 1 + rest * k / probes;
        if (d <= other) continue;
        if (look(d, block) != Seen::Hit) {
            other = d;
            continue;
        }
        std::int64_t hit = d;
        buffer = block;
        while (hit - other > 1) {
            const std::int64_t mid = other + (hit - other) / 2;
            if (look(mid, block) == Seen::Hit) {
                hit = mid;
                buffer = block;
            } else {
                other = mid;
            }
        }
        return index(hit);
    }
    return -1;
}

std::int32_t RecRing::FindValidBlockFrom(std::int32_t n, RecBlock& buffer) {
    if (n < 0 || !m_file.IsOpen() || static_cast<std::size_t>(m_currentFile) >= m_info.files.size()) return -1;
    const std::int32_t last = m_info.files[static_cast<std::size_t>(m_currentFile)].blockCount - 1;
    // Ends at the file's last listed block or at the end of the file, whichever comes first.
    const std::int32_t found =
        ProbeForBlock(m_file, buffer, n, std::max(n, last), [](const RecBlock& b) { return IsValidRecBlock(b); });
    if (found >= 0) m_currentBlock = found;
    return found;
}

std::int32_t RecRing::ReadValidRecBlockAtOrBefore(RecFile& file, RecBlock& buffer, std::int32_t n) {
    // Blocks past the end of the file cannot be read; start at its last one.
    n = std::min(n, file.BlockCount() - 1);
    if (n < 0) return -1;
    return ProbeForBlock(file, buffer, n, 0,
                         [](const RecBlock& b) { return b.Type() != REC_BLOCK_BLANK && IsValidRecBlock(b); });
}

std::optional<std::int32_t> RecRing::FirstValidBlockTime(RecFile& file, RecBlock& block) {
    // The first valid block before the blank tail names the file's first time; a file that
    // reaches its blank tail first holds nothing recorded.
    std::int32_t read = 0;
    for (; read < MAX_LEADING_DAMAGED_BLOCKS && ReadRecBlock(file, block) && block.Type() != REC_BLOCK_BLANK; ++read)
        if (IsValidRecBlock(block)) return block.Time();
    if (read < MAX_LEADING_DAMAGED_BLOCKS) return std::nullopt;
    // A long damaged stretch at the start: listing runs on the user-interface thread and does
    // not read it to its end. Blocks spread over the rest of the file are probed; the first
    // valid one names the file's time, and a file without one is left out.
    const std::int64_t rest = static_cast<std::int64_t>(file.BlockCount()) - MAX_LEADING_DAMAGED_BLOCKS;
    for (std::int32_t k = 0; k < MAX_DAMAGED_MEMBER_PROBES && rest > 0; ++k) {
        const auto n = static_cast<std::int32_t>(MAX_LEADING_DAMAGED_BLOCKS + rest * k / MAX_DAMAGED_MEMBER_PROBES);
        if (!SeekRecBlock(file, n) || !ReadRecBlock(file, block)) return std::nullopt;
        if (block.Type() == REC_BLOCK_BLANK) return std::nullopt;
        if (IsValidRecBlock(block)) return block.Time();
    }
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
        const CardFolder names(folder);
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
        const std::uint64_t before = m_blocksRead;
        if (const auto first = FirstValidBlockTime(file, block)) {
            // What the listing read of the member counts against what the range search may read.
            m_searchReads[static_cast<std::int32_t>(m_info.files.size())] =
                static_cast<std::int32_t>(m_blocksRead - before);
            m_info.files.push_back(RecFileEntry{path, *first, file.BlockCount()});
            m_listedStats.push_back(file.Stat());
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
    // The same reading of block 0 as FirstValidBlockTime's: a blank type ends the search there.
    if (block.Type() == REC_BLOCK_BLANK) return IsBlankRecBlock(block) ? FirstBlock::Blank : FirstBlock::Damaged;
    if (!IsValidRecBlock(block)) return FirstBlock::Damaged;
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
    const std::optional<std::int32_t> first = FirstValidBlockTime(file, block);
    entry.firstTime = first.value_or(0);
    entry.firstTimeState = first ? RecFirstTime::Known : RecFirstTime::NoRecordedBlock;
    return first;
}

bool RecRing::FindRangeStart(std::int32_t oldest, RecPosition& start) {
    const auto& files = m_info.files;
    const std::int32_t count = m_info.fileCount;
    const std::int32_t oldestTime = files[static_cast<std::size_t>(oldest)].firstTime;
    const std::int32_t prev = oldest == 0 ? count - 1 : oldest - 1;
    start = RecPosition{REC_POSITION_START, oldest, 0, oldestTime};

    if (!OpenRecFileByIndex(prev)) return Fail(OpenFailure::FileMissing, "cannot open", prev);
    const std::int32_t prevBlocks = files[static_cast<std::size_t>(prev)].blockCount;
    RecBlock block;
    // When the file before the oldest one ends blank or with newer data, the ring wrapped at
    // the border between them and the oldest data starts at block 0 of the oldest file.
    if (!SeekRecBlock(m_file, prevBlocks - 1) || !ReadRecBlock(m_file, block) || IsBlankRecBlock(block) ||
        (IsValidRecBlock(block) && block.Time() > oldestTime))
        return true;

    // The oldest data lies inside prev, behind the newest data that overwrote its beginning.
    std::int32_t hi = ReadValidRecBlockAtOrBefore(m_file, block, FindFirstBlankBlock(m_file));
    if (hi < 0) return Fail(OpenFailure::DamagedRange, "no valid block before the blank tail", prev);
    std::int32_t hiTime = block.Time();

    std::int32_t lo = FindValidBlockFrom(0, block);
    if (lo < 0) return Fail(OpenFailure::DamagedRange, "no valid block", prev);
    const std::int32_t firstValid = lo;
    const std::int32_t firstTime = block.Time();
    std::int32_t loTime = firstTime;
    while (loTime == hiTime && lo + 1 < hi) {
        lo = FindValidBlockFrom(lo + 1, block);
        if (lo < 0) return Fail(OpenFailure::DamagedRange, "no valid block after a repeated time", prev);
        loTime = block.Time();
    }
    if (lo >= hi || loTime == hiTime) {
        // Every block up to the last one carries one and the same time: nothing was overwritten
        // that could be told apart, so the file's data starts at its first valid block.
        start = RecPosition{REC_POSITION_START, prev, firstValid, firstTime};
        return true;
    }
    if (loTime < hiTime) {
        start = RecPosition{REC_POSITION_START, prev, lo, loTime};
        return true;
    }
    // lo holds new data (later than hiTime), hi old data. Every round moves one bound strictly
    // inwards, so the search ends whatever the times are.
    while (lo + 1 < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const std::int32_t d = FindValidBlockFrom(mid, block);
        if (d < 0) return Fail(OpenFailure::DamagedRange, "no valid block from here on", prev, mid);
        if (d >= hi) break;
        const std::int32_t t = block.Time();
        if (t >= loTime) {
            lo = d;
            loTime = t;
        } else if (t <= hiTime) {
            hi = d;
            hiTime = t;
        } else {
            // Between the two bounds: the recorder's clock was set back while it wrote the new
            // data. Count the block with the new data.
            lo = d;
            loTime = t;
        }
    }
    if (loTime <= hiTime)
        start = RecPosition{REC_POSITION_START, prev, lo, loTime};
    else
        start = RecPosition{REC_POSITION_START, prev, hi, hiTime};
    return true;
}

bool RecRing::FindRangeEnd(std::int32_t newest, RecPosition& end) {
    if (!OpenRecFileByIndex(newest)) return Fail(OpenFailure::FileMissing, "cannot open", newest);

    RecBlock block;
    std::int32_t hi = ReadValidRecBlockAtOrBefore(m_file, block, FindFirstBlankBlock(m_file));
    if (hi < 0) return Fail(OpenFailure::DamagedRange, "no valid block before the blank tail", newest);
    std::int32_t hiTime = block.Time();

    std::int32_t w = FindValidBlockFrom(0, block);
    if (w < 0) return Fail(OpenFailure::DamagedRange, "no valid block", newest);
    std::optional<RecPosition> previous;
    for (;;) {
        const std::int32_t t = block.Time();
        if (t == hiTime) {
            previous = RecPosition{REC_POSITION_END, newest, w, t};
            // Reaching the last valid block with the same time: the data ends there.
            if (w >= hi) {
                end = RecPosition{REC_POSITION_END, newest, hi, hiTime};
                return true;
            }
            w = FindValidBlockFrom(w + 1, block);
            if (w < 0) return Fail(OpenFailure::DamagedRange, "no valid block after this one", newest, previous->block);
            continue;
        }
        if (t < hiTime) {
            end = previous ? *previous : RecPosition{REC_POSITION_END, newest, hi, hiTime};
            return true;
        }
        break;
    }

    // w holds new data later than hi: bisect for the last block of the new data. Every round
    // moves one bound strictly inwards.
    std::int32_t lo = w;
    std::int32_t loTime = block.Time();
    while (lo + 1 < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (!SeekRecBlock(m_file, mid)) return Fail(OpenFailure::Unreadable, "cannot seek", newest, mid);
        // The first valid block from mid on, short of the block before hi.
        const std::int32_t found = ProbeForBlock(m_file, block, mid, std::max(mid, hi - 2),
                                                 [](const RecBlock& b) { return IsValidRecBlock(b); });
        if (found < 0) {
            hi = mid;
            continue;
        }
        const std::int32_t t = block.Time();
        if (t >= loTime) {
            lo = found;
            loTime = t;
        } else if (t <= hiTime) {
            hi = found;
            hiTime = t;
        } else {
            // Between the bounds: new data written after the clock was set back.
            lo = found;
            loTime = t;
        }
    }
    if (hiTime >= loTime)
        end = RecPosition{REC_POSITION_END, newest, hi, hiTime};
    else
        end = RecPosition{REC_POSITION_END, newest, lo, loTime};
    return true;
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

bool RecRing::FindRange(std::int32_t oldest, std::int32_t newest) {
    RecRange range;
    m_rememberProbes = true;
    const bool found = FindRangeStart(oldest, range.start) && FindRangeEnd(newest, range.end);
    m_rememberProbes = false;
    m_probes.clear();
    m_searchReads.clear();
    if (!found) return false;
    m_info.range = range;
    return CountTotalBlocks();
}

bool RecRing::OpenRecRing(const std::string& chosenPath) {
    m_opening = true;
    m_stopped = false;
    m_progress = {};
    m_pendingReads = 0;
    bool opened = OpenRing(chosenPath);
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
        m_searchReads.clear();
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
        if (ListByBisection(members, seen, oldest, newest) && FindRange(oldest, newest)) {
            m_listing = RecRingListing::Bisected;
            return true;
        }
        // Not a clean ring: listed again from scratch the full way, which finds what it can in
        // damaged members and orders members by time whatever their places.
        reset();
        m_listing = RecRingListing::FullAfterBisection;
    }
    if (!ListFully(chosenPath, members, seen, oldest, newest)) return false;
    return FindRange(oldest, newest);
}
