#pragma once
// Whole reads and writes on file descriptors, and the close that ends a write: short transfers
// are continued, interrupted ones retried, and a transfer that cannot finish returns false with
// errno telling why. Every writer of the repository (profile files, package extraction, card
// files, ...) goes through WriteAll and CloseFile, so that the test seam below reaches them all.
// No Qt, no state apart from the seam; any thread.
//
// Fault seam (tests only): ScopedFileFault makes the Nth WriteAll and/or the Nth CloseFile
// after its creation fail with the given errno, as a full card or a late write error of a
// network or FAT file system would:
//
//     ScopedFileFault fault({.failingWrite = 2, .error = ENOSPC});  // the second write fails
//     ScopedFileFault fault({.failingClose = 1});                   // the first close fails (EIO)
//
// A failed write writes nothing; a failed close still releases the descriptor. Calls are counted
// from the seam's creation (WritesSeen, ClosesSeen tell how many there were, to find N for a
// writer). The seam is process-wide: keep one at a time, for the span of one test, while no
// other thread of the test writes files. Without a seam the functions cost one atomic load.
#include <cstddef>
#include <cstdint>

// Writes all `count` bytes; false with errno when they cannot all be written (ENOSPC when the
// file system takes no more).
bool WriteAll(int fd, const void* data, std::size_t count);

// Reads exactly `count` bytes at `offset`; false with errno (EIO at the end of the file).
bool ReadAllAt(int fd, void* out, std::size_t count, std::uint64_t offset);

// Closes `fd`; false with errno when the close reports an error (the data may not have reached
// the file). The descriptor is released in every case and must not be closed again.
bool CloseFile(int fd);

// Opens `name` (one part or several joined by "/", never absolute, never "..") below the folder
// open as `dirFd`, following no symbolic link and entering no other mounted file system on the
// way or at the end: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV, or,
// on a kernel without it, the same checks part by part (O_NOFOLLOW and the folder's device).
// -1 with errno otherwise: ELOOP for a link, EXDEV for another file system, as openat for the
// rest. `mode` counts only with O_CREAT. Writers that must stay on one card or in one folder
// reach their files this way.
int OpenBeneath(int dirFd, const char* name, int flags, unsigned mode = 0);

struct FileFaultPlan {
    int failingWrite = 0;  // 1-based number of the WriteAll call that fails; 0: none
    int failingClose = 0;  // 1-based number of the CloseFile call that fails; 0: none
    int error = 5;         // errno of the failure (EIO)
};

class ScopedFileFault {
public:
    explicit ScopedFileFault(const FileFaultPlan& plan);
    ~ScopedFileFault();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

    int WritesSeen() const;
    int ClosesSeen() const;
};
