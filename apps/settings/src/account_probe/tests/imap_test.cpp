// The mail check against Dovecot and against the scripted responder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "harness/private_namespace.hpp"
#include "probe_fixture.hpp"
#include "responder.hpp"

namespace imap_test {

using namespace probe_test;
using namespace std::chrono_literals;

// Runs one probe on an "email" account built from a JSON config string, so the tests vary just the
// config, the secret and the options. The call returns when the probe has its result, which lets
// callers time it with a steady clock.
account_probe::ProbeResult check(const std::string& config, std::string_view secret,
                                 account_probe::ProbeOptions options) {
  return account_probe::probe_account(account("email", config), base::SecretBuffer(secret), options);
}

// Signs in to a real Dovecot with the account data that Peers::dovecot() writes to its passwd
// file, and compares the whole result text for each case.
TEST(ImapCheckAgainstDovecot, SignsInOrSaysWhyNot) {
  auto& peers = Peers::get();
  const Server& dovecot = peers.dovecot();
  PROBE_REQUIRE_SERVER(dovecot);
  struct Case {
    std::string name;
    std::string host;
    std::string login;
    std::string secret;
    // True makes the check trust the authority that did not sign the server's certificate, so the
    // TLS handshake has to fail before a login is sent.
    bool other_ca;
    std::string expected;
  };
  const Case cases[] = {
      {"alice", "127.0.0.1", "alice@example.test", "s3cret", false, "ok: IMAP sign-in succeeded"},
      {"by name", "localhost", "alice@example.test", "s3cret", false, "ok: IMAP sign-in succeeded"},
      {"spaces around login and secret", "127.0.0.1", "  alice@example.test ", " s3cret  ", false,
       "ok: IMAP sign-in succeeded"},
      {"bob's quote and backslash", "127.0.0.1", "bob", "q\"uo\\te", false, "ok: IMAP sign-in succeeded"},
      {"wrong password", "127.0.0.1", "alice@example.test", "s3cret-not", false,
       "failed: IMAP server rejected the saved credential"},
      {"unknown user", "127.0.0.1", "mallory", "s3cret", false, "failed: IMAP server rejected the saved credential"},
      {"another authority", "127.0.0.1", "alice@example.test", "s3cret", true,
       "failed: could not establish the secure IMAP connection"},
      {"address not on the certificate", "127.0.0.2", "alice@example.test", "s3cret", false,
       "failed: could not establish the secure IMAP connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto roots = c.other_ca ? peers.ca().other_roots() : peers.ca().roots();
    const auto result = check(imap_config(c.host, dovecot.port, c.login), c.secret, {.roots = roots, .step_limit = kServerStepLimit});
    EXPECT_EQ(describe(result), c.expected);
    // The result text must not carry kSecret, whether the sign-in worked or not.
    EXPECT_EQ(describe(result).find(kSecret), std::string::npos);
  }
  // Dovecot's own log has to name bob, so his success is confirmed by the server too and not just
  // by the check's text.
  EXPECT_NE(peers.dovecot_log().find("Login: user=<bob>"), std::string::npos);
}

TEST(ImapCheckAgainstDovecot, TheSystemAuthoritiesDoNotTrustTheTestServer) {
  auto& peers = Peers::get();
  const Server& dovecot = peers.dovecot();
  PROBE_REQUIRE_SERVER(dovecot);
  // The address and login are those of the alice case that succeeds above, but roots is left
  // unset. The test authority is then not among the trusted ones, and the handshake must fail.
  EXPECT_EQ(describe(check(imap_config("127.0.0.1", dovecot.port, "alice@example.test"), kSecret, {.step_limit = kServerStepLimit})),
            "failed: could not establish the secure IMAP connection");
}

TEST(ImapCheck, AClosedPortCannotBeReached) {
  // free_port() has closed its socket again, so nothing listens on this port and the kernel
  // refuses the connect at once instead of letting it time out.
  const std::uint16_t port = free_port();
  const auto result = check(imap_config("127.0.0.1", port, "alice"), kSecret, {.roots = Peers::get().ca().roots()});
  EXPECT_EQ(describe(result), "failed: could not reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

// Plays fixed server scripts to the check. The check tags LOGIN with a1 and LOGOUT with a2, so the
// scripted replies must use the same tags to count as answers.
TEST(ImapCheckAgainstResponder, JudgesGreetingsAndReplies) {
  struct Case {
    std::string name;
    std::vector<Step> script;
    std::string expected;
  };
  const std::string greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
  // Most scripts end in silence(), so the expected text has to come from the bytes already sent:
  // waiting on would give one of the timeout texts instead. The 70000 bytes without a line end
  // must therefore be turned down for their length. Untagged lines before the tagged reply are
  // skipped, and "ok" counts in lower case. Once LOGIN is accepted, a lost connection no longer
  // changes the success. A continuation or a foreign tag is reported with the same text as a
  // dropped connection.
  const Case cases[] = {
      {"PREAUTH greeting", {send("* PREAUTH already in\r\n"), silence()},
       "failed: server did not provide a valid IMAP greeting"},
      {"BYE greeting", {send("* BYE too busy\r\n"), silence()}, "failed: server did not provide a valid IMAP greeting"},
      {"tagged greeting", {send("a1 OK hello\r\n"), silence()}, "failed: server did not provide a valid IMAP greeting"},
      {"greeting without line end", {send(std::string(70000, 'x')), silence()},
       "failed: server did not provide a valid IMAP greeting"},
      {"close before the greeting", {close_now()}, "failed: IMAP server closed the connection unexpectedly"},
      {"tagged NO", {send(greeting), read_line(), send("a1 NO [AUTHENTICATIONFAILED] nope\r\n"), silence()},
       "failed: IMAP server rejected the saved credential"},
      {"tagged BAD", {send(greeting), read_line(), send("a1 BAD what\r\n"), silence()},
       "failed: IMAP server rejected the saved credential"},
      {"untagged lines before OK", {send(greeting), read_line(), send("* CAPABILITY IMAP4rev1\r\na1 ok done\r\n"),
                                    read_line(), send("* BYE\r\na2 OK bye\r\n"), silence()},
       "ok: IMAP sign-in succeeded"},
      {"drop after LOGIN OK", {send(greeting), read_line(), send("a1 OK in\r\n"), close_now()},
       "ok: IMAP sign-in succeeded"},
      {"drop after LOGIN", {send(greeting), read_line(), close_now()},
       "failed: IMAP server closed the connection unexpectedly"},
      {"continuation instead of a reply", {send(greeting), read_line(), send("+ go on\r\n"), silence()},
       "failed: IMAP server closed the connection unexpectedly"},
      {"another tag", {send(greeting), read_line(), send("x9 OK hm\r\n"), silence()},
       "failed: IMAP server closed the connection unexpectedly"},
  };
  const auto& ca = Peers::get().ca();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsResponder responder(ca, c.script);
    // "localhost" is a name on the test certificate, so the handshake passes and the script alone
    // decides the outcome.
    const auto result = check(imap_config("localhost", responder.port(), "alice"), kSecret, {.roots = ca.roots()});
    EXPECT_EQ(describe(result), c.expected);
    EXPECT_EQ(describe(result).find(kSecret), std::string::npos);
  }
}

// Compares the bytes the server receives with the expected line, which pins down trimming, the
// fallback from username to email, and quoting.
TEST(ImapCheckAgainstResponder, SendsTheLoginLineExactly) {
  struct Case {
    std::string name;
    std::string config_login;  // JSON members
    std::string secret;
    std::string line;
  };
  // In the escaping case the JSON text b\"o\\b decodes to b"o\b, and quoting for IMAP turns that
  // back into b\"o\\b inside quotes. A username of three spaces trims to nothing, so the email is
  // used, itself trimmed. A secret of three spaces also trims to nothing but is still sent, as "".
  const Case cases[] = {
      {"plain", R"("username":"alice")", "s3cret", "a1 LOGIN \"alice\" \"s3cret\"\r\n"},
      {"blank username falls back to email", R"("username":"   ","email":" a@example.test ")", "s3cret",
       "a1 LOGIN \"a@example.test\" \"s3cret\"\r\n"},
      {"quote and backslash escaped", R"("username":"b\"o\\b")", "q\"uo\\te", "a1 LOGIN \"b\\\"o\\\\b\" \"q\\\"uo\\\\te\"\r\n"},
      {"three spaces are an empty secret", R"("username":"alice")", "   ", "a1 LOGIN \"alice\" \"\"\r\n"},
      {"UTF-8 kept", R"("username":"zoë")", "s3cret", "a1 LOGIN \"zoë\" \"s3cret\"\r\n"},
  };
  const auto& ca = Peers::get().ca();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script answers LOGIN and then reads once more, so that the LOGOUT line is recorded
    // before the connection closes.
    TlsResponder responder(ca, {send("* OK hi\r\n"), read_line(), send("a1 OK in\r\n"), read_line(),
                                send("a2 OK out\r\n"), close_now()});
    // The JSON is put together by hand because the cases supply their own login members, among
    // them a blank username next to an email.
    const std::string config =
        R"({"imap_host":"127.0.0.1","imap_port":)" + std::to_string(responder.port()) + "," + c.config_login + "}";
    EXPECT_EQ(describe(check(config, c.secret, {.roots = ca.roots()})), "ok: IMAP sign-in succeeded");
    // Comparing everything received also shows an extra command ahead of LOGIN or between the two
    // lines.
    EXPECT_EQ(responder.received(), c.line + "a2 LOGOUT\r\n");
  }
}

// Lets the server fall silent at a different stage in each case and checks both the text and the
// time taken.
TEST(ImapCheckAgainstResponder, EachStepHasItsTimeLimit) {
  struct Case {
    std::string name;
    std::vector<Step> script;
    // False leaves out the server's side of the handshake, so the check is still waiting for TLS
    // when its limit ends.
    bool tls;
    std::string expected;
  };
  // Silence in place of the greeting has a text of its own, while a stalled handshake and a
  // stalled LOGIN share one. An unanswered LOGOUT still counts as success, because the credential
  // was accepted before it.
  const Case cases[] = {
      {"no handshake", {silence()}, false, "failed: IMAP server did not answer before the timeout"},
      {"silence after the handshake", {silence()}, true, "failed: IMAP server response timed out"},
      {"no answer to LOGIN", {send("* OK hi\r\n"), silence()}, true,
       "failed: IMAP server did not answer before the timeout"},
      {"no answer to LOGOUT", {send("* OK hi\r\n"), read_line(), send("a1 OK in\r\n"), silence()}, true,
       "ok: IMAP sign-in succeeded"},
  };
  const auto& ca = Peers::get().ca();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsResponder responder(ca, c.script, c.tls);
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        check(imap_config("localhost", responder.port(), "alice"), kSecret, {.roots = ca.roots(), .step_limit = 200ms});
    EXPECT_EQ(describe(result), c.expected);
    // Two seconds is ten times the 200 ms step limit: enough room for a slow machine, yet short
    // enough to show a step that ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
}

// A loopback listener that never accepts and whose queue is already full: the kernel drops
// every further SYN, so a connect to it neither succeeds nor is refused.
class FullListener {
 public:
  // Any failure on the way returns early with m_full still false, so the object stays destructible
  // and the test must ask full() before relying on it.
  FullListener() {
    const auto listener = listen_on_loopback(0);
    if (!listener) return;
    m_listen = listener->fd;
    m_port = listener->port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    // Connect until one connect stays pending: from then on the queue is full.
    for (int i = 0; i < 16 && !m_full; ++i) {
      // Non-blocking, so that connect() returns EINPROGRESS on a full queue instead of holding up
      // the test.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return;
      // Stored before connect(), so the destructor closes the descriptor whichever way this turn
      // ends.
      m_clients.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      if (errno != EINPROGRESS) return;
      pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
      // A connect that completes makes the socket writable, poll() returns 1 and the loop adds
      // another client. Only 200 ms without an event gives 0, which means the kernel is dropping
      // the SYN.
      m_full = ::poll(&wait, 1, 200) == 0;
    }
  }
  ~FullListener() {
    // The clients stay open until here because their connections are what keeps the queue full.
    for (const int fd : m_clients) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
  }
  // A copy would close the same descriptors a second time.
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  [[nodiscard]] bool full() const { return m_full; }
  [[nodiscard]] asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), m_port}; }

 private:
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::vector<int> m_clients;
  bool m_full = false;
};

