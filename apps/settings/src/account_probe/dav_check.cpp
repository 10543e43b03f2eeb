// The DAV check: one signed PROPFIND, judged by the status alone.
#include <nlohmann/json.hpp>

#include "account_probe/dav.hpp"
#include "account_probe/probe.hpp"
#include "base/url.hpp"

namespace account_probe {

namespace {

namespace text {
constexpr std::string_view kNoServerUrl = "account has no server URL";
constexpr std::string_view kInvalidUrl = "account has an invalid server URL";
constexpr std::string_view kNoHttps = "refusing to send a credential without HTTPS";
constexpr std::string_view kUrlCredentials = "server URL must not contain credentials";
constexpr std::string_view kNoUsername = "account has no username";
constexpr std::string_view kNoClient = "could not initialize the secure HTTP client";
// Ends in a space because the transport's own text is appended; kStatus does the same for the
// number.
constexpr std::string_view kConnectionFailed = "connection failed: ";
constexpr std::string_view kAccepted = "Server accepted the signed-in DAV request";
constexpr std::string_view kRejected = "server rejected the saved credential";
constexpr std::string_view kStatus = "server returned HTTP ";
}  // namespace text

ProbeResult fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::string_view refusal_text(base::url::Refusal refusal) {
  switch (refusal) {
    case base::url::Refusal::unreadable: return text::kInvalidUrl;
    case base::url::Refusal::not_https: return text::kNoHttps;
    case base::url::Refusal::credentials: return text::kUrlCredentials;
  }
  // Reached only by a value outside the enumerators.
  return text::kInvalidUrl;
}

}  // namespace

// Everything that can be refused from the saved configuration is refused before a client is built
// or the secret is copied.
ProbeResult probe_dav(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                      const ProbeOptions& options) {
  // Unparsable text gives a discarded value instead of an exception. That is no object either, so
  // it becomes an empty one and ends as a missing server URL.
  nlohmann::json config = nlohmann::json::parse(account.config.text, nullptr, /*allow_exceptions=*/false);
  if (!config.is_object()) config = nlohmann::json::object();
  // Only "webdav" accounts keep their address under "base_url"; the other types dispatched here
  // use "server_url".
  const char* server_key = account.type_id == "webdav" ? "base_url" : "server_url";
  const auto server = config.find(server_key);
  if (server == config.end() || !server->is_string()) return fail(text::kNoServerUrl);
  const std::string& address = server->get_ref<const std::string&>();

  if (const auto refusal = base::url::credential_refusal(address)) return fail(refusal_text(*refusal));

  const auto username = config.find("username");
  // An empty string passes and is sent as it is.
  if (username == config.end() || !username->is_string()) return fail(text::kNoUsername);

  // follow_redirects keeps its default of false, so a 301 comes back as a plain status and is
  // reported by its number.
  auto http = build_http_client(options.roots, HttpClientOptions{.timeout = options.step_limit,
                                                                 .connect_timeout = options.step_limit});
  // The client's own error text is dropped for a fixed message.
  if (!http) return fail(text::kNoClient);
  auto credentials = std::make_shared<const DavCredentials>(
      DavCredentials{username->get<std::string>(), secret.detached_copy()});
  const DavClient client(std::move(*http), std::move(credentials));

  // Depth zero asks about the addressed resource alone, and one property keeps the answer small.
  const auto response = propfind_request(client, address, Depth::zero, {{"DAV:", "resourcetype"}});
  if (!response) return std::unexpected(std::string(text::kConnectionFailed) + response.error().text);
  // Includes 207 Multi-Status, the usual answer to a PROPFIND; the body is not looked at.
  if (response->status >= 200 && response->status <= 299) return std::string(text::kAccepted);
  if (response->status == 401) return fail(text::kRejected);
  return std::unexpected(std::string(text::kStatus) + std::to_string(response->status));
}

}  // namespace account_probe
