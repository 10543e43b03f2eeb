#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace url = base::url;
using url::PlainHttp;
using url::Refusal;

TEST(UrlReading, SplitsWhatDecidesWhereARequestGoes) {
  const auto full = url::read("HTTPS://me:pw@Example.ORG:8443/dav/?q=1#top");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "https");
  EXPECT_EQ(full->user, "me");
  EXPECT_EQ(full->password, "pw");
  EXPECT_EQ(full->host, "Example.ORG");
  EXPECT_EQ(full->port, 8443);
  EXPECT_EQ(full->rest, "/dav/?q=1#top");

  // An '@' with nothing before it still marks a user; one after the authority is no user at all.
  const auto empty_user = url::read("https://@host");
  ASSERT_TRUE(empty_user);
  EXPECT_EQ(empty_user->user, "");
  EXPECT_FALSE(empty_user->password);
  EXPECT_TRUE(empty_user->has_credentials());
  const auto query_at = url::read("https://host/p?a@b#c@d");
  ASSERT_TRUE(query_at);
  EXPECT_EQ(query_at->host, "host");
  EXPECT_FALSE(query_at->has_credentials());

  const auto v6 = url::read("https://[2001:db8::1]:443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[2001:db8::1]");
  EXPECT_EQ(v6->port, 443);
  EXPECT_EQ(v6->rest, "");
  const auto empty_port = url::read("https://host:/x");
  ASSERT_TRUE(empty_port);
  EXPECT_FALSE(empty_port->port);
}

TEST(UrlReading, RefusesWhatTwoReadersCouldTakeForDifferentHosts) {
  const char* const refused[] = {
      "",
      "host",
      "host.example/path",
      "localhost:8080/v1",
      "1https://host",
      "https:host",
      "https:/host",
      "https:///path",
      "https://",
      "https://:443/",
      "https://host:port/",
      "https://host:65536/",
      "https://host:123456/",
      "https://[::1",
      "https://[zz::]/",
      "https://[::1]x/",
      " https://host",
      "https://host\n",
      "https://ho st/",
      "https://host/a b",
      "https://evil.example\\@localhost",
      "https://host/a\\b",
      "https://ex%41mple.org/",
      "https://a!b/",
      "https://a\x7f.org/",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(url::read(text)) << text;
    EXPECT_EQ(url::credential_refusal(text), Refusal::unreadable) << text;
  }
}

TEST(UrlCredentialRule, AnswersEachCallerAsItAsks) {
  struct Case {
    std::string_view text;
    std::optional<Refusal> https_only;      // the account form and the account check
    std::optional<Refusal> device_http_too;  // the model provider endpoints
  };
  const Case cases[] = {
      {"https://dav.example.org/carol/", std::nullopt, std::nullopt},
      {"HTTPS://dav.example.org", std::nullopt, std::nullopt},
      {"https://@dav.example.org", Refusal::credentials, Refusal::credentials},
      {"https://:@dav.example.org", Refusal::credentials, Refusal::credentials},
      {"https://carol@dav.example.org", Refusal::credentials, Refusal::credentials},
      {"https://carol:s3cret@dav.example.org", Refusal::credentials, Refusal::credentials},
      {"HTTP://dav.example.org", Refusal::not_https, Refusal::not_https},
      {"http://dav.example.org", Refusal::not_https, Refusal::not_https},
      {"HTTP://LOCALHOST./v1", Refusal::not_https, std::nullopt},
      {"http://127.5.6.7:8000", Refusal::not_https, std::nullopt},
      {"http://[::1]:8080", Refusal::not_https, std::nullopt},
      {"http://127.0.0.1.evil.example", Refusal::not_https, Refusal::not_https},
      {"http://localhost.evil.example", Refusal::not_https, Refusal::not_https},
      {"http://127.0.0.256", Refusal::not_https, Refusal::not_https},
      {"http://carol@localhost", Refusal::not_https, Refusal::credentials},
      {"ftp://files.example.org", Refusal::not_https, Refusal::not_https},
      {"dav.example.org", Refusal::unreadable, Refusal::unreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url::credential_refusal(c.text), c.https_only) << c.text;
    EXPECT_EQ(url::credential_refusal(c.text, PlainHttp::on_this_device), c.device_http_too) << c.text;
  }
}
