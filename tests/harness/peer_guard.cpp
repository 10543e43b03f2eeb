/*
 * Answers what the guard macros ask: whether this is a CI run, whether a tool is installed, and
 * whether the process is root. The environment is read afresh on each call, so a change to it
 * takes effect at the next one.
 */
#include "harness/peer_guard.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

namespace harness {

namespace fs = std::filesystem;

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "0" && value != "false";
}

std::vector<fs::path> tool_dirs() {
  const char* chosen = std::getenv("ZORV_TEST_TOOL_DIRS");
  // Only an unset variable gives the defaults. Set but empty, it gives no folders, and find_tool()
  // reports "looked in no folder".
  if (chosen == nullptr) return {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  std::vector<fs::path> dirs;
  std::stringstream in(chosen);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // Only absolute folders: a relative one would depend on where the test happens to run.
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
  }
  return dirs;
}

std::expected<fs::path, std::string> find_tool(std::string_view name) {
  std::string looked;
  for (const auto& dir : tool_dirs()) {
    const fs::path candidate = dir / name;
    // X_OK also holds for a folder that can be entered, hence the second check.
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
    looked += looked.empty() ? dir.string() : ", " + dir.string();
  }
  return std::unexpected(fmt::format("{} is not installed (looked in {})", name, looked.empty() ? "no folder" : looked));
}

std::expected<void, std::string> find_tools(const std::vector<std::string_view>& names) {
  for (const auto name : names) {
    if (auto found = find_tool(name); !found) return std::unexpected(found.error());
  }
  return {};
}

bool is_root() { return ::geteuid() == 0; }

}  // namespace harness
