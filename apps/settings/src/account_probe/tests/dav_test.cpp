// The DAV check against Radicale and against the scripted responder, and the PROPFIND document.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "account_probe/dav.hpp"
#include "probe_fixture.hpp"
#include "responder.hpp"

namespace dav_test {

using namespace probe_test;
using account_probe::Property;

// The values go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string dav_config(const std::string& key, const std::string& url, const std::string& user) {
  return R"({")" + key + R"(":")" + url + R"(","username":")" + user + R"("})";
}

// Runs the whole check against a real server: three account types that succeed, then failures of
// the credential, the permission, the certificate and the connection.
TEST(DavCheckAgainstRadicale, SignsInOrSaysWhyNot) {
  auto& peers = Peers::get();
  const Server& radicale = peers.radicale();
  PROBE_REQUIRE_SERVER(radicale);
  const std::string port = std::to_string(radicale.port);
  const std::uint16_t closed = free_port();
  struct Case {
    std::string name;
    std::string type;
    std::string url;
    std::string secret;
    // Hands the check a different set of roots, so the server's certificate must not verify.
    bool other_ca;
    // Only a prefix, because the text after "connection failed: " comes from the HTTP library and
    // may vary.
    std::string expected_prefix;
  };
  // The "/dave/" row signs in correctly but may not read the collection. It shows that a 403 is
  // reported by its number and not as a rejected credential.
  const Case cases[] = {
      {"caldav", "caldav", "https://localhost:" + port + "/carol/", "s3cret", false,
       "ok: Server accepted the signed-in DAV request"},
      {"webdav by address", "webdav", "https://127.0.0.1:" + port + "/carol/", "s3cret", false,
       "ok: Server accepted the signed-in DAV request"},
      {"nextcloud", "nextcloud", "https://localhost:" + port + "/carol/", "s3cret", false,
       "ok: Server accepted the signed-in DAV request"},
      {"wrong password", "caldav", "https://localhost:" + port + "/carol/", "s3cret-not", false,
       "failed: server rejected the saved credential"},
      {"another owner's collection", "caldav", "https://localhost:" + port + "/dave/", "s3cret", false,
       "failed: server returned HTTP 403"},
      {"another authority", "caldav", "https://localhost:" + port + "/carol/", "s3cret", true,
       "failed: connection failed: "},
      {"address not on the certificate", "caldav", "https://127.0.0.2:" + port + "/carol/", "s3cret", false,
       "failed: connection failed: "},
      {"closed port", "caldav", "https://127.0.0.1:" + std::to_string(closed) + "/carol/", "s3cret", false,
       "failed: connection failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto roots = c.other_ca ? peers.ca().other_roots() : peers.ca().roots();
    // Mirrors the choice in probe_dav; under the wrong key every case would end with "account has
    // no server URL".
    const std::string key = c.type == "webdav" ? "base_url" : "server_url";
    const auto result = account_probe::probe_account(account(c.type, dav_config(key, c.url, "carol")),
                                                     base::SecretBuffer(c.secret), {.roots = roots, .step_limit = kServerStepLimit});
    const std::string text = describe(result);
    EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
    // A prefix ending in ": " promises a reason after it, so the text must be longer than the
    // prefix.
    if (c.expected_prefix.ends_with(": ")) {
      EXPECT_GT(text.size(), c.expected_prefix.size());  // followed by curl's own text
    }
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
}

// A small HTTP proxy that only tunnels: it answers CONNECT, then copies bytes both ways. It
// keeps each CONNECT line so a test sees what the proxy learnt.
class ConnectRelay {
 public:
  // If no listener can be opened, the port stays 0 and no thread starts; the test asserts on the
  // port before going on.
  ConnectRelay() {
    const auto listener = listen_on_loopback(8);
    if (!listener) return;
    m_listen = listener->fd;
    m_port = listener->port;
    // Started last, so the thread finds the listening socket and the port already set.
    m_thread = std::thread([this] { serve(); });
  }
  // The order matters. Joining the accepting thread first means that no tunnel can be added while
  // the tunnels are joined, and the listening socket is closed only when nothing polls it any
  // more.
  ~ConnectRelay() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (auto& tunnel : m_tunnels) tunnel.join();
    if (m_listen >= 0) ::close(m_listen);
  }
  ConnectRelay(const ConnectRelay&) = delete;
  ConnectRelay& operator=(const ConnectRelay&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Returns a copy made under the lock, as tunnel threads may still be adding lines.
  [[nodiscard]] std::vector<std::string> requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    while (!m_stop) {
      pollfd wait{.fd = m_listen, .events = POLLIN, .revents = 0};
      // Waits at most 50 ms at a time, so a stop request is noticed soon. Timeouts and errors both
      // lead back to the test of m_stop.
      if (::poll(&wait, 1, 50) != 1) continue;
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      // Each connection gets its own thread, so an open tunnel does not hold up the next accept.
      if (fd >= 0) m_tunnels.emplace_back([this, fd] { tunnel(fd); });
    }
  }

  void tunnel(int client) {
    std::string head;
    std::array<char, 4096> chunk{};
    // Reads up to the blank line that ends the request's head. The size limit ends the loop for a
    // client that never sends one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const ssize_t got = ::recv(client, chunk.data(), chunk.size(), 0);
      if (got <= 0) break;
      head.append(chunk.data(), static_cast<std::size_t>(got));
    }
    // Without a CRLF this is everything received, which may be empty.
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      const std::lock_guard lock(m_mutex);
      // Recorded before the tunnel is dialled or answered, so refused requests are kept too, and a
      // client that has seen the 200 can rely on its line being in the list.
      m_requests.push_back(line);
    }
    // For "CONNECT localhost:5232 HTTP/1.1" the next space is at 22, so 14 characters from
    // position 8 give "localhost:5232". Any other method gives -1 and is answered with 502.
    const int server = line.starts_with("CONNECT ") ? dial(line.substr(8, line.find(' ', 8) - 8)) : -1;
    if (server < 0) {
      const std::string_view refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      (void)::send(client, refused.data(), refused.size(), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    const std::string_view ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    // Client at index 0 and server at index 1, so ends[1 - i] is the opposite side.
    std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
    bool open = true;
    while (open && !m_stop) {
      // The timeout lets the loop see m_stop even when neither side sends anything.
      if (::poll(ends.data(), ends.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < ends.size() && open; ++i) {
        // Any event counts, not only POLLIN: after a hang-up or an error the recv below returns 0
        // or -1, and that ends the tunnel.
        if (ends[i].revents == 0) continue;
        const ssize_t got = ::recv(ends[i].fd, chunk.data(), chunk.size(), 0);
        // The end of either direction closes both. A send that takes fewer bytes than were
        // received also ends the tunnel, as going on would lose the remainder.
        open = got > 0 && ::send(ends[1 - i].fd, chunk.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
      }
    }
    ::close(server);
    ::close(client);
  }

  // "host:port" to a connected socket, or -1.
  static int dial(const std::string& target) {
    // Splits at the last colon, so a host that contains colons itself stays in one piece.
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    addrinfo hints{};
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // "localhost" may resolve to both an IPv6 and an IPv4 address while the server listens on only
    // one, so the addresses are tried until one connects.
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd);
        // Back to -1, so the loop goes on, and a failure on the last address is returned as such.
        fd = -1;
      }
    }
    ::freeaddrinfo(found);
    return fd;
  }

  int m_listen = -1;
  std::uint16_t m_port = 0;
  // Written by the destructor and read by the accepting thread and every tunnel.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_tunnels;  // touched by the accepting thread only, until it is joined
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// Sets the proxy variables curl reads for the length of a test and puts the host's back after.
class ProxyEnvironment {
 public:
  // Leaves all the listed variables unset. A variable that was not set before gets no entry in
  // m_saved and so stays unset after the test.
  ProxyEnvironment() {
    for (const char* name : kNames) {
      // Copied into a string before unsetenv, since the pointer from getenv may not survive the
      // change.
      if (const char* value = std::getenv(name)) m_saved[name] = value;
      ::unsetenv(name);
    }
  }
  // Clears everything first; otherwise a variable that only the test had set would remain.
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  // Starts from a clean set each time, so no value is carried over from an earlier case.
  void set(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  // curl ignores an upper-case HTTP_PROXY, so only the lower-case name is listed.
  static constexpr std::array kNames = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                        "no_proxy",    "NO_PROXY",    "http_proxy"};
  std::map<std::string, std::string> m_saved;
};

// Shows that the check honours the proxy variables and that TLS still runs end to end: with other
// roots it fails even though the relay has opened the tunnel.
TEST(DavCheckAgainstRadicale, GoesThroughTheUsersProxyAsATunnel) {
  auto& peers = Peers::get();
  const Server& radicale = peers.radicale();
  PROBE_REQUIRE_SERVER(radicale);
  const std::string port = std::to_string(radicale.port);
  const std::string url = "https://localhost:" + port + "/carol/";
  // Lives outside the loop, so the host's own variables return only after the last case.
  ProxyEnvironment environment;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> variables;  // "RELAY" stands for the relay's address
    bool other_ca;
    std::string expected_prefix;
    // The exact list of request lines the relay must have received; an empty list means that the
    // connection went past it.
    std::vector<std::string> relay_saw;
  };
  // Host and port are all the relay is told; the path and the credential travel inside the TLS
  // tunnel.
  const std::string connect = "CONNECT localhost:" + port + " HTTP/1.1";
  const Case cases[] = {
      {"https_proxy", {{"https_proxy", "RELAY"}}, false, "ok: Server accepted the signed-in DAV request", {connect}},
      {"all_proxy", {{"all_proxy", "RELAY"}}, false, "ok: Server accepted the signed-in DAV request", {connect}},
      {"another authority through the tunnel", {{"https_proxy", "RELAY"}}, true, "failed: connection failed: ",
       {connect}},
      {"no_proxy names the host", {{"https_proxy", "RELAY"}, {"no_proxy", "localhost"}}, false,
       "ok: Server accepted the signed-in DAV request", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new relay for each case, so its list holds that case's requests alone.
    ConnectRelay relay;
    ASSERT_NE(relay.port(), 0);
    // The cases are const, so the placeholder is replaced in a copy.
    auto variables = c.variables;
    for (auto& [name, value] : variables)
      if (value == "RELAY") value = relay.url();
    environment.set(variables);
    const auto roots = c.other_ca ? peers.ca().other_roots() : peers.ca().roots();
    const auto result = account_probe::probe_account(account("caldav", dav_config("server_url", url, "carol")),
                                                     base::SecretBuffer(kSecret),
                                                     {.roots = roots, .step_limit = kServerStepLimit});
    const std::string text = describe(result);
    EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos);
    // Compares the whole list, so a second CONNECT would fail the case as well.
    EXPECT_EQ(relay.requests(), c.relay_saw);
  }
}

