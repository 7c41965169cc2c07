/*
 * Writes a backup file through a raw descriptor and tracks the kept length in m_size. Create opens
 * a new file, WriteUnits and CutBack move m_size, and Close gives up the descriptor; their
 * failures pass through Fail, which stores the message and returns false. Only write and close go
 * through the replaceable g_files, so a replacement still receives real descriptors.
 */
#include "BackupOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

ssize_t BackupFileSystem::Write(int fd, const void* data, std::size_t bytes) { return ::write(fd, data, bytes); }

int BackupFileSystem::Close(int fd) { return ::close(fd); }

namespace {

BackupFileSystem g_systemFiles;
std::atomic<BackupFileSystem*> g_files{&g_systemFiles};

}  // namespace

BackupFileSystem& BackupFiles() { return *g_files.load(); }

// Nested scopes must end in reverse order, as each puts back the pointer it found.
ScopedBackupFileSystem::ScopedBackupFileSystem(BackupFileSystem& replacement)
    : m_previous(g_files.exchange(&replacement)) {}

ScopedBackupFileSystem::~ScopedBackupFileSystem() { g_files.store(m_previous); }

BackupOutputFile::~BackupOutputFile() {
    if (m_fd >= 0) BackupFiles().Close(m_fd);
}

bool BackupOutputFile::Fail(const std::string& what, int error) {
    m_error = what + " " + m_path + ": " + std::strerror(error);
    return false;
}

bool BackupOutputFile::Create(const std::string& path) {
    Close();
    m_path = path;
    m_size = 0;
    m_error.clear();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) return Fail("cannot create", errno);
    return true;
}

bool BackupOutputFile::WriteUnits(const void* data, std::size_t bytes, std::size_t unit) {
    if (m_fd < 0) return Fail("not open:", EBADF);
    // Keeps the divisions by unit below from dividing by zero.
    if (unit == 0) unit = bytes;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = BackupFiles().Write(m_fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before ftruncate can change errno; a write of 0 bytes sets none, so it counts
            // as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // Back to the last whole unit; shrinking needs no free space.
            const std::uint64_t whole = m_size + done / unit * unit;
            // With unit 512, m_size 1024 and done 1300, whole is 2048 and 276 bytes go. The seek
            // is needed because ftruncate leaves the offset past the new end.
            if (done % unit != 0 && (::ftruncate(m_fd, static_cast<off_t>(whole)) != 0 ||
                                     ::lseek(m_fd, static_cast<off_t>(whole), SEEK_SET) < 0))
                return Fail("cannot cut back the unfinished write of", errno);
            m_size = whole;
            return Fail("cannot write", error);
        }
        done += static_cast<std::size_t>(n);
    }
    m_size += bytes;
    return true;
}

bool BackupOutputFile::CutBack(std::uint64_t size) {
    if (m_fd < 0) return Fail("not open:", EBADF);
    if (size >= m_size) return true;
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0 || ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) < 0)
        return Fail("cannot cut back", errno);
    m_size = size;
    return true;
}

bool BackupOutputFile::Close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    // Cleared before the close, so the destructor does not repeat a failed one.
    m_fd = -1;
    if (BackupFiles().Close(fd) != 0) return Fail("cannot close", errno);
    return true;
}
