/*
 * Answers whether an interface other than loopback is up and running with an IPv4 or IPv6 address,
 * through a service held in an atomic pointer that a scope object swaps and later restores, so
 * nested scopes must end in reverse order.
 */
#include "platform/NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <atomic>

namespace platform {
namespace {

class SystemNetworkState : public NetworkStateService {
public:
    bool IsConnected() override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return false;
        bool connected = false;
        for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
            // getifaddrs can list an interface without an address, and then there is no family to
            // read.
            if (entry->ifa_addr == nullptr) continue;
            const int family = entry->ifa_addr->sa_family;
            const bool up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
            const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            connected = up && !loopback && (family == AF_INET || family == AF_INET6);
        }
        freeifaddrs(list);
        return connected;
    }
};

SystemNetworkState g_system;
std::atomic<NetworkStateService*> g_current{&g_system};

}  // namespace

NetworkStateService& NetworkState() { return *g_current.load(); }

ScopedNetworkState::ScopedNetworkState(NetworkStateService& replacement)
    : m_previous(g_current.exchange(&replacement)) {}

ScopedNetworkState::~ScopedNetworkState() { g_current.store(m_previous); }

}  // namespace platform
