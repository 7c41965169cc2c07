#include "io/FileIo.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <string>

namespace {

// The seam's state. Armed only by a test; the writers read `g_armed` once per call.
std::atomic<bool> g_armed{false};
std::atomic<int> g_writes{0};
std::atomic<int> g_closes{0};
std::atomic<int> g_failingWrite{0};
std::atomic<int> g_failingClose{0};
std::atomic<int> g_error{EIO};

// True when this call is the one the armed plan makes fail.
bool Strikes(std::atomic<int>& counter, const std::atomic<int>& failing) {
    if (!g_armed.load(std::memory_order_acquire)) return false;
    const int number = counter.fetch_add(1) + 1;
    return number == failing.load();
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t count) {
    if (Strikes(g_writes, g_failingWrite)) {
        errno = g_error.load();
        return false;
    }
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t done = ::write(fd, p, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        p += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

namespace {

// The same checks as openat2's, one part at a time: no link, no other device. A bind mount of
// the same file system is not seen this way; kernels from 5.6 on take the openat2 path.
int OpenBeneathByHand(int dirFd, const std::string& name, int flags, unsigned mode) {
    struct stat top {};
    if (::fstat(dirFd, &top) != 0) return -1;
    int at = dirFd;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "..") {
            if (at != dirFd) ::close(at);
            errno = EXDEV;
            return -1;
        }
        const bool last = slash == std::string::npos;
        const int fd = last ? ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                            : ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (at != dirFd) ::close(at);
        if (fd < 0) {
            errno = error == ENOTDIR && !last ? ELOOP : error;
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
            ::close(fd);
            errno = EXDEV;
            return -1;
        }
        if (last) return fd;
        at = fd;
        start = slash + 1;
    }
}

}  // namespace

int OpenBeneath(int dirFd, const char* name, int flags, unsigned mode) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    // EAGAIN: a rename or mount raced the walk; the kernel asks for another try.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirFd, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
        if (errno != ENOSYS) return -1;
        return OpenBeneathByHand(dirFd, name, flags, mode);
    }
}

bool ReadAllAt(int fd, void* out, std::size_t count, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(fd, p, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        p += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool CloseFile(int fd) {
    const bool strike = Strikes(g_closes, g_failingClose);
    // Never retried on EINTR: on Linux the descriptor is gone once close returns.
    const bool closed = ::close(fd) == 0;
    if (strike) {
        errno = g_error.load();
        return false;
    }
    return closed;
}

ScopedFileFault::ScopedFileFault(const FileFaultPlan& plan) {
    g_failingWrite = plan.failingWrite;
    g_failingClose = plan.failingClose;
    g_error = plan.error;
    g_writes = 0;
    g_closes = 0;
    g_armed.store(true, std::memory_order_release);
}

ScopedFileFault::~ScopedFileFault() { g_armed.store(false, std::memory_order_release); }

int ScopedFileFault::WritesSeen() const { return g_writes.load(); }
int ScopedFileFault::ClosesSeen() const { return g_closes.load(); }
