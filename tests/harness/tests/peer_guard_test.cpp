// The guard, watched from outside: a test whose peer's program cannot be reached fails under CI
// and says why, and is skipped elsewhere.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/bounded_command.hpp"
#include "harness/peer_guard.hpp"

namespace peer_guard_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a separate probe program under different settings of CI and of the tool folders, then
// checks its exit status and its output. A second test calls the tool finder directly, with a
// planted program first on PATH and then in a folder named by ZORV_TEST_TOOL_DIRS. Both tests
// change this process's environment for a moment and put back CI and PATH, as a later child or
// lookup would see what was left behind.
struct ProbeCase {
  std::string label;
  std::optional<std::string> ci;  // none: CI unset
  bool peer_reachable;
  bool exits_zero;
  // Text that has to appear somewhere in the probe's standard output.
  std::string says;
};

TEST(PeerGuard, FailsUnderCiAndSkipsElsewhereWhenThePeerIsUnreachable) {
  char tmpl[] = "/tmp/zorv-guard-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path empty = tmpl;
  const ProbeCase cases[] = {
      {"CI=true, no daemon", "true", false, false, "required here but missing: dbus-daemon is not installed"},
      {"CI=1, no daemon", "1", false, false, "required here but missing: dbus-daemon is not installed"},
      {"CI unset, no daemon", std::nullopt, false, true, "[  SKIPPED ]"},
      {"CI=false, no daemon", "false", false, true, "[  SKIPPED ]"},
      {"CI=true, daemon installed", "true", true, true, "[       OK ]"},
  };
  for (const auto& c : cases) {
    bounded_command::Environment env;
    // Pointing the finder at an empty folder makes the daemon unreachable even on a machine that
    // has it installed.
    if (!c.peer_reachable) env.emplace_back("ZORV_TEST_TOOL_DIRS", empty.string());
    // The child inherits this process's environment; the variable is taken away for the unset case.
    if (c.ci) env.emplace_back("CI", *c.ci);
    const char* saved = std::getenv("CI");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment is changed.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    if (!c.ci) ::unsetenv("CI");
    auto out = bounded_command::run(ZORV_GUARD_PROBE, {"--gtest_filter=GuardProbe.*"}, std::nullopt, 1 << 20, 60s, env);
    // CI is put back before the assertion below, which leaves the test at once when the probe
    // could not be run.
    if (old) ::setenv("CI", old->c_str(), 1);
    ASSERT_TRUE(out) << c.label << ": " << out.error().text();
    // A skipped test still counts as success for the exit status, so the text checked next is what
    // tells a skip from a pass.
    EXPECT_EQ(out->status.success(), c.exits_zero) << c.label << ":\n" << out->stdout_bytes;
    EXPECT_NE(out->stdout_bytes.find(c.says), std::string::npos) << c.label << ":\n" << out->stdout_bytes;
    if (!c.peer_reachable) {
      EXPECT_NE(out->stdout_bytes.find("dbus-daemon is not installed (looked in " + empty.string() + ")"),
                std::string::npos)
          << c.label << ": the reason names the program and where it was looked for:\n"
          << out->stdout_bytes;
    }
  }
  fs::remove_all(empty);
}

TEST(ToolFinder, LooksOnlyInTheSystemFoldersNotOnTheSearchPath) {
  char tmpl[] = "/tmp/zorv-finder-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path planted = fs::path(tmpl) / "zorv-planted-tool";
  {
    std::FILE* f = std::fopen(planted.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\n", f);
    std::fclose(f);
  }
  // The planted file is made executable, so its permissions cannot be the reason it is not found.
  fs::permissions(planted, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (std::string(tmpl) + ":" + old_path).c_str(), 1);
  // The result is kept and PATH restored before anything is checked.
  const auto found = harness::find_tool("zorv-planted-tool");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(found) << "a program first on PATH was taken: " << found->string();

  ::setenv("ZORV_TEST_TOOL_DIRS", (std::string("relative/dir:") + tmpl).c_str(), 1);
  // The variable now holds a relative folder and the planted one, separated by a colon. Both calls
  // must come before it is unset.
  const auto chosen = harness::find_tool("zorv-planted-tool");
  const auto dirs = harness::tool_dirs();
  ::unsetenv("ZORV_TEST_TOOL_DIRS");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, planted);
  // Of the two folders given, only the absolute one may remain in the list.
  EXPECT_EQ(dirs, std::vector<fs::path>{fs::path(tmpl)}) << "a relative folder is never searched";
  fs::remove_all(tmpl);
}

}  // namespace peer_guard_test
