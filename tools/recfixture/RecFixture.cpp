/*
 * Simulates a recorder filling a ring of files, damages the result on request, and works out what
 * a reader should then find. WriteRecRing drives it: BlockStream says which block comes next,
 * BlockMaker turns that into bytes, and the block goes to its ring position while its truth is
 * noted from the same bytes. The order matters: recording, blank fill, block damage, file damage,
 * then the expected list, range and event starts, which are derived from the truth table and not
 * by parsing the files again. Descriptors and truth are indexed by ring file, expected positions
 * by list index.
 */
#include "RecFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "Mpeg4TestStream.h"
#include "NmeaTestLines.h"
#include "io/ByteReader.h"

namespace recfixture {

// Both numbers are padded to four digits, so member 1 of 5 becomes 00010005.rec. The 32 bytes hold
// two ints of any value.
std::string RingMemberName(int k, int count, const std::string& extension) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "%04d%04d", k, count);
    return stem + extension;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Repeats pwrite until every byte is out, since one call may write less than asked. The offset is
// explicit, so calls do not depend on a file position. Size 0 succeeds without a call.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The reading twin of WriteAll. Reaching the end of the file early makes pread return 0 and so
// gives false; a partly filled buffer is never reported as success.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The recorder's block stream, produced in order.
class BlockStream {
public:
    // Describes a block without its contents. BlockMaker needs only these three values to build
    // it, so blocks that get overwritten later cost no more than this.
    struct Next {
        std::uint32_t type;
        std::int64_t second;
        std::int64_t kindIndex;  // index among blocks of the same type
    };

    BlockStream(const RecFixtureSpec& spec) : m_spec(spec) {}

    Next Advance() {
        // True on the very first call as well, because both sides are 0; that moves m_second from
        // -1 to 0. StartSecond queues at least the TEXT block, so the access below is always in
        // range.
        if (m_pos >= m_kinds.size()) StartSecond();
        const std::uint32_t type = m_kinds[m_pos++];
        // The counter is bound by reference and raised after use, so each type numbers its blocks
        // from 0 on its own.
        std::int64_t& counter = type == REC_BLOCK_VIDEO ? m_video : type == REC_BLOCK_AUDIO ? m_audio : m_text;
        return Next{type, m_second, counter++};
    }

private:
    void StartSecond() {
        ++m_second;
        m_kinds.clear();
        m_pos = 0;
        m_kinds.push_back(REC_BLOCK_TEXT);
        // Samples that do not fill a block are carried to the next second. With 8000 samples a
        // second and 4096 a block, second 0 gives 1 block and keeps 3904, second 1 has 11904 and
        // gives 2, keeping 3712.
        m_pendingSamples += REC_AUDIO_SAMPLE_RATE;
        const int audio = static_cast<int>(m_pendingSamples / static_cast<std::int64_t>(REC_AUDIO_SAMPLES_PER_BLOCK));
        m_pendingSamples -= static_cast<std::int64_t>(audio) * static_cast<std::int64_t>(REC_AUDIO_SAMPLES_PER_BLOCK);
        const int video = std::max(0, m_spec.videoBlocksPerSecond);
        for (int v = 0; v < video; ++v) {
            m_kinds.push_back(REC_BLOCK_VIDEO);
            // Puts the second's audio in the middle of its video: with 6 video blocks it follows
            // the third (v == 2). With a single video block 1 / 2 - 1 is -1 and never matches,
            // hence the second condition.
            if (v == video / 2 - 1 || (video < 2 && v == 0))
                for (int a = 0; a < audio; ++a) m_kinds.push_back(REC_BLOCK_AUDIO);
        }
        // Without video the loop above does not run, so the audio has to be queued here.
        if (video == 0)
            for (int a = 0; a < audio; ++a) m_kinds.push_back(REC_BLOCK_AUDIO);
    }

    // Held by reference, so the spec must outlive the stream.
    const RecFixtureSpec& m_spec;
    std::vector<std::uint32_t> m_kinds;
    std::size_t m_pos = 0;
    std::int64_t m_second = -1;
    // Stays below one block's worth of samples between seconds.
    std::int64_t m_pendingSamples = 0;
    std::int64_t m_video = 0, m_audio = 0, m_text = 0;
};

