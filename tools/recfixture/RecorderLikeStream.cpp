/*
 * Turns an encoder's MPEG-4 stream into one whose planes fit a fixed VOL header from a table.
 * EncodeRecorderLikeMpeg4 looks in a cache shared under a mutex, then encodes a source and passes
 * it to RewriteForTableHeader. That splits the stream at its start codes, remembers the latest VOL
 * fields, and has RewritePlane read each plane with the source's field widths and write it with
 * the table's. The VOL headers themselves are left out, and a frame count and the last second
 * carry the timing from plane to plane.
 */
#include "RecorderLikeStream.h"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>

#include "Mpeg4TestStream.h"
#include "rec/Mpeg4Headers.h"
#include "rec/RecBlock.h"

namespace recfixture {
namespace {

// Appends bits from the highest of each byte down. Put(3, 5) on an empty writer gives the bits
// 101, so the byte 0xA0.
class BitWriter {
public:
    void Put(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1u);
    }
    void PutBit(std::uint32_t bit) {
        // A new zero byte is added only when the last one is full, so just the 1 bits need to be
        // set.
        if ((m_bits & 7) == 0) m_bytes.push_back(0);
        if (bit) m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits & 7));
        ++m_bits;
    }
    // MPEG-4 stuffing: a 0 bit, then 1 bits to the byte border.
    void Stuff() {
        // On a byte border this adds a whole byte, 0x7F, so there is always stuffing for a reader
        // to find.
        PutBit(0);
        while (m_bits & 7) PutBit(1);
    }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bits = 0;
};

struct TableTiming {
    std::uint32_t resolution;
    int bits;
    int fps;
};

TableTiming TimingOf(int videoMode) {
    const auto vol = ParseVolFields(std::span(VOL_HEADER_TABLE[videoMode]).subspan(4));
    // When the table entry cannot be parsed, 100 ticks a second are assumed, which 7 bits can
    // hold.
    const TableTiming t{vol ? vol->timeIncrementResolution : 100u, vol ? vol->timeIncrementBits : 7,
                        videoMode == VIDEO_MODE_NTSC_FIELD ? 30 : 25};
    return t;
}

// Bits of a plane after its start code up to the stuffing at its end.
std::size_t PayloadBits(std::span<const std::uint8_t> plane) {
    if (plane.empty()) return 0;
    std::size_t bits = plane.size() * 8;
    // Drop trailing 1 bits of the last byte, then the 0 bit before them.
    const std::uint8_t last = plane.back();
    // For a last byte of 0xB7 (10110111) three 1 bits and the 0 before them go, leaving 1011 as
    // picture data.
    int ones = 0;
    while (ones < 8 && ((last >> ones) & 1u)) ++ones;
    if (ones == 8) return bits;  // no stuffing found; keep everything
    return bits - static_cast<std::size_t>(ones) - 1;
}

// Replaces the time fields of one plane and copies its picture bits. It returns false with a
// message when the header ends early, before anything is added to out.
bool RewritePlane(std::span<const std::uint8_t> plane, const VolFields& source, const TableTiming& table,
                  std::int64_t frameIndex, int& lastSecond, std::vector<std::uint8_t>& out, std::string& error) {
    BitReader in(plane);
    std::uint32_t codingType = 0, v = 0;
    if (!in.Skip(32) || !in.Read(2, codingType)) return error = "short plane", false;
    bool one = true;
    // The source's count of seconds is read only to get past it, as is the time increment; the new
    // time comes from frameIndex.
    while (one)
        if (!in.ReadFlag(one)) return error = "short plane time base", false;
    if (!in.Skip(1) || !in.Read(source.timeIncrementBits, v) || !in.Skip(1)) return error = "short plane time", false;
    bool coded = false;
    if (!in.ReadFlag(coded)) return error = "short plane", false;

    BitWriter w;
    w.Put(32, 0x000001B6);
    w.Put(2, codingType);
    const int second = static_cast<int>(frameIndex / table.fps);
    // Writes one 1 bit for each second since the plane before. At 25 frames a second, frame 25 is
    // the first to need one, and its increment starts again at 0.
    for (int s = lastSecond; s < second; ++s) w.PutBit(1);
    w.PutBit(0);
    lastSecond = second;
    w.PutBit(1);
    // With 100 ticks and 25 frames a second, frame 30 gives 5 * 100 / 25 = 20.
    const std::uint32_t increment = static_cast<std::uint32_t>((frameIndex % table.fps) * table.resolution / table.fps);
    w.Put(table.bits, increment);
    w.PutBit(1);
    w.PutBit(coded ? 1 : 0);
    if (coded) {
        // Three bits wider than the time increment, up to 15. With 7 time bits the id has 10 and
        // starts again at 0 after 1023.
        const int idBits = std::min(table.bits + 3, 15);
        w.Put(idBits, static_cast<std::uint32_t>(frameIndex & ((1 << idBits) - 1)));
        w.PutBit(0);  // no vop_id_for_prediction
        w.PutBit(1);  // marker
        const std::size_t end = PayloadBits(plane);
        // Copied bit by bit because the new header may differ in length, so the data need not keep
        // its place within the bytes. The old stuffing is left behind for the same reason.
        while (in.BitPosition() < end) {
            std::uint32_t bit = 0;
            in.Read(1, bit);
            w.PutBit(bit);
        }
    }
    w.Stuff();
    out.insert(out.end(), w.Bytes().begin(), w.Bytes().end());
    return true;
}

}  // namespace

