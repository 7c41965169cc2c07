/*
 * Wraps xvidcore for the player: library set-up, a decoder object owning one handle, and YV12 to
 * BGRA conversion. Compressed bytes are first scanned for stream headers with unacceptable picture
 * sizes, then copied into a zero-padded buffer the object reuses, and only then decoded. Create
 * has to succeed before a decode call can do more than return an error. A decoder object takes no
 * lock around its buffer and error text, so calls on it must not overlap.
 */
#include "CXvidDecoder.h"

#include <xvid.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "rec/Mpeg4Headers.h"

std::string RefuseStreamHeaders(std::span<const std::uint8_t> bytes) {
    // Stepping on by 3 passes the prefix just found, so a buffer holding several headers has each
    // of them checked.
    for (std::size_t at = FindStartCode(bytes, 0); at < bytes.size(); at = FindStartCode(bytes, at + 3)) {
        // The byte after the three-byte prefix tells the kind of unit. A prefix at the very end
        // has no such byte and is skipped, not read past the span.
        if (at + 3 >= bytes.size() || bytes[at + 3] < MPEG4_VOL_FIRST || bytes[at + 3] > MPEG4_VOL_LAST) continue;
        const auto vol = ParseVolFields(bytes.subspan(at));
        const std::string where = " at byte " + std::to_string(at);
        if (!vol) return "unreadable stream header" + where;
        if (vol->width <= 0 || vol->height <= 0 || vol->width > XVID_MAX_PICTURE_WIDTH ||
            vol->height > XVID_MAX_PICTURE_HEIGHT)
            return "stream header" + where + " announces a picture of " + std::to_string(vol->width) + " x " +
                   std::to_string(vol->height) + ", beyond the " + std::to_string(XVID_MAX_PICTURE_WIDTH) + " x " +
                   std::to_string(XVID_MAX_PICTURE_HEIGHT) + " a recorder makes";
    }
    return {};
}

bool XvidGlobalInit() {
    xvid_gbl_init_t init{};
    init.version = XVID_PLAYER_API_VERSION;
    init.cpu_flags = 0;
    init.debug = 0;
    return xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) == 0;
}

bool XvidEnsureInitialised() {
    static std::atomic<bool> initialised{false};
    static std::mutex lock;
    // Once set-up has succeeded, callers leave here without the mutex. The acquire pairs with the
    // release store below, so they also see what the set-up wrote.
    if (initialised.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(lock);
    // Tested again under the lock, because another thread may have finished the set-up while this
    // one waited.
    if (!initialised.load(std::memory_order_relaxed) && XvidGlobalInit())
        initialised.store(true, std::memory_order_release);
    return initialised.load(std::memory_order_relaxed);
}

bool CXvidDecoder::Create() {
    // Without this, a second Create would overwrite the old handle and leak it.
    Destroy();
    xvid_dec_create_t create{};
    create.version = XVID_PLAYER_API_VERSION;
    create.width = 0;
    create.height = 0;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0 || !create.handle) return false;
    m_handle = create.handle;
    return true;
}

void CXvidDecoder::Destroy() {
    if (!m_handle) return;
    xvid_decore(m_handle, XVID_DEC_DESTROY, nullptr, nullptr);
    m_handle = nullptr;
}

namespace {

void DescribeOutput(xvid_dec_frame_t& frame, std::uint8_t* out, int stride) {
    if (out) {
        frame.output.csp = XVID_CSP_YV12;
        frame.output.plane[0] = out;
        frame.output.stride[0] = stride;
    } else {
        // With the null colour space xvidcore still decodes, so later pictures keep their
        // reference, but it writes no picture.
        frame.output.csp = XVID_CSP_NULL;
    }
}

}  // namespace

int CXvidDecoder::Decode(const std::uint8_t* data, int length, std::uint8_t* out, int stride, XvidDecodeStats* stats) {
    if (!m_handle) return XVID_ERR_FAIL;
    m_lastError.clear();
    if (data && length > 0) {
        m_lastError = RefuseStreamHeaders(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
        if (!m_lastError.empty()) {
            if (stats) *stats = XvidDecodeStats{};
            return XVID_REFUSED_HEADER;
        }
    }
    xvid_dec_frame_t frame{};
    frame.version = XVID_PLAYER_API_VERSION;
    frame.general = XVID_LOWDELAY;
    if (data && length >= 0) {
        const auto bytes = static_cast<std::size_t>(length);
        // The buffer grows but does not shrink, so a run of similar frames soon stops allocating.
        if (m_input.size() < bytes + XVID_READ_AHEAD_BYTES) m_input.resize(bytes + XVID_READ_AHEAD_BYTES);
        if (bytes > 0) std::memcpy(m_input.data(), data, bytes);
        // The buffer may still hold the tail of a longer earlier input, so the padding is cleared
        // on each call.
        std::memset(m_input.data() + bytes, 0, XVID_READ_AHEAD_BYTES);
        frame.bitstream = m_input.data();
        frame.length = length;
    } else {
        // No bitstream: the picture the decoder still holds back.
        frame.bitstream = nullptr;
        frame.length = -1;
    }
    frame.brightness = 0;
    DescribeOutput(frame, out, stride);
    xvid_dec_stats_t xs{};
    xs.version = XVID_PLAYER_API_VERSION;
    const int used = xvid_decore(m_handle, XVID_DEC_DECODE, &frame, &xs);
    if (stats) {
        stats->type = xs.type;
        // The data member is a union, so its size fields mean something only when the type is VOL.
        stats->width = xs.type == XVID_TYPE_VOL ? xs.data.vol.width : 0;
        stats->height = xs.type == XVID_TYPE_VOL ? xs.data.vol.height : 0;
    }
    return used;
}

// Makes the same request as Decode with null data, but collects no statistics and leaves
// LastError() as it was.
int CXvidDecoder::DecodeHeldBack(std::uint8_t* out, int stride) {
    if (!m_handle) return XVID_ERR_FAIL;
    xvid_dec_frame_t frame{};
    frame.version = XVID_PLAYER_API_VERSION;
    frame.general = XVID_LOWDELAY;
    frame.bitstream = nullptr;
    frame.length = -1;
    DescribeOutput(frame, out, stride);
    return xvid_decore(m_handle, XVID_DEC_DECODE, &frame, nullptr);
}

bool XvidConvertYv12ToBgra(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width,
                           int height) {
    xvid_gbl_convert_t convert{};
    convert.version = XVID_PLAYER_API_VERSION;
    convert.input.csp = XVID_CSP_YV12;
    convert.input.plane[0] = const_cast<std::uint8_t*>(src);
    convert.input.stride[0] = srcStride;
    convert.output.csp = XVID_CSP_BGRA;
    convert.output.plane[0] = dst;
    convert.output.stride[0] = dstStride;
    convert.width = width;
    convert.height = height;
    convert.interlacing = 0;
    return xvid_global(nullptr, XVID_GBL_CONVERT, &convert, nullptr) == 0;
}