// Makes a resolver that ignores the host and port it is asked for and returns its own copy of the
// given addresses. The configured name then appears in messages while the connection goes
// elsewhere.
account_probe::Resolver answering(account_probe::Endpoints answer) {
  return [answer](asio::io_context&, const std::string&, std::uint16_t, std::chrono::milliseconds) {
    return std::expected<account_probe::Endpoints, account_probe::ResolveError>(answer);
  };
}

// Addresses are tried in turn, but the step limit covers them together, so one silent address can
// use up the time of those after it.
TEST(ImapCheckAgainstResponder, OneConnectDeadlineCoversEveryAddress) {
  const auto& ca = Peers::get().ca();
  FullListener first;
  FullListener second;
  // With room left in a queue the connect would succeed, and the test would no longer measure the
  // connect deadline.
  ASSERT_TRUE(first.full() && second.full()) << "could not fill a listener's queue";
  TlsResponder responder(ca, {send("* OK hi\r\n"), read_line(), send("a1 OK in\r\n"), close_now()});
  const asio::ip::tcp::endpoint answering_address{asio::ip::make_address("127.0.0.1"), responder.port()};
  struct Case {
    std::string name;
    account_probe::Endpoints answer;
  };
  const Case cases[] = {
      {"two silent addresses", {first.endpoint(), second.endpoint()}},
      {"a silent address before one that answers", {first.endpoint(), answering_address}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto result = check(imap_config("localhost", 993, "alice"), kSecret,
                              {.roots = ca.roots(), .step_limit = 500ms, .resolver = answering(c.answer)});
    const auto took = std::chrono::steady_clock::now() - started;
    // The message names the configured host and port, not the addresses the resolver returned.
    EXPECT_EQ(describe(result), "failed: could not reach localhost:993: connection timed out");
    // One shared deadline ends near 500 ms, while a separate one for each of two silent addresses
    // would take about 1000 ms. The bound of 900 ms lies between the two.
    EXPECT_LT(took, 900ms) << "each address had a deadline of its own";
  }
  EXPECT_EQ(responder.connections(), 0) << "the deadline was spent on the silent address";
}

TEST(ImapCheck, AResolverThatNeverAnswersEndsAtTheStepLimit) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  harness::NamespaceOptions options;
  options.network = true;
  options.private_etc = true;
  // Only the name server below is asked, and the C library would wait a minute for it.
  options.etc_files = {{"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n"},
                       {"nsswitch.conf", "hosts: files dns\n"}};
  options.timeout = std::chrono::seconds(60);
  // The test's own small set of roots: loading the system's would spend part of the limit.
  const auto roots = Peers::get().ca().roots();
  const auto run = harness::run_in_private_namespace(options, [&] {
    // The socket is bound but never read, so queries wait in its buffer. Without it the kernel
    // would report the port as unreachable and the lookup could fail early instead of hanging.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "no name-server socket";
    const auto config = imap_config("mail.example.test", 993, "alice");
    // When the second check starts, the C library may still be waiting on the first lookup, and
    // that must not delay the second beyond its own limit.
    for (const char* which : {"first check", "the check right after it"}) {
      SCOPED_TRACE(which);
      const auto started = std::chrono::steady_clock::now();
      const auto result = check(config, kSecret, {.roots = roots, .step_limit = 1s});
      EXPECT_EQ(describe(result), "failed: server name resolution timed out");
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
    // The lookups did reach the name server, which is what kept them waiting.
    pollfd wait{.fd = silent, .events = POLLIN, .revents = 0};
    EXPECT_EQ(::poll(&wait, 1, 0), 1);
    ::close(silent);
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

TEST(ImapCheckAgainstResponder, TriesTheNextAddressWithinTheSameDeadline) {
  const auto& ca = Peers::get().ca();
  TlsResponder responder(ca, {send("* OK hi\r\n"), read_line(), send("a1 OK in\r\n"), close_now()});
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // The first address refuses at once and so uses almost none of the deadline, unlike a silent
  // one, which leaves time to reach the responder at the second.
  const account_probe::Endpoints answer = {{loopback, free_port()}, {loopback, responder.port()}};
  const auto resolver = [&](asio::io_context&, const std::string&, std::uint16_t, std::chrono::milliseconds) {
    return std::expected<account_probe::Endpoints, account_probe::ResolveError>(answer);
  };
  EXPECT_EQ(describe(check(imap_config("localhost", 993, "alice"), kSecret, {.roots = ca.roots(), .resolver = resolver})),
            "ok: IMAP sign-in succeeded");
  // One connection means that the check stopped at the address that worked and did not sign in
  // twice.
  EXPECT_EQ(responder.connections(), 1);
}

}  // namespace imap_test
