// The DAV check against Radicale and against the scripted responder, and the PROPFIND document.
#include <gtest/gtest.h>

#include "account_probe/dav.hpp"
#include "probe_fixture.hpp"
#include "responder.hpp"

namespace {

using namespace probe_test;
using account_probe::Property;

std::string dav_config(const std::string& key, const std::string& url, const std::string& user) {
  return R"({")" + key + R"(":")" + url + R"(","username":")" + user + R"("})";
}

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
    bool other_ca;
    std::string expected_prefix;
  };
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
    const std::string key = c.type == "webdav" ? "base_url" : "server_url";
    const auto result = account_probe::probe_account(account(c.type, dav_config(key, c.url, "carol")),
                                                     base::SecretBuffer(c.secret), {.roots = roots, .step_limit = kServerStepLimit});
    const std::string text = describe(result);
    EXPECT_TRUE(text.starts_with(c.expected_prefix)) << text;
    if (c.expected_prefix.ends_with(": ")) {
      EXPECT_GT(text.size(), c.expected_prefix.size());  // followed by curl's own text
    }
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
}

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
    EXPECT_EQ(got.find("PROPFIND"), 0u);
    EXPECT_EQ(got.find("PROPFIND", 1), std::string::npos);
  }
}

TEST(DavCheckAgainstResponder, SendsOneSignedPropfind) {
  const auto& ca = Peers::get().ca();
  // An empty user name is sent as it is.
  for (const std::string user : {"carol", ""}) {
    SCOPED_TRACE(user);
    TlsResponder responder(ca, {read_http(), send("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n"), close_now()});
    const std::string url = "https://localhost:" + std::to_string(responder.port()) + "/dav/carol/";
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
    EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("User-Agent"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got;
  }
}

TEST(PropfindBody, WritesTheDocumentWithItsNamespaces) {
  struct Case {
    std::string name;
    std::vector<Property> props;
    std::string body;
  };
  const std::string decl = R"(<?xml version="1.0" encoding="utf-8"?>)";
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

}  // namespace
