// The fwupd backend against the machine's own fwupd, started on a private system bus with its
// state and cache in the test's folders: the real client's answers on a machine with nothing to
// update are read as empty lists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "harness/peer_guard.hpp"
#include "os_actions/firmware.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace fwupd_daemon_test {

using namespace os_actions::firmware;
using sim_device::testing::ScopedEnv;

TEST(FwupdDaemonTest, TheBackendChoosesTheDaemonAndReadsEmptyListsFromIt) {
  ZORV_REQUIRE_PEER(std::filesystem::exists(kFwupdClient), "the fwupd package is not installed (no fwupdmgr)");
  auto started = os_actions::testing::PrivateBus::start();
  ZORV_REQUIRE_PEER(started, started.error());
  auto& bus = *started;
  auto daemon = bus->start_daemon(os_actions::testing::fwupd_on(*bus));
  ZORV_REQUIRE_PEER(daemon, daemon.error());
  // The client finds the daemon where the program would: on the system bus its environment names.
  ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str());

  EXPECT_TRUE(fwupd_answers(fwupd_runner())) << bus->daemon_log(*daemon);
  FwupdFirmware firmware;
  const auto updates = firmware.updates();
  ASSERT_TRUE(updates) << updates.error();
  EXPECT_TRUE(updates->empty());
  const auto history = firmware.history();
  ASSERT_TRUE(history) << history.error();
  EXPECT_TRUE(history->empty());

  // Once the daemon is gone the same reading is an error, not an empty list.
  bus->stop_daemon(*daemon);
  EXPECT_FALSE(fwupd_answers(fwupd_runner()));
  EXPECT_FALSE(firmware.updates());
}

}  // namespace fwupd_daemon_test
