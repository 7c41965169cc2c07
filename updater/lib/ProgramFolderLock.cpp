/*
 * Takes and keeps a non-blocking exclusive flock on the folder's own descriptor. The descriptor is
 * stored only after the lock succeeds, so closing it in the destructor releases the lock.
 */
#include "ProgramFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vistrel {

ProgramFolderLock::~ProgramFolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

ProgramFolderLock::State ProgramFolderLock::Take(const std::filesystem::path& folder, std::string* why) {
    // Once held, later calls answer at once without looking at `folder`; after any other result a
    // new call tries again.
    if (m_state == State::Held) return m_state;
    // O_CLOEXEC: a program the updater starts never inherits the folder's lock.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return m_state = State::CannotOpen;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return m_state = State::Busy;
        if (why) *why = std::strerror(error);
        return m_state = State::CannotLock;
    }
    m_fd = fd;
    return m_state = State::Held;
}

}  // namespace vistrel