// Builds the full bytes of any block from its description alone. Nothing changes after
// construction, so blocks can be made in any order or skipped. It keeps references to the spec and
// the video, which must both outlive it.
class BlockMaker {
public:
    BlockMaker(const RecFixtureSpec& spec, const std::vector<std::uint8_t>& video) : m_spec(spec), m_video(video) {
        // Leading zero bytes (stuffing before a start code) move the stream so that its second
        // start code is split between two video blocks.
        const auto codes = FindStartCodes(video);
        // The second start code is preferred because padding before the first would put only
        // stuffing in front of it. With one code that one is used, with none offset 0.
        const std::size_t first = codes.size() > 1 ? codes[1] : (codes.empty() ? 0 : codes[0]);
        // Makes (m_pad + first) % REC_PAYLOAD_SIZE equal to the last index of a payload, so one
        // byte of the prefix ends a block and the rest opens the next. If the payload were 1000
        // bytes and the code stood at 250, the pad would be 1749 % 1000 = 749 and the code would
        // start at 999.
        m_pad = (REC_PAYLOAD_SIZE - 1 + REC_PAYLOAD_SIZE - first % REC_PAYLOAD_SIZE) % REC_PAYLOAD_SIZE;
        // Zero stuffing after the stream rounds each pass through it to whole blocks, so that the
        // split start code comes back every time the stream is used again.
        const std::size_t used = m_pad + video.size();
        // Rounds up to a multiple of the payload size. VideoByte takes a remainder by this value,
        // so it must not become 0; the padding keeps it at one block or more even for a stream
        // without bytes.
        m_cycle = (used + REC_PAYLOAD_SIZE - 1) / REC_PAYLOAD_SIZE * REC_PAYLOAD_SIZE;
    }

    // Turns a second of the recording into the clock value stamped on its blocks. The earliest
    // freeze caps the second first; then every jump at or before the capped second adds its delta,
    // the freezing one included. From start 1000 with a jump of -5 at second 10 and a freeze at
    // 20, second 12 gives 1007 and second 30 gives 1015.
    std::int32_t TimeOf(std::int64_t second) const {
        std::int64_t effective = second;
        for (const ClockJump& j : m_spec.clockJumps)
            if (j.freeze && j.atSecond <= second) effective = std::min(effective, j.atSecond);
        std::int64_t t = m_spec.startTime + effective;
        for (const ClockJump& j : m_spec.clockJumps)
            if (j.atSecond <= effective) t += j.delta;
        return static_cast<std::int32_t>(t);
    }

    // Events win over mode changes. Otherwise the change with the latest fromSecond not after this
    // second applies, whatever the order of the list; of two with the same second the later entry
    // wins. Before the first change the mode is 129.
    std::uint32_t ModeOf(std::int64_t second) const {
        for (const EventRun& e : m_spec.events)
            if (second >= e.fromSecond && second < e.fromSecond + e.seconds) return REC_MODE_EVENT;
        std::optional<ModeChange> current;
        for (const ModeChange& m : m_spec.modes)
            if (m.fromSecond <= second && (!current || m.fromSecond >= current->fromSecond)) current = m;
        return current ? current->mode : 129;
    }

    // Maps an offset in the endless video stream to a byte of the padded, repeating source.
    // Offsets in the leading pad or the trailing stuffing read as zero.
    std::uint8_t VideoByte(std::int64_t q) const {
        const std::size_t r = static_cast<std::size_t>(q) % m_cycle;
        if (r < m_pad || r >= m_pad + m_video.size()) return 0;
        return m_video[r - m_pad];
    }

    // True when a 00 00 01 prefix runs across the border before video block k.
    bool StartCodeStraddles(std::int64_t k) const {
        // Only a prefix starting one or two bytes before the border q can cross it; one starting
        // at q lies wholly in block k. Block 0 has no border before it, and the early return also
        // keeps the offsets from going negative.
        const std::int64_t q = k * static_cast<std::int64_t>(REC_PAYLOAD_SIZE);
        if (q < 2) return false;
        const auto is = [&](std::int64_t at) {
            return VideoByte(at) == 0 && VideoByte(at + 1) == 0 && VideoByte(at + 2) == 1;
        };
        return is(q - 2) || is(q - 1);
    }

