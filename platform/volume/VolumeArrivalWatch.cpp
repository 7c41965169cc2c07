/*
 * Compares successive volume listings on one thread, starting from a baseline the constructor
 * takes before that thread exists. A source's wake-up leads to a fresh listing, and keys absent
 * from the last one go to the handler. m_known needs no lock, because after construction only the
 * watch thread uses it.
 */
#include "platform/VolumeArrivalWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {
std::pair<std::string, std::string> KeyOf(const VolumeInfo& v) { return {v.mountPoint.string(), v.device}; }
}  // namespace

VolumeArrivalWatch::VolumeArrivalWatch(Lister list, std::vector<Source> sources, VolumeArrivalHandler onArrival)
    : m_list(std::move(list)), m_sources(std::move(sources)), m_onArrival(std::move(onArrival)) {
    for (const VolumeInfo& v : m_list()) m_known.insert(KeyOf(v));
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd >= 0) m_thread = std::thread([this] { Run(); });
}

VolumeArrivalWatch::~VolumeArrivalWatch() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        // The counter is never read back, so the stop stays pending even while Report runs. A
        // write lost to EINTR would leave join waiting on a poll that has no timeout.
        while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {}
        m_thread.join();
    }
    if (m_stopFd >= 0) ::close(m_stopFd);
}

void VolumeArrivalWatch::Run() {
    std::vector<pollfd> fds;
    fds.push_back({m_stopFd, POLLIN, 0});
    for (const Source& s : m_sources) fds.push_back({s.fd, s.events, 0});
    for (;;) {
        for (pollfd& p : fds) p.revents = 0;
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        bool woken = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            woken = true;
            if (fds[i].revents & (POLLNVAL | POLLHUP)) {
                // poll skips negative descriptors, and keeping the entry preserves the pairing of
                // fds[i] with m_sources[i - 1].
                fds[i].fd = -1;  // a source that has gone is no longer polled
                continue;
            }
            if (m_sources[i - 1].drain) m_sources[i - 1].drain();
        }
        if (woken) {
            m_wakeups.fetch_add(1);
            Report();
        }
    }
}

void VolumeArrivalWatch::Report() {
    std::set<std::pair<std::string, std::string>> now;
    for (const VolumeInfo& v : m_list()) {
        const auto key = KeyOf(v);
        now.insert(key);
        if (!m_known.count(key) && m_onArrival) m_onArrival(v);
    }
    // Replacing instead of merging forgets unmounted volumes, so a later listing can report their
    // return.
    m_known = std::move(now);
}

}  // namespace platform