std::vector<std::uint8_t> RewriteForTableHeader(const std::vector<std::uint8_t>& stream, int videoMode, bool keepGov,
                                                std::string* error) {
    std::string why;
    const std::span<const std::uint8_t> all(stream);
    std::optional<VolFields> source;
    const TableTiming table = TimingOf(videoMode);
    std::vector<std::uint8_t> out;
    std::int64_t frame = 0;
    int lastSecond = 0;
    std::size_t at = FindStartCode(all, 0);
    while (at < all.size()) {
        // Searching from at + 3 steps over the current prefix, which would otherwise be found
        // again.
        const std::size_t next = FindStartCode(all, at + 3);
        const auto unit = all.subspan(at, next - at);
        const std::uint8_t code = unit.size() > 3 ? unit[3] : 0;
        if (code >= MPEG4_VOL_FIRST && code <= MPEG4_VOL_LAST) {
            // A later VOL replaces the fields for the planes after it. Units of kinds not handled
            // in this chain are dropped.
            source = ParseVolFields(unit);
            if (!source) {
                if (error) *error = "the encoder's VOL header cannot be read";
                return {};
            }
        } else if (code == MPEG4_GOV) {
            if (keepGov) out.insert(out.end(), unit.begin(), unit.end());
        } else if (code == MPEG4_VOP) {
            if (!source) {
                if (error) *error = "a plane comes before any VOL header";
                return {};
            }
            if (!RewritePlane(unit, *source, table, frame++, lastSecond, out, why)) {
                if (error) *error = why;
                return {};
            }
        }
        at = next;
    }
    if (out.empty() && error) *error = "no planes in the stream";
    return out;
}

std::vector<std::uint8_t> EncodeRecorderLikeSource(const RecorderLikeOptions& options, std::string* error) {
    Mpeg4StreamOptions encode;
    encode.width = 720;
    encode.height = options.videoMode == VIDEO_MODE_NTSC_FIELD ? 240 : 288;
    // Has to agree with the rate in TimingOf, which turns frame numbers back into seconds.
    encode.fps = options.videoMode == VIDEO_MODE_NTSC_FIELD ? 30 : 25;
    encode.seconds = options.seconds;
    encode.gop = options.gop;
    encode.quality = options.quality;
    encode.bitRateKbps = options.bitRateKbps;
    encode.mpegQuant = true;
    return EncodeTestMpeg4(encode, error);
}

std::vector<std::uint8_t> EncodeRecorderLikeMpeg4(const RecorderLikeOptions& options, std::string* error) {
    static std::mutex lock;
    // The key must contain every option that affects the result, or one setting would be given the
    // stream of another.
    static std::map<std::tuple<int, double, int, int, bool, int>, std::vector<std::uint8_t>> cache;
    const auto key = std::make_tuple(options.videoMode, options.seconds, options.gop, options.quality, options.keepGov,
                                     options.bitRateKbps);
    {
        // Held only for the lookup, not during the slow encoding. Two threads may thus encode the
        // same key, and the later one stores its result over the first.
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    if (options.videoMode != VIDEO_MODE_NTSC_FIELD && options.videoMode != VIDEO_MODE_PAL_FIELD) {
        if (error) *error = "only the field modes 10 and 14 are recorder-like";
        return {};
    }
    const auto source = EncodeRecorderLikeSource(options, error);
    if (source.empty()) return {};
    auto planes = RewriteForTableHeader(source, options.videoMode, options.keepGov, error);
    if (planes.empty()) return {};
    std::lock_guard<std::mutex> guard(lock);
    // Reached only with a finished stream, so a failed attempt is tried again on the next call.
    cache[key] = planes;
    return planes;
}

}  // namespace recfixture
