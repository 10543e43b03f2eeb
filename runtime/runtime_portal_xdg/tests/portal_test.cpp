#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime_portal_xdg/portal.hpp"

namespace {

namespace fs = std::filesystem;
using runtime_portal_xdg::DesktopOpenUri;
using runtime_portal_xdg::is_web_address;

TEST(WebAddress, OnlyAbsoluteHttpAndHttpsAddressesAreWebAddresses) {
  struct Case {
    const char* uri;
    bool web;
  };
  for (const Case& c : {
           Case{"http://portal.example/login?x=1", true},
           Case{"https://portal.example:8443/", true},
           Case{"HTTPS://Portal.Example/", true},
           Case{"file:///etc/passwd", false},
           Case{"javascript:alert(1)", false},
           Case{"data:text/html,<script>alert(1)</script>", false},
           Case{"/login", false},
           Case{"portal.example/login", false},
           Case{"ftp://portal.example/", false},
           Case{"http://", false},
           Case{"http://portal.example/a b", false},
           Case{"-h", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_web_address(c.uri), c.web) << c.uri;
  }
}

TEST(FileChooser, SaysNoChooserRunsHere) {
  runtime_portal_xdg::DesktopFileChooser chooser;
  auto chosen = chooser.open("Choose organization CA certificate");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().display(), "the desktop file chooser is not available");
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("portal-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A stand-in opener that records its arguments, then stays running like a browser would.
  std::string write_opener() {
    const fs::path script = dir / "opener";
    const std::string args = (dir / "args").string();
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"" << (dir / "pid").string() << "\"\nfor a in \"$@\"; do echo \"$a\"; done > \""
                          << args << ".tmp\"\nmv \"" << args << ".tmp\" \"" << args << "\"\nexec sleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  fs::path dir;
};

TEST_F(Opener, StartsTheOpenerDetachedWithTheAddressAsItsOneArgument) {
  DesktopOpenUri opener(write_opener());
  const auto started = std::chrono::steady_clock::now();
  auto done = opener.open("https://portal.example/login?a=1&b=2");
  ASSERT_TRUE(done) << done.error().display();
  // Not waited for: the opener keeps running after the call returned.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir / "args") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(dir / "args");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "https://portal.example/login?a=1&b=2\n");
  // The stand-in is in a session of its own; end it by its id so nothing of the test lingers.
  pid_t pid = 0;
  std::ifstream(dir / "pid") >> pid;
  ASSERT_GT(pid, 1);
  EXPECT_EQ(::kill(pid, SIGTERM), 0);
}

TEST_F(Opener, RefusesWhatIsNotAWebAddressAndFailsClearlyWithoutTheProgram) {
  DesktopOpenUri opener(write_opener());
  auto refused = opener.open("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the address is not a web address");
  EXPECT_FALSE(fs::exists(dir / "args"));

  DesktopOpenUri missing((dir / "no-such-opener").string());
  auto failed = missing.open("https://portal.example/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("is not installed on this device"), std::string::npos);
}

}  // namespace
