#pragma once
// The one guard for tests that need something outside the program: a real peer the test starts
// (a server or daemon), a file that a package the project lists installs, or root. Without it
// such a test shows nothing, so under CI it fails and says what was missing; elsewhere, say on a
// workstation without the package, it is skipped with the same words. No test passes "either way".
//
//   auto keyring = accounts::testing::Keyring::start();
//   ZORV_REQUIRE_PEER(keyring, keyring.error());
//
// `why` is evaluated only when the peer is missing.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// True when the variable CI is set to anything but "", "0" or "false" (CI runs set CI=true).
[[nodiscard]] bool running_in_ci();

// The folders the tests' own tools are looked up in: the system's (/usr/sbin, /usr/bin, /sbin,
// /bin), never the search path of whoever runs the tests. ZORV_TEST_TOOL_DIRS (colon-separated)
// replaces them, which is how the guard's own test makes a peer's program unreachable.
[[nodiscard]] std::vector<std::filesystem::path> tool_dirs();

// The absolute path of an installed tool, or a sentence saying it is not installed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_tool(std::string_view name);

// Every one of the tools, or the sentence for the first that is missing.
[[nodiscard]] std::expected<void, std::string> find_tools(const std::vector<std::string_view>& names);

// True when this process runs as root.
[[nodiscard]] bool is_root();

}  // namespace harness

#define ZORV_REQUIRE_PEER(available, why)                                                 \
  do {                                                                                    \
    if (!(available)) {                                                                   \
      if (::harness::running_in_ci()) FAIL() << "required here but missing: " << (why); \
      GTEST_SKIP() << (why);                                                              \
    }                                                                                     \
  } while (false)

// Root, which tests that act as another user or change mounts need.
#define ZORV_REQUIRE_ROOT(what) ZORV_REQUIRE_PEER(::harness::is_root(), std::string("needs root ") + (what))