// The replies have no body, so the status is all the check can go by; both 207 and a plain 200
// count as success.
TEST(DavCheckAgainstResponder, JudgesTheStatusAlone) {
  struct Case {
    std::string status_line;
    std::string expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 207 Multi-Status", "ok: Server accepted the signed-in DAV request"},
      {"HTTP/1.1 200 OK", "ok: Server accepted the signed-in DAV request"},
      {"HTTP/1.1 401 Unauthorized", "failed: server rejected the saved credential"},
      {"HTTP/1.1 301 Moved Permanently", "failed: server returned HTTP 301"},
      {"HTTP/1.1 500 Internal Server Error", "failed: server returned HTTP 500"},
  };
  const auto& ca = Peers::get().ca();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    // Every reply carries a Location header, even the successful ones. If the redirect were
    // followed, the 301 case would try port 1 and could not end as "server returned HTTP 301".
    TlsResponder responder(ca, {read_http(),
                                send(c.status_line + "\r\nLocation: https://localhost:1/elsewhere/\r\n"
                                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"),
                                close_now()});
    const std::string url = "https://localhost:" + std::to_string(responder.port()) + "/carol";
    const auto result = account_probe::probe_account(account("caldav", dav_config("server_url", url, "carol")),
                                                     base::SecretBuffer(kSecret), {.roots = ca.roots()});
    EXPECT_EQ(describe(result), c.expected);
    // One request only: a redirect is never followed.
    const std::string got = responder.received();
    // One PROPFIND at the very start and none from position 1 on means exactly one request.
    EXPECT_EQ(got.find("PROPFIND"), 0u);
    EXPECT_EQ(got.find("PROPFIND", 1), std::string::npos);
  }
}

