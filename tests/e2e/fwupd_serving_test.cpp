// The Updates section on the machine's own fwupd: the built program, with no simulated device,
// finds fwupd on a private system bus (its state and cache in the test's folders). Here it has
// nothing to flash, and an installation says so instead of pretending to run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness/peer_guard.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace fwupd_serving_test {

class ServingFwupd : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    auto daemon = bus->start_daemon(os_actions::testing::fwupd_on(*bus));
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    log = home.dir() / "settings.log";
    serve(home.machine_services(bus->address()), log.string());
  }
  void TearDown() override {
    settings.reset();
    bus.reset();
  }

  std::string logged() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::filesystem::path log;
};

TEST_F(ServingFwupd, TheProgramChoosesFwupdAndAnInstallationFindsNothingToInstall) {
  ASSERT_TRUE(eventually([&] { return logged().find("subject=firmware device=fwupd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << logged();
  const auto run = invoke("settings.section:updates", {"install-firmware", "--confirm"});
  EXPECT_NE(run.status, 0) << run.out;
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  const auto last = lines_of(run.out).back();
  EXPECT_EQ(last.rfind("failed: ", 0), 0u) << run.out;
  EXPECT_TRUE(last.ends_with("there is no firmware update to install")) << run.out;
}

// fwupd's client colours its warnings and draws progress meters for a terminal; the failure a
// person reads holds none of that.
TEST_F(ServingFwupd, ARefreshThatFailsSaysWhyInPlainText) {
  ASSERT_TRUE(eventually([&] { return logged().find("subject=firmware device=fwupd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << logged();
  const auto run = invoke("settings.section:updates", {"refresh-firmware"});
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  const auto last = lines_of(run.out).back();
  ASSERT_EQ(last.rfind("failed: Firmware metadata could not be refreshed: ", 0), 0u) << run.out;
  EXPECT_EQ(last.find('\x1b'), std::string::npos) << last;
  EXPECT_EQ(last.find("[31m"), std::string::npos) << last;
  EXPECT_EQ(last.find("[0m"), std::string::npos) << last;
  EXPECT_EQ(last.find('\r'), std::string::npos) << last;
}

}  // namespace fwupd_serving_test
}  // namespace e2e
