/*
 * Reads fixed-size blocks from one file, either straight into the caller's block or through a
 * read-ahead buffer. Open records the file's identity, Seek sets the position, and NextBlock
 * serves blocks from the buffer, calling Fetch when the wanted one isn't wholly there. ReadBlock
 * copies from NextBlock when read-ahead is on and otherwise reads directly. Reads use pread at
 * m_pos, so the descriptor's own offset plays no part.
 */
#include "RecFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

// Blocks are handed out in place from the read-ahead buffer.
static_assert(sizeof(RecBlock) == REC_BLOCK_SIZE && alignof(RecBlock) == 1);

namespace {

constexpr std::size_t kPageBytes = 4096;

// Nanoseconds are kept because whole seconds would miss a second change within the same second.
std::int64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// The buffer comes from aligned_alloc, so it must go back through free, not delete.
void RecFile::FreeAligned::operator()(std::uint8_t* p) const { std::free(p); }

RecFile::~RecFile() { Close(); }

// The member initialisers have already set m_fd to -1, so the Close inside the assignment finds
// nothing to close.
RecFile::RecFile(RecFile&& other) noexcept { *this = std::move(other); }

// The source is left closed, with no buffered bytes and a read-ahead of 1, so its destructor can't
// close the descriptor that moved here.
RecFile& RecFile::operator=(RecFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_pos = other.m_pos;
        m_path = std::move(other.m_path);
        m_readAhead = std::exchange(other.m_readAhead, 1);
        m_buffer = std::move(other.m_buffer);
        m_bufferedFrom = other.m_bufferedFrom;
        m_bufferedBytes = std::exchange(other.m_bufferedBytes, 0);
        m_lastReadEnd = std::exchange(other.m_lastReadEnd, -1);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_size = other.m_size;
        m_modified = other.m_modified;
        m_systemReads = other.m_systemReads;
    }
    return *this;
}

bool RecFile::Open(const std::string& path) {
    Close();
    m_path = path;
    // No position equals -1, so the first fetch after opening takes a single block until reading
    // proves sequential.
    m_lastReadEnd = -1;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        DropBuffered();
        return false;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the identity belongs to the file actually
    // opened even if the path is replaced meanwhile.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        DropBuffered();
        Close();
        return false;
    }
    // The buffered stretch stays only when this is the very file it came from, unchanged.
    const bool same = static_cast<std::uint64_t>(st.st_dev) == m_device &&
                      static_cast<std::uint64_t>(st.st_ino) == m_inode &&
                      static_cast<std::int64_t>(st.st_size) == m_size && ModifiedNs(st) == m_modified;
    if (!same) DropBuffered();
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    m_size = static_cast<std::int64_t>(st.st_size);
    m_modified = ModifiedNs(st);
    m_pos = 0;
    return true;
}

// Leaves the buffer and the recorded identity in place, which lets Open reuse the bytes if the
// same unchanged file is opened again.
void RecFile::Close() {
    if (m_fd >= 0) ::close(m_fd);  // a failed close changes nothing for a read-only file
    m_fd = -1;
    m_pos = 0;
}

// Asks the system on each call, so a file that grows while open reports its new size.
std::int64_t RecFile::Size() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int32_t RecFile::BlockCount() const {
    const std::int64_t size = Size();
    if (size <= 0) return 0;
    const std::int64_t blocks = size / static_cast<std::int64_t>(REC_BLOCK_SIZE);
    return blocks > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(blocks);
}

// Only notes the offset. A position past the end is accepted here and shows up as a short read
// later.
bool RecFile::Seek(std::int64_t offset) {
    if (m_fd < 0 || offset < 0) return false;
    m_pos = offset;
    return true;
}

// The buffer is sized from m_readAhead, so a changed count must discard it; Fetch allocates the
// new one when first needed. Any pointer NextBlock gave out is then invalid.
void RecFile::SetReadAhead(std::int32_t blocks) {
    blocks = std::clamp(blocks, 1, MAX_READ_AHEAD_BLOCKS);
    if (blocks == m_readAhead && m_buffer) return;
    m_buffer.reset();
    DropBuffered();
    m_readAhead = blocks;
}