    void Make(const BlockStream::Next& next, RecBlock& block) const {
        RecBlockHeader h;
        h.magic = REC_BLOCK_MAGIC;
        h.time = TimeOf(next.second);
        h.type = next.type;
        h.mode = ModeOf(next.second);
        // The caller reuses one block for the whole ring, so old payload bytes must be cleared; a
        // short text would otherwise be followed by the remains of an earlier block.
        block.bytes.fill(0);
        block.SetHeader(h);
        auto payload = block.Payload();
        if (next.type == REC_BLOCK_VIDEO) {
            const std::int64_t base = next.kindIndex * static_cast<std::int64_t>(REC_PAYLOAD_SIZE);
            for (std::size_t i = 0; i < REC_PAYLOAD_SIZE; ++i)
                payload[i] = VideoByte(base + static_cast<std::int64_t>(i));
        } else if (next.type == REC_BLOCK_AUDIO) {
            // A 440 Hz tone that runs on without a break from block to block.
            const std::int64_t first = next.kindIndex * static_cast<std::int64_t>(REC_AUDIO_SAMPLES_PER_BLOCK);
            for (std::size_t i = 0; i < REC_AUDIO_SAMPLES_PER_BLOCK; ++i) {
                const double phase =
                    2.0 * kPi * 440.0 * static_cast<double>((first + static_cast<std::int64_t>(i)) % 8000) / 8000.0;
                const auto sample = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase)));
                StoreLE16(&payload[2 * i], static_cast<std::uint16_t>(sample));
            }
        } else {
            // Made sentences use h.time, so they follow clock jumps and freezes like the header
            // does. Given lines rotate by the TEXT index, which equals the second because each
            // second has one TEXT block.
            const std::string line =
                m_spec.nmeaLines.empty()
                    ? MakeRmcSentence(h.time)
                    : m_spec.nmeaLines[static_cast<std::size_t>(next.kindIndex) % m_spec.nmeaLines.size()];
            const std::string text = line + "\r\n";
            // Copies at most one byte less than the payload, so at least one zero always follows
            // the text.
            std::memcpy(payload.data(), text.data(), std::min(text.size(), REC_PAYLOAD_SIZE - 1));
        }
        // Has to come last: the check must match the final header and payload.
        block.Seal();
    }

private:
    const RecFixtureSpec& m_spec;
    const std::vector<std::uint8_t>& m_video;
    std::size_t m_pad = 0;
    std::size_t m_cycle = REC_PAYLOAD_SIZE;
};

// Reads the fields back from the block itself, so the same function describes intact, damaged and
// blank blocks. Only the stream index has to come from the caller.
BlockTruth TruthOf(const RecBlock& block, std::int64_t streamIndex) {
    return BlockTruth{streamIndex, block.Time(), block.Type(), block.Mode(), IsValidRecBlock(block)};
}

}  // namespace

