#pragma once
// What the host's files hold, to show that a test run left them as they were: for each path a
// line naming it and its content (SHA-256 of the bytes, the size, where the holes of a sparse
// file lie), a symbolic link's target, or "missing"; a folder is walked and each entry below it
// gets its own line. Sparse files such as /var/log/lastlog are read by their data only, so a
// large one costs no more than what it holds.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace harness {

// Path (and, below a folder, each entry) to a description of what it holds.
using HostSnapshot = std::map<std::string, std::string>;

[[nodiscard]] HostSnapshot snapshot(const std::vector<std::filesystem::path>& paths);

// One line per path whose description differs, e.g. "/etc/passwd: changed".
[[nodiscard]] std::vector<std::string> differences(const HostSnapshot& before, const HostSnapshot& after);

// The host's login records, which the account tools write beside what they are pointed at.
[[nodiscard]] std::vector<std::filesystem::path> login_files();

// What the whole test run must leave unchanged: the login records, the time zone, and the
// invoking user's own settings folder (~/.config/zorv, and $XDG_CONFIG_HOME/zorv when that is
// elsewhere).
[[nodiscard]] std::vector<std::filesystem::path> watched_host_files();

}  // namespace harness
