#include "platform/NetworkState.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkState, ScopedReplacementAnswersUntilItsScopeEnds) {
    platform::NetworkStateService& system = platform::NetworkState();
    {
        platform::FakeNetworkState offline(false);
        platform::ScopedNetworkState scope(offline);
        EXPECT_FALSE(platform::NetworkState().IsConnected());
        offline.SetConnected(true);
        EXPECT_TRUE(platform::NetworkState().IsConnected());
    }
    EXPECT_EQ(&platform::NetworkState(), &system);
    // The system's answer depends on the machine; asking must simply work.
    (void)system.IsConnected();
}

}  // namespace
