#pragma once
// Whether this machine has a network connection, asked by the main dialog before it starts the
// update check and by the updater's start-up gate. "Connected" means: some interface is up, is not
// a loopback interface and has an address. Any thread may ask; the answer is read fresh each time.
// The service in use can be replaced by a test double for the length of a scope.

namespace platform {

class NetworkStateService {
public:
    virtual ~NetworkStateService() = default;
    virtual bool IsConnected() = 0;
};

// The service in use: the system's, unless a test put a replacement in place.
NetworkStateService& NetworkState();

// Puts `replacement` in place of the service until the end of the scope.
class ScopedNetworkState {
public:
    explicit ScopedNetworkState(NetworkStateService& replacement);
    ~ScopedNetworkState();
    ScopedNetworkState(const ScopedNetworkState&) = delete;
    ScopedNetworkState& operator=(const ScopedNetworkState&) = delete;

private:
    NetworkStateService* m_previous;
};

// Test double: answers what the test set.
class FakeNetworkState : public NetworkStateService {
public:
    explicit FakeNetworkState(bool connected) : m_connected(connected) {}
    bool IsConnected() override { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }

private:
    bool m_connected;
};

}  // namespace platform
