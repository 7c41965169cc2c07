#include "io/FileIo.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>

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
