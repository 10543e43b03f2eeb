#pragma once
// Runs part of a test in a forked child that has a mount namespace of its own, with `/` made
// private so nothing it mounts reaches the host, and on request a network namespace of its own
// whose loopback is up and carries multicast. Over that it lays what the options ask: a private
// /etc holding a copy of the host's with some files replaced, empty folders over others (/var/log,
// /run, ...), and a /dev/log that leads nowhere. Programs the child runs (account tools, daemons)
// then change only what the namespace holds. Needs root.
//
// The body uses the usual assertions; the child prints them as any test does and its exit says
// whether one failed. A body that finds a peer missing throws PeerMissing, so the test's guard
// decides (fail under CI, skip elsewhere):
//
//   const auto run = harness::run_in_private_namespace(options, [&] { ... });
//   ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness/peer_guard.hpp"

namespace harness {

struct NamespaceOptions {
  // A network namespace of its own, with only loopback (up, multicast on).
  bool network = false;
  // A tmpfs over /etc holding a copy of the host's /etc.
  bool private_etc = false;
  // Files written into the private /etc after the copy: a name relative to /etc, contents, mode.
  struct EtcFile {
    std::string name;
    std::string contents;
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                  std::filesystem::perms::group_read | std::filesystem::perms::others_read;
  };
  std::vector<EtcFile> etc_files;
  // Each of these that exists gets an empty tmpfs over it (e.g. /var/log, /var/mail, /run).
  std::vector<std::filesystem::path> empty_folders;
  // A plain file bound over /dev/log, so what programs send to the system log goes nowhere.
  bool silent_dev_log = false;
  // The child is killed when it runs longer.
  std::chrono::seconds timeout{180};
};

// Thrown inside the body when a peer it needs cannot start.
struct PeerMissing {
  std::string why;
};

struct NamespaceRun {
  enum class Outcome { passed, failed, peer_missing };
  Outcome outcome = Outcome::failed;
  std::string why;  // for failed: what went wrong outside the body's own assertions
};

NamespaceRun run_in_private_namespace(const NamespaceOptions& options, const std::function<void()>& body);

}  // namespace harness

#define ZORV_EXPECT_PASSED_IN_NAMESPACE(run)                                                      \
  do {                                                                                            \
    const ::harness::NamespaceRun& zorv_run_ = (run);                                             \
    ZORV_REQUIRE_PEER(zorv_run_.outcome != ::harness::NamespaceRun::Outcome::peer_missing, zorv_run_.why); \
    EXPECT_EQ(zorv_run_.outcome, ::harness::NamespaceRun::Outcome::passed) << zorv_run_.why;     \
  } while (false)