RecFixtureResult WriteRecRing(const RecFixtureSpec& spec) {
    RecFixtureResult result;
    // Marks the result as failed and returns a copy with whatever was filled in so far. Files
    // already created stay on disk.
    const auto fail = [&](std::string what) {
        result.ok = false;
        result.error = std::move(what);
        return result;
    };
    // Both counts act as divisors in positionOf, so zero must be stopped here.
    if (spec.fileCount < 1 || spec.blocksPerFile < 1) return fail("the ring needs at least one file and one block");
    if (!spec.fileNames.empty() && static_cast<int>(spec.fileNames.size()) != spec.fileCount)
        return fail("fileNames must name every ring file");

    // A local copy, so that a generated stream can take the place of an empty one. BlockMaker
    // refers to it until the recording pass ends. A ring with nothing recorded needs no video and
    // so no encoder.
    std::vector<std::uint8_t> video = spec.video;
    if (video.empty() && spec.recordedBlocks > 0) {
        std::string error;
        video = EncodeTestMpeg4({}, &error);
        if (video.empty()) return fail(error);
    }

    // An empty folder stays empty, which gives paths relative to the working directory and not to
    // the root.
    const std::string folder = spec.folder.empty() || spec.folder.back() == '/' ? spec.folder : spec.folder + "/";
    const auto damageOf = [&](int f) -> const FileDamage* {
        for (const FileDamage& d : spec.fileDamage)
            if (d.file == f) return &d;
        return nullptr;
    };

    // Open every ring file.
    std::vector<int> fds(static_cast<std::size_t>(spec.fileCount), -1);
    // Closes the descriptors on every way out, including the early failures. Entries of -1 were
    // never opened and are skipped.
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        }
    } closer{fds};
    for (int f = 0; f < spec.fileCount; ++f) {
        const std::string name = spec.fileNames.empty() ? RingMemberName(f + 1, spec.fileCount, spec.extension)
                                                        : spec.fileNames[static_cast<std::size_t>(f)];
        // Added before the Missing test, so that paths keeps one entry per ring file and the index
        // f fits all the per-file tables.
        result.paths.push_back(folder + name);
        const FileDamage* d = damageOf(f);
        // Removes a file left by an earlier run. The descriptor stays -1, which the later passes
        // take as a sign to skip the file.
        if (d && d->kind == FileDamageKind::Missing) {
            ::unlink(result.paths.back().c_str());
            continue;
        }
        // Read access is needed because block damage reads blocks back. Truncation drops the
        // contents of an earlier run, which might be longer than the new file.
        fds[static_cast<std::size_t>(f)] =
            ::open(result.paths.back().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fds[static_cast<std::size_t>(f)] < 0) return fail("cannot create " + result.paths.back());
    }
    result.blocks.assign(static_cast<std::size_t>(spec.fileCount),
                         std::vector<BlockTruth>(static_cast<std::size_t>(spec.blocksPerFile)));

    const std::int64_t capacity = static_cast<std::int64_t>(spec.fileCount) * spec.blocksPerFile;
    const std::int64_t recorded = std::max<std::int64_t>(0, spec.recordedBlocks);
    // With 5 files of 64 blocks and 400 recorded, the capacity is 320 and blocks 0 to 79 are
    // overwritten. Block 80, the oldest left, sits in file 1 at block 16, and block 399, the
    // newest, just before it at block 15.
    const std::int64_t firstSurvivor = std::max<std::int64_t>(0, recorded - capacity);
    const auto positionOf = [&](std::int64_t streamIndex) {
        const std::int64_t p = streamIndex % capacity;
        return std::pair<int, int>{static_cast<int>(p / spec.blocksPerFile), static_cast<int>(p % spec.blocksPerFile)};
    };
    const auto offsetOf = [](int block) {
        return static_cast<std::int64_t>(block) * static_cast<std::int64_t>(REC_BLOCK_SIZE);
    };

    // The recorder's pass: only blocks that survive are built and written.
    BlockStream stream(spec);
    BlockMaker maker(spec, video);
    RecBlock block;
    // The first surviving video block may have index 0, whose predecessor would be -1; starting at
    // -2 keeps even that from looking like a neighbour.
    std::int64_t previousVideo = -2;
    for (std::int64_t i = 0; i < recorded; ++i) {
        // Must run for overwritten blocks too, since the seconds and the counters per type of the
        // survivors depend on everything before them.
        const BlockStream::Next next = stream.Advance();
        if (i < firstSurvivor) continue;
        maker.Make(next, block);
        const auto [f, b] = positionOf(i);
        const int fd = fds[static_cast<std::size_t>(f)];
        if (fd >= 0 && !WriteAll(fd, block.bytes.data(), REC_BLOCK_SIZE, offsetOf(b)))
            return fail("cannot write " + result.paths[static_cast<std::size_t>(f)]);
        result.blocks[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)] = TruthOf(block, i);
        if (next.type == REC_BLOCK_VIDEO) {
            ++result.videoBlocks;
            // A split counts only when the video block holding its first part survives as well, so
            // the first surviving video block never counts.
            if (previousVideo == next.kindIndex - 1 && maker.StartCodeStraddles(next.kindIndex))
                ++result.straddledStartCodes;
            previousVideo = next.kindIndex;
        } else if (next.type == REC_BLOCK_AUDIO) {
            ++result.audioBlocks;
        } else {
            ++result.textBlocks;
        }
    }
    // Positions the recorder has not reached keep their pre-allocated blank blocks.
    for (std::int64_t p = recorded; p < capacity; ++p) {
        const auto [f, b] = positionOf(p);
        const int fd = fds[static_cast<std::size_t>(f)];
        if (fd >= 0 && !WriteAll(fd, BLANK_REC_BLOCK.bytes.data(), REC_BLOCK_SIZE, offsetOf(b)))
            return fail("cannot write " + result.paths[static_cast<std::size_t>(f)]);
        result.blocks[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)] = TruthOf(BLANK_REC_BLOCK, -1);
    }

    // Damage to single blocks.
    std::mt19937_64 random(spec.seed);
    for (const BlockDamage& d : spec.blockDamage) {
        if (d.file < 0 || d.file >= spec.fileCount || d.block < 0 || d.block >= spec.blocksPerFile)
            return fail("damage outside the ring");
        const int fd = fds[static_cast<std::size_t>(d.file)];
        if (fd < 0) continue;
        // The shared block variable holds whatever was built last, so the target is read from its
        // file. Several entries for one block therefore add up.
        if (!ReadAll(fd, block.bytes.data(), REC_BLOCK_SIZE, offsetOf(d.block)))
            return fail("cannot read back a block to damage");
        switch (d.kind) {
        // The check is left as it was, so it no longer fits the payload.
        case BlockDamageKind::BadCheck: block.bytes[REC_HEADER_SIZE + 100] ^= 0x10; break;
        case BlockDamageKind::Type3:
            // The block is sealed again after the change, so that only the type is wrong and a
            // reader cannot reject it by its check.
            StoreLE32(block.bytes.data() + 12, 3);
            block.Seal();
            break;
        case BlockDamageKind::Garbage:
            for (auto& byte : block.bytes) byte = static_cast<std::uint8_t>(random());
            break;
        }
        if (!WriteAll(fd, block.bytes.data(), REC_BLOCK_SIZE, offsetOf(d.block)))
            return fail("cannot write a damaged block");
        auto& truth = result.blocks[static_cast<std::size_t>(d.file)][static_cast<std::size_t>(d.block)];
        // Takes the fields from the damaged bytes but keeps the stream index, because the position
        // still belongs to that point of the recording.
        truth = TruthOf(block, truth.streamIndex);
    }

    // Damage to whole files.
    for (const FileDamage& d : spec.fileDamage) {
        if (d.file < 0 || d.file >= spec.fileCount) return fail("damage outside the ring");
        const int fd = fds[static_cast<std::size_t>(d.file)];
        auto& truth = result.blocks[static_cast<std::size_t>(d.file)];
        switch (d.kind) {
        // The file was never created; only the truth filled in by the recording pass has to go.
        case FileDamageKind::Missing: truth.clear(); break;
        case FileDamageKind::ZeroLength:
            if (::ftruncate(fd, 0) != 0) return fail("cannot truncate");
            truth.clear();
            break;
        case FileDamageKind::RandomBytes: {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, d.bytes)));
            for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
            // Emptying the file first makes its final length exactly the number of random bytes,
            // even when it held more before.
            if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, bytes.data(), bytes.size(), 0))
                return fail("cannot write random bytes");
            truth.clear();
            // Only whole blocks get a truth entry; two and a half blocks of bytes give two. Their
            // index -1 keeps them out of the range search, even if one looked valid.
            for (std::size_t at = 0; at + REC_BLOCK_SIZE <= bytes.size(); at += REC_BLOCK_SIZE) {
                std::memcpy(block.bytes.data(), bytes.data() + at, REC_BLOCK_SIZE);
                truth.push_back(TruthOf(block, -1));
            }
            break;
        }
        case FileDamageKind::AllBlank:
            for (int b = 0; b < spec.blocksPerFile; ++b)
                if (!WriteAll(fd, BLANK_REC_BLOCK.bytes.data(), REC_BLOCK_SIZE, offsetOf(b)))
                    return fail("cannot write a blank block");
            truth.assign(static_cast<std::size_t>(spec.blocksPerFile), TruthOf(BLANK_REC_BLOCK, -1));
            break;
        case FileDamageKind::TruncateTail: {
            struct stat st {};
            // Asks for the current size because an earlier entry may already have changed it.
            // Cutting more than the file holds leaves it empty.
            if (::fstat(fd, &st) != 0) return fail("cannot size a file");
            const std::int64_t size = std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - d.bytes);
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail("cannot truncate");
            // Rounds down, so cutting a single byte from 64 blocks leaves 63 entries.
            truth.resize(static_cast<std::size_t>(size / static_cast<std::int64_t>(REC_BLOCK_SIZE)));
            break;
        }
        }
    }

    // What a reader must list: each file's first valid block before its blank tail.
    result.listIndex.assign(static_cast<std::size_t>(spec.fileCount), -1);
    RecRingInfo& info = result.expected;
    for (int f = 0; f < spec.fileCount; ++f) {
        if (fds[static_cast<std::size_t>(f)] < 0) continue;
        for (const BlockTruth& t : result.blocks[static_cast<std::size_t>(f)]) {
            // A blank block ends the used part of a file, so valid blocks after it do not get the
            // file listed. Invalid blocks before it are merely passed over.
            if (t.type == REC_BLOCK_BLANK) break;
            if (t.valid) {
                // Taken before the push, so it is the index the new entry gets. If file 1 of five
                // is missing and the others qualify, the indexes are 0, -1, 1, 2, 3.
                result.listIndex[static_cast<std::size_t>(f)] = static_cast<int>(info.files.size());
                info.files.push_back(
                    RecFileEntry{result.paths[static_cast<std::size_t>(f)], t.time,
                                 static_cast<std::int32_t>(result.blocks[static_cast<std::size_t>(f)].size())});
                break;
            }
        }
    }
    info.fileCount = static_cast<std::int32_t>(info.files.size());

    // The oldest and the newest surviving valid block the recorder wrote.
    const auto survivingValid = [&](std::int64_t i) -> std::optional<RecPosition> {
        const auto [f, b] = positionOf(i);
        const int list = result.listIndex[static_cast<std::size_t>(f)];
        const auto& truth = result.blocks[static_cast<std::size_t>(f)];
        if (list < 0 || b >= static_cast<int>(truth.size())) return std::nullopt;
        const BlockTruth& t = truth[static_cast<std::size_t>(b)];
        if (!t.valid || t.streamIndex != i) return std::nullopt;
        return RecPosition{REC_POSITION_START, list, b, t.time};
    };
    std::optional<RecPosition> oldest, newest;
    for (std::int64_t i = firstSurvivor; i < recorded && !oldest; ++i) oldest = survivingValid(i);
    for (std::int64_t i = recorded - 1; i >= firstSurvivor && !newest; --i) newest = survivingValid(i);
    // One surviving block alone makes no range; the range, the total and the event starts then
    // keep their defaults.
    if (oldest && newest && !(oldest->file == newest->file && oldest->block == newest->block)) {
        info.range.start = *oldest;
        info.range.end = *newest;
        info.range.end.kind = REC_POSITION_END;
        // Walk forward through the listed files from the one to the other.
        std::int64_t total = 0;
        int file = oldest->file, b = oldest->block;
        for (;;) {
            // Counts both ends and every block between them, damaged ones too. In the ring of 5
            // files with 64 blocks, going from file 1 block 16 round to file 1 block 15 gives 320.
            ++total;
            if (file == newest->file && b == newest->block) break;
            if (++b >= info.files[static_cast<std::size_t>(file)].blockCount) {
                // Wraps by the number of listed files, not ring files, since these are list
                // indexes.
                file = (file + 1) % info.fileCount;
                b = 0;
            }
        }
        info.totalBlocks = static_cast<std::int32_t>(total);

        // Event runs that begin inside the range.
        std::uint32_t previousMode = REC_MODE_EVENT;
        bool first = true;
        for (std::int64_t i = firstSurvivor; i < recorded; ++i) {
            const auto [f, blk] = positionOf(i);
            if (result.listIndex[static_cast<std::size_t>(f)] < 0 ||
                blk >= static_cast<int>(result.blocks[static_cast<std::size_t>(f)].size()))
                continue;
            const BlockTruth& t = result.blocks[static_cast<std::size_t>(f)][static_cast<std::size_t>(blk)];
            if (t.streamIndex != i) continue;
            // A start is a change from another mode to the event mode between two blocks still
            // present. If a run's opening blocks are gone, the first one left of it is given.
            if (!first && t.mode == REC_MODE_EVENT && previousMode != REC_MODE_EVENT)
                result.eventStarts.emplace_back(result.listIndex[static_cast<std::size_t>(f)], blk);
            previousMode = t.mode;
            first = false;
        }
    }

    if (spec.writeEventInd) {
        result.eventIndPath = folder + "EVENTIND";
        std::string text;
        for (const auto& [file, blk] : result.eventStarts)
            text += std::to_string(file) + " " + std::to_string(blk) + "\n";
        // This descriptor is not in the list that Closer handles, so both paths below close it
        // themselves. Without event starts the file is created empty.
        const int fd = ::open(result.eventIndPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0)) {
            if (fd >= 0) ::close(fd);
            return fail("cannot write " + result.eventIndPath);
        }
        ::close(fd);
    }
    result.ok = true;
    return result;
}

}  // namespace recfixture
