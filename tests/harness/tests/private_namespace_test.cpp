// What a run in a private namespace changes stays inside it, and what fails inside reaches the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/driverless_printer.hpp"
#include "harness/private_namespace.hpp"

namespace private_namespace_test {

namespace fs = std::filesystem;
using Outcome = harness::NamespaceRun::Outcome;

// Runs small bodies of checks in a private namespace and compares what they see inside with what
// the host shows afterwards. The first test covers files, the second the network and the third how
// a result travels back through the outcome and its reason. All three need root, which each asks
// for before doing anything else.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PrivateNamespace, WritesToEtcAndTheLogsStayInside) {
  ZORV_REQUIRE_ROOT("to make a private mount namespace");
  const fs::path written_etc = "/etc/zorv-harness-written";
  const fs::path written_log = "/var/log/zorv-harness-written";
  // A file left on the host by an earlier run would make the checks after the run fail for the
  // wrong reason, so the test stops here if one exists.
  ASSERT_FALSE(fs::exists(written_etc));
  ASSERT_FALSE(fs::exists(written_log));
  const std::string host_passwd = read_all("/etc/passwd");

  harness::NamespaceOptions options;
  options.private_etc = true;
  // This one-line passwd stands in for the host's inside the run; the body reads it back, and the
  // host's own text is compared with host_passwd at the end.
  options.etc_files = {{"passwd", "root:x:0:0:root:/root:/bin/sh\n"}};
  options.empty_folders = {"/var/log"};
  options.silent_dev_log = true;
  const auto run = harness::run_in_private_namespace(options, [&] {
    EXPECT_EQ(read_all("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
    // Either file will do, since not every system has both. Neither is in etc_files, so finding
    // one shows that /etc was filled from the host.
    EXPECT_TRUE(fs::exists("/etc/login.defs") || fs::exists("/etc/nsswitch.conf")) << "the host's /etc is copied";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // it is read back below.
    std::ofstream(written_etc) << "inside\n";
    std::ofstream(written_log) << "inside\n";
    EXPECT_EQ(read_all(written_etc), "inside\n");
    EXPECT_TRUE(fs::is_empty("/var/log") || fs::exists(written_log));
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
  EXPECT_FALSE(fs::exists(written_etc)) << "a write to /etc reached the host";
  EXPECT_FALSE(fs::exists(written_log)) << "a write to /var/log reached the host";
  EXPECT_EQ(read_all("/etc/passwd"), host_passwd);
  // With an error code, remove does not throw when there is nothing to delete, which is the
  // expected case; it clears up only what leaked.
  std::error_code ec;
  fs::remove(written_etc, ec);
  fs::remove(written_log, ec);
}

TEST(PrivateNamespace, ItsNetworkIsAnUpLoopbackOfItsOwn) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  // A port listening on the host's loopback is not reachable from inside.
  const int host_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind, and getsockname reads back which
  // one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(host_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(host_listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(host_listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t host_port = ntohs(addr.sin_port);
  // The port has to answer from the host first; otherwise its silence inside would prove nothing.
  // The listener stays open until the run is over for the same reason.
  ASSERT_TRUE(harness::loopback_port_answers(host_port));

  const auto run = harness::run_in_private_namespace(harness::driverless_printer_namespace(), [&] {
    EXPECT_FALSE(harness::loopback_port_answers(host_port)) << "the host's loopback is reachable";
    const int inner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(inner, reinterpret_cast<sockaddr*>(&own), sizeof own), 0) << "loopback is not up";
    ASSERT_EQ(::listen(inner, 1), 0);
    socklen_t l = sizeof own;
    ::getsockname(inner, reinterpret_cast<sockaddr*>(&own), &l);
    // The same probe must succeed on a listener opened inside, so the refusal of the host's port
    // is not just a loopback that never answers.
    EXPECT_TRUE(harness::loopback_port_answers(ntohs(own.sin_port)));
    ::close(inner);
    EXPECT_TRUE(fs::is_empty("/run")) << "/run is the host's";
  });
  ::close(host_listener);
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

TEST(PrivateNamespace, AFailureOrAMissingPeerInsideReachesTheTest) {
  ZORV_REQUIRE_ROOT("to make a private mount namespace");
  // The failure is raised on purpose and must come back as the outcome of the run, which is
  // checked here in place of the macro that expects a pass.
  const auto failed = harness::run_in_private_namespace({}, [] {
    ADD_FAILURE() << "(this failure inside the private run is expected by the test)";
  });
  EXPECT_EQ(failed.outcome, Outcome::failed);
  // A thrown PeerMissing is reported as an outcome of its own, apart from a failure, and its text
  // arrives unchanged in why.
  const auto missing = harness::run_in_private_namespace({}, [] { throw harness::PeerMissing{"no such daemon"}; });
  EXPECT_EQ(missing.outcome, Outcome::peer_missing);
  EXPECT_EQ(missing.why, "no such daemon");
  // An empty body has to pass, which shows that the two outcomes above came from their bodies and
  // not from setting up the namespace.
  const auto passed = harness::run_in_private_namespace({}, [] {});
  EXPECT_EQ(passed.outcome, Outcome::passed) << passed.why;
}

}  // namespace private_namespace_test
