// What the check refuses or decides before it touches the network.
#include <gtest/gtest.h>

#include "probe_fixture.hpp"
#include "responder.hpp"

namespace preparation_test {

using namespace probe_test;
using account_probe::ResolveError;

// Records what it was asked and answers as told.
struct RecordingResolver {
  std::shared_ptr<std::vector<std::pair<std::string, std::uint16_t>>> asked =
      std::make_shared<std::vector<std::pair<std::string, std::uint16_t>>>();
  std::expected<account_probe::Endpoints, ResolveError> answer = std::unexpected(ResolveError::failed);

  account_probe::Resolver resolver() const {
    return [asked = asked, answer = answer](asio::io_context&, const std::string& host, std::uint16_t port,
                                            std::chrono::milliseconds) {
      asked->emplace_back(host, port);
      return answer;
    };
  }
};

TEST(AccountCheckPreparation, RefusesBeforeAnyConnection) {
  auto& peers = Peers::get();
  TlsResponder responder(peers.ca(), {send("* OK ready\r\n"), silence()});
  const std::string port = std::to_string(responder.port());
  const std::string dav = "https://127.0.0.1:" + port + "/carol/";
  struct Case {
    std::string name;
    std::string type;
    std::string config;
    std::string secret;
    std::string expected;
  };
  const std::string host = R"("imap_host":"127.0.0.1","imap_port":)" + port;
  const Case cases[] = {
      {"no host", "email", R"({"username":"alice"})", "s3cret", "failed: account has no IMAP server"},
      {"blank host", "email", R"({"imap_host":"  ","username":"alice"})", "s3cret",
       "failed: account has no IMAP server"},
      {"host not a string", "email", R"({"imap_host":7,"username":"alice"})", "s3cret",
       "failed: account has no IMAP server"},
      {"neither login", "email", "{" + host + "}", "s3cret", "failed: account has no IMAP login name"},
      {"login not a string", "email", "{" + host + R"(,"username":5,"email":false})", "s3cret",
       "failed: account has no IMAP login name"},
      {"empty secret", "email", "{" + host + R"(,"username":"alice"})", "", "failed: account has no saved password"},
      {"tab in login", "email", "{" + host + R"(,"username":"al\tice"})", "s3cret",
       "failed: login contains unsupported control characters"},
      {"LF in login", "email", "{" + host + R"(,"username":"al\nice"})", "s3cret",
       "failed: login contains unsupported control characters"},
      {"C1 control in login", "email", "{" + host + R"(,"username":"al\u0085ice"})", "s3cret",
       "failed: login contains unsupported control characters"},
      {"DEL in login", "email", "{" + host + R"(,"username":"al\u007fice"})", "s3cret",
       "failed: login contains unsupported control characters"},
      {"tab in secret", "email", "{" + host + R"(,"username":"alice"})", "s3\tcret",
       "failed: login contains unsupported control characters"},
      {"LF in secret", "email", "{" + host + R"(,"username":"alice"})", "s3\ncret",
       "failed: login contains unsupported control characters"},
      {"host with spaces", "email", R"({"imap_host":" 127.0.0.1 ","imap_port":)" + port + R"(,"username":"alice"})",
       "s3cret", "failed: invalid IMAP server name"},
      {"host with a slash", "email", R"({"imap_host":"mail/x","username":"alice"})", "s3cret",
       "failed: invalid IMAP server name"},
      {"unknown type", "pop3", "{" + host + R"(,"username":"alice"})", "s3cret", "failed: unsupported account type"},
      {"webdav with only server_url", "webdav", R"({"server_url":")" + dav + R"(","username":"carol"})", "s3cret",
       "failed: account has no server URL"},
      {"caldav url not a string", "caldav", R"({"server_url":1,"username":"carol"})", "s3cret",
       "failed: account has no server URL"},
      {"not a url", "caldav", R"({"server_url":"::nothing","username":"carol"})", "s3cret",
       "failed: account has an invalid server URL"},
      {"plain http", "caldav", R"({"server_url":"http://127.0.0.1:)" + port + R"(/","username":"carol"})", "s3cret",
       "failed: refusing to send a credential without HTTPS"},
      {"plain http in capitals", "nextcloud", R"({"server_url":"HTTP://127.0.0.1:)" + port + R"(/","username":"carol"})",
       "s3cret", "failed: refusing to send a credential without HTTPS"},
      {"empty user in url", "caldav", R"({"server_url":"https://@127.0.0.1:)" + port + R"(/","username":"carol"})",
       "s3cret", "failed: server URL must not contain credentials"},
      {"no scheme", "webdav", R"({"base_url":"127.0.0.1:)" + port + R"(/carol/","username":"carol"})", "s3cret",
       "failed: account has an invalid server URL"},
      {"empty user and password in url", "caldav", R"({"server_url":"https://:@127.0.0.1:)" + port + R"(/","username":"carol"})",
       "s3cret", "failed: server URL must not contain credentials"},
      {"user in url", "webdav", R"({"base_url":"https://carol@127.0.0.1:)" + port + R"(/","username":"carol"})",
       "s3cret", "failed: server URL must not contain credentials"},
      {"secret in url", "webdav", R"({"base_url":"https://carol:s3cret@127.0.0.1:)" + port + R"(/","username":"carol"})",
       "s3cret", "failed: server URL must not contain credentials"},
      {"username missing", "caldav", R"({"server_url":")" + dav + R"("})", "s3cret", "failed: account has no username"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = account_probe::probe_account(account(c.type, c.config), base::SecretBuffer(c.secret),
                                                     {.roots = peers.ca().roots()});
    EXPECT_EQ(describe(result), c.expected);
    EXPECT_EQ(describe(result).find(kSecret), std::string::npos);
  }
  EXPECT_EQ(responder.connections(), 0);
  EXPECT_EQ(responder.received(), "");
}

TEST(AccountCheckPreparation, ChoosesThePortAndAsksTheResolverForIt) {
  struct Case {
    std::string port_json;
    std::uint16_t port;
  };
  const Case cases[] = {{"", 993},          {R"(,"imap_port":70000)", 993}, {R"(,"imap_port":-1)", 993},
                        {R"(,"imap_port":143.0)", 993}, {R"(,"imap_port":"143")", 993}, {R"(,"imap_port":null)", 993},
                        {R"(,"imap_port":143)", 143},   {R"(,"imap_port":65535)", 65535}, {R"(,"imap_port":0)", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port_json);
    RecordingResolver resolver;
    const auto result = account_probe::probe_account(
        account("email", R"({"imap_host":"mail.example.test","username":"alice")" + c.port_json + "}"),
        base::SecretBuffer(kSecret), {.resolver = resolver.resolver()});
    EXPECT_EQ(describe(result), "failed: server name could not be resolved");
    ASSERT_EQ(resolver.asked->size(), 1u);
    EXPECT_EQ(resolver.asked->front(), std::make_pair(std::string("mail.example.test"), c.port));
  }
}

TEST(AccountCheckPreparation, ResolverFailuresHaveTheirOwnTexts) {
  struct Case {
    std::expected<account_probe::Endpoints, ResolveError> answer;
    std::string expected;
  };
  const Case cases[] = {
      {std::unexpected(ResolveError::failed), "failed: server name could not be resolved"},
      {std::unexpected(ResolveError::timed_out), "failed: server name resolution timed out"},
      {account_probe::Endpoints{}, "failed: server name returned no address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RecordingResolver resolver;
    resolver.answer = c.answer;
    EXPECT_EQ(describe(account_probe::probe_account(account("email", imap_config("localhost", 993, "alice")),
                                                    base::SecretBuffer(kSecret), {.resolver = resolver.resolver()})),
              c.expected);
  }
}

}  // namespace preparation_test
