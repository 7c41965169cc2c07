#include "RecFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

RecFile::~RecFile() { Close(); }

RecFile::RecFile(RecFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_pos(other.m_pos), m_path(std::move(other.m_path)) {}

RecFile& RecFile::operator=(RecFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_pos = other.m_pos;
        m_path = std::move(other.m_path);
    }
    return *this;
}

bool RecFile::Open(const std::string& path) {
    Close();
    m_path = path;
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    m_pos = 0;
    return true;
}

void RecFile::Close() {
    if (m_fd >= 0) ::close(m_fd);  // a failed close changes nothing for a read-only file
    m_fd = -1;
    m_pos = 0;
}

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

bool RecFile::Seek(std::int64_t offset) {
    if (m_fd < 0 || offset < 0) return false;
    m_pos = offset;
    return true;
}

bool RecFile::ReadBlock(RecBlock& block) {
    if (m_fd < 0) return false;
    std::size_t done = 0;
    while (done < REC_BLOCK_SIZE) {
        const ssize_t n = ::pread(m_fd, block.bytes.data() + done, REC_BLOCK_SIZE - done,
                                  static_cast<off_t>(m_pos + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    m_pos += static_cast<std::int64_t>(done);
    return done == REC_BLOCK_SIZE;
}
