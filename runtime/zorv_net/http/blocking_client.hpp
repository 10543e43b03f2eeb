#pragma once
// A blocking HTTPS client over libcurl: https only, the peer's certificate and name always
// verified against the given roots. Options that make sense to change (time limits, redirects)
// are set on the client; nothing can switch verification off or allow plain HTTP.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/secret_buffer.hpp"
#include "zorv_net/trust_roots.hpp"

namespace zorv_net::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Basic authentication; the header is built in wiped storage and zeroed after sending.
  std::optional<std::string> basic_user;
  base::SecretBuffer basic_password;
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The transport failed (no connection, TLS, time-out, ...): curl's own text.
struct TransportError {
  std::string text;
};

class BlockingClient {
 public:
  BlockingClient& timeout(std::chrono::milliseconds whole_request);
  BlockingClient& connect_timeout(std::chrono::milliseconds connect);
  BlockingClient& follow_redirects(bool follow);

  // Sends the request and reads the status and headers; the body is not kept.
  [[nodiscard]] std::expected<Response, TransportError> send(const Request& request) const;

 private:
  friend std::expected<BlockingClient, std::string> blocking_client(const TrustRoots& roots);
  TrustRoots m_roots = TrustRoots::system_roots();
  std::chrono::milliseconds m_timeout{30000};
  std::chrono::milliseconds m_connect_timeout{30000};
  bool m_follow_redirects = false;
};

[[nodiscard]] std::expected<BlockingClient, std::string> blocking_client(const TrustRoots& roots);

}  // namespace zorv_net::http