// Checks the request as it appears on the wire: method and path, headers, credential and body.
TEST(DavCheckAgainstResponder, SendsOneSignedPropfind) {
  const auto& ca = Peers::get().ca();
  // An empty user name is sent as it is.
  for (const std::string user : {"carol", ""}) {
    SCOPED_TRACE(user);
    TlsResponder responder(ca, {read_http(), send("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n"), close_now()});
    const std::string url = "https://localhost:" + std::to_string(responder.port()) + "/dav/carol/";
    // The secret has spaces at both ends and in the middle, so any trimming on the way would
    // change the Authorization header checked below.
    ASSERT_EQ(describe(account_probe::probe_account(account("webdav", dav_config("base_url", url, user)),
                                                    base::SecretBuffer(" pass word "), {.roots = ca.roots()})),
              "ok: Server accepted the signed-in DAV request");
    const std::string got = responder.received();
    const std::string body =
        R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)";
    EXPECT_TRUE(got.starts_with("PROPFIND /dav/carol/ HTTP/1.1\r\n")) << got;
    EXPECT_NE(got.find("\r\nDepth: 0\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nContent-Type: application/xml; charset=utf-8\r\n"), std::string::npos) << got;
    // The secret exactly as given: not trimmed.
    const std::string basic = user.empty() ? "OiBwYXNzIHdvcmQg" : "Y2Fyb2w6IHBhc3Mgd29yZCA=";
    EXPECT_NE(got.find("\r\nAuthorization: Basic " + basic + "\r\n"), std::string::npos) << got;
    // Taken from the expected body, so a change to the document is made in one place only.
    EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("User-Agent"), std::string::npos) << got;
    // The blank line directly before the body and the end directly after it show that nothing else
    // follows.
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got;
  }
}

