#pragma once
// The small WebDAV client layer of the DAV check: credentials, the client, one PROPFIND and the
// document it sends.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/secret_buffer.hpp"
#include "zorv_net/http/blocking_client.hpp"

namespace account_probe {

// A user name and a password; the password's storage is wiped when the last handle goes.
struct DavCredentials {
  std::string username;
  base::SecretBuffer password;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{8000};
  std::chrono::milliseconds connect_timeout{8000};
  bool follow_redirects = false;
};

struct DavError {
  enum class Kind : std::uint8_t { transport, io, too_large, malformed };
  Kind kind = Kind::transport;
  std::string text;
};

class DavClient {
 public:
  DavClient(zorv_net::http::BlockingClient http, std::shared_ptr<const DavCredentials> credentials)
      : m_http(std::move(http)), m_credentials(std::move(credentials)) {}
  [[nodiscard]] const zorv_net::http::BlockingClient& http() const { return m_http; }
  [[nodiscard]] const DavCredentials* credentials() const { return m_credentials.get(); }

 private:
  zorv_net::http::BlockingClient m_http;
  std::shared_ptr<const DavCredentials> m_credentials;
};

enum class Depth : std::uint8_t { zero, one, infinity };

struct Property {
  std::string namespace_uri;
  std::string local_name;
};

[[nodiscard]] std::expected<zorv_net::http::BlockingClient, std::string> build_http_client(
    const zorv_net::TrustRoots& roots, const HttpClientOptions& options);

[[nodiscard]] std::expected<zorv_net::http::Response, DavError> propfind_request(const DavClient& client,
                                                                                const std::string& url, Depth depth,
                                                                                const std::vector<Property>& props);

// Namespace URIs with their prefixes, in the order registered; "DAV:" first.
using NamespaceTable = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] NamespaceTable namespace_table(const std::vector<Property>& props);
[[nodiscard]] std::string namespace_prefix(std::string_view uri, std::size_t entries_before);
[[nodiscard]] std::string xml_escape(std::string_view text);
[[nodiscard]] std::string propfind_body(const std::vector<Property>& props);

}  // namespace account_probe
