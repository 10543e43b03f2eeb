// A test program the guard's own test runs: one test needing a peer program, as the real tests
// do, so the guard can be watched failing under CI and skipping elsewhere.
#include <gtest/gtest.h>

#include "harness/peer_guard.hpp"

TEST(GuardProbe, NeedsThePrivateBusDaemon) {
  const auto daemon = harness::find_tool("dbus-daemon");
  ZORV_REQUIRE_PEER(daemon, daemon.error());
  EXPECT_TRUE(daemon->is_absolute());
}
