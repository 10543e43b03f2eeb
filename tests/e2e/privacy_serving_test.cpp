// The Device Privacy & Security section served by the built Settings program to the built
// zorv-action client: "open" selects the pane, which runs the security commands (stand-ins
// from the stand-in folder here) on its workers; with those commands frozen the program keeps answering.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "serving.hpp"

namespace e2e {
namespace privacy_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPrivacy = "settings.section:permissions";

class ServingPrivacy : public ServingTest {
 protected:
  // Each test starts the program itself, once its stand-ins are in place.
  void SetUp() override {}

  // Stand-ins for the four commands: each leaves a mark when started, then runs `body`.
  void start(const std::string& body) {
    fs::create_directories(bin());
    for (const char* name : {"findmnt", "lsblk", "firewall-cmd", "nft"}) {
      const fs::path file = bin() / name;
      std::ofstream(file) << "#!/bin/sh\n: > \"" << (home.dir() / name).string() << ".started\"\n" << body << "\n";
      ::chmod(file.c_str(), 0755);
    }
    serve(home.standins(bin()));
  }

  fs::path bin() const { return home.dir() / "bin"; }
  bool started(const char* command) const { return fs::exists(home.dir() / (std::string(command) + ".started")); }

  // How long the program took to answer `list` (the client's own start aside).
  std::chrono::milliseconds timed_list() const {
    const auto overhead = home.client_overhead();
    const auto begun = std::chrono::steady_clock::now();
    const auto listed = home.action({"list"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find(kPrivacy), std::string::npos) << listed.out;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun) - overhead;
  }
};

TEST_F(ServingPrivacy, OpenSelectsThePaneWhichAsksTheSystem) {
  start(R"(case "$0" in *findmnt) echo /dev/vda ;; *lsblk) echo disk ;; *) exit 1 ;; esac)");
  // Nothing is asked before the pane is shown.
  EXPECT_FALSE(started("findmnt"));
  const auto opened = home.action({"invoke", std::string(kPrivacy), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  const auto all_asked = [&] {
    return started("findmnt") && started("lsblk") && started("firewall-cmd") && started("nft");
  };
  EXPECT_TRUE(eventually(all_asked, 10s))
      << "the pane was not built, or its workers did not ask";
  const auto away = home.action({"invoke", "settings.section:sound", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_FALSE(settings->wait_exit(0ms)) << "the program ended";
}

// Commands that hang until their time limit hold up neither the window nor other programs.
TEST_F(ServingPrivacy, FrozenCommandsLeaveTheProgramAnswering) {
  start("exec sleep 8");
  EXPECT_LT(timed_list(), 1s);
  const auto begun = std::chrono::steady_clock::now();
  const auto opened = home.action({"invoke", std::string(kPrivacy), "open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  ASSERT_TRUE(eventually([&] { return started("findmnt"); }, 3s)) << "the pane's worker never asked";
  // findmnt is held for five seconds: every fact still shows as being checked meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_LT(timed_list(), 1s) << "list " << i << " with the commands frozen";
  EXPECT_FALSE(started("firewall-cmd")) << "the commands run one after another on the worker";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << "the checks above ran after the time limit";
  const auto away = home.action({"invoke", "settings.section:about", "open"});
  EXPECT_EQ(away.status, 0) << away.out;
  EXPECT_FALSE(settings->wait_exit(0ms)) << "the program ended";
}

// The privacy source is chosen once at start and logged: the machine's when no simulated device
// is named, the named device's otherwise.
TEST_F(ServingPrivacy, TheProgramLogsThePrivacySourceItChose) {
  struct Case {
    const char* name;
    bool device_named;
    std::string_view logged;
  };
  for (const Case& c : {Case{"no device named", false, R"(subject=privacy device="kernel, /proc and the audio server")"},
                        Case{"a device named", true, R"(subject=privacy device="simulated device")"}}) {
    const fs::path log = home.dir() / (std::string(c.name) + ".log");
    serve(c.device_named ? Env{} : home.machine_services(), log.string());
    const auto read_log = [&] {
      std::ifstream in(log);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(eventually([&] { return read_log().find(c.logged) != std::string::npos; }, 10s))
        << c.name << "\n" << read_log();
    settings.reset();
  }
}

}  // namespace privacy_serving_test
}  // namespace e2e