void RecFile::Fetch(std::int64_t offset, std::size_t bytes) {
    if (!m_buffer) {
        const std::size_t capacity = static_cast<std::size_t>(m_readAhead) * REC_BLOCK_SIZE;
        // aligned_alloc wants a size that is a multiple of the alignment: 5000 bytes would become
        // 8192.
        const std::size_t rounded = (capacity + kPageBytes - 1) / kPageBytes * kPageBytes;
        m_buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, rounded)));
    }
    m_bufferedFrom = offset;
    m_bufferedBytes = 0;
    if (!m_buffer) return;  // no memory: reads as if the file ended
    std::size_t done = 0;
    // pread may return less than asked, so it is repeated until everything is in, the file ends or
    // an error occurs. Whatever arrived before that counts as buffered.
    while (done < bytes) {
        ++m_systemReads;
        const ssize_t n = ::pread(m_fd, m_buffer.get() + done, bytes - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    m_bufferedBytes = done;
}

const RecBlock* RecFile::NextBlock() {
    if (m_fd < 0) return nullptr;
    const auto buffered = static_cast<std::int64_t>(m_bufferedBytes);
    // A block held only in part counts as not held and is fetched again from m_pos, so bytes
    // appended to the file since then are picked up.
    const bool held =
        m_pos >= m_bufferedFrom && m_pos - m_bufferedFrom + static_cast<std::int64_t>(REC_BLOCK_SIZE) <= buffered;
    if (!held) {
        // Only a read that follows on from the last one fetches ahead.
        const std::int32_t blocks = m_pos == m_lastReadEnd ? m_readAhead : 1;
        // With a read-ahead of 64, the first block after a jump outside the buffer is fetched
        // alone, the next fetch brings 64, and the following 63 calls need no system read.
        Fetch(m_pos, static_cast<std::size_t>(blocks) * REC_BLOCK_SIZE);
    }
    const std::int64_t at = m_pos - m_bufferedFrom;
    const std::int64_t left = at >= 0 ? std::max<std::int64_t>(static_cast<std::int64_t>(m_bufferedBytes) - at, 0) : 0;
    if (left < static_cast<std::int64_t>(REC_BLOCK_SIZE)) {
        // A short read moves past what there was, as a single read would.
        m_pos += left;
        m_lastReadEnd = m_pos;
        return nullptr;
    }
    m_pos += static_cast<std::int64_t>(REC_BLOCK_SIZE);
    m_lastReadEnd = m_pos;
    // Points into the buffer, so the block lasts only until a later fetch overwrites it or the
    // buffer is released.
    return reinterpret_cast<const RecBlock*>(m_buffer.get() + at);
}

bool RecFile::ReadBlock(RecBlock& block) {
    if (m_fd < 0) return false;
    if (m_readAhead > 1) {
        // NextBlock moves m_pos even when it fails; the old position tells how many bytes of a
        // partial block to hand over.
        const std::int64_t from = m_pos;
        if (const RecBlock* b = NextBlock()) {
            std::memcpy(block.bytes.data(), b->bytes.data(), REC_BLOCK_SIZE);
            return true;
        }
        // What a short read got is in the buffer: hand it over as a single read would.
        if (m_pos > from && from >= m_bufferedFrom)
            std::memcpy(block.bytes.data(), m_buffer.get() + (from - m_bufferedFrom),
                        static_cast<std::size_t>(m_pos - from));
        return false;
    }
    // Without read-ahead the bytes go directly into the caller's block, sparing a copy and leaving
    // the buffer untouched.
    std::size_t done = 0;
    while (done < REC_BLOCK_SIZE) {
        ++m_systemReads;
        const ssize_t n = ::pread(m_fd, block.bytes.data() + done, REC_BLOCK_SIZE - done,
                                  static_cast<off_t>(m_pos + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // After a short read the position moves by the bytes received, and the rest of the caller's
    // block keeps its earlier contents.
    m_pos += static_cast<std::int64_t>(done);
    m_lastReadEnd = m_pos;
    return done == REC_BLOCK_SIZE;
}
