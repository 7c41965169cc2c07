#pragma once
// Whole reads and writes on file descriptors: short transfers are continued, interrupted ones
// retried, and a transfer that cannot finish returns false with errno telling why.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

inline bool WriteAll(int fd, const void* data, std::size_t count)
{
    auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t done = ::write(fd, p, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        p += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

inline bool ReadAllAt(int fd, void* out, std::size_t count, std::uint64_t offset)
{
    auto* p = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(fd, p, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        p += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}