// Compares whole documents as text, so the order of declarations and the spacing count too,
// although XML itself would allow other forms.
TEST(PropfindBody, WritesTheDocumentWithItsNamespaces) {
  struct Case {
    std::string name;
    std::vector<Property> props;
    std::string body;
  };
  const std::string decl = R"(<?xml version="1.0" encoding="utf-8"?>)";
  // The rows cover an empty list, a repeated namespace that is declared once, numbering that
  // counts known namespaces too, and the five escaped characters.
  const Case cases[] = {
      {"the check's own", {{"DAV:", "resourcetype"}},
       decl + R"(<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)"},
      {"no properties", {}, decl + R"(<D:propfind xmlns:D="DAV:"><D:prop></D:prop></D:propfind>)"},
      {"the known prefixes",
       {{"urn:ietf:params:xml:ns:carddav", "addressbook-home-set"},
        {"urn:ietf:params:xml:ns:caldav", "calendar-home-set"},
        {"DAV:", "displayname"},
        {"urn:ietf:params:xml:ns:caldav", "supported-calendar-component-set"}},
       decl + R"(<D:propfind xmlns:D="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav" )"
              R"(xmlns:C="urn:ietf:params:xml:ns:caldav"><D:prop><CR:addressbook-home-set/><C:calendar-home-set/>)"
              R"(<D:displayname/><C:supported-calendar-component-set/></D:prop></D:propfind>)"},
      {"others numbered by the entries before them",
       {{"http://apple.com/ns/ical/", "calendar-color"}, {"urn:ietf:params:xml:ns:caldav", "x"}, {"http://o/", "y"}},
       decl + R"(<D:propfind xmlns:D="DAV:" xmlns:x1="http://apple.com/ns/ical/" )"
              R"(xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:x3="http://o/"><D:prop><x1:calendar-color/>)"
              R"(<C:x/><x3:y/></D:prop></D:propfind>)"},
      {"every escape in a namespace", {{R"(u:"&'<>)", "p"}},
       decl + R"(<D:propfind xmlns:D="DAV:" xmlns:x1="u:&quot;&amp;&apos;&lt;&gt;"><D:prop><x1:p/></D:prop></D:propfind>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account_probe::propfind_body(c.props), c.body);
  }
}

}  // namespace dav_test
