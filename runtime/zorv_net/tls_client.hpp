#pragma once
// The TLS client configuration every outgoing connection of the desktop uses: TLS 1.2 or later,
// the peer's certificate verified against the given roots, and the server's name or address
// checked against it. Nothing here can turn verification off.
#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "zorv_net/trust_roots.hpp"

namespace zorv_net {

// A shared OpenSSL client context; copies share it.
class ClientConfig {
 public:
  [[nodiscard]] SSL_CTX* native() const { return m_ctx.get(); }

 private:
  friend std::expected<ClientConfig, std::string> client_config_with_roots(const TrustRoots& roots);
  std::shared_ptr<SSL_CTX> m_ctx;
};

[[nodiscard]] std::expected<ClientConfig, std::string> client_config_with_roots(const TrustRoots& roots);

// The name a client expects on the server's certificate: a DNS name or an IP address literal.
struct ServerName {
  enum class Kind : std::uint8_t { dns, ip };
  Kind kind = Kind::dns;
  std::string text;
};
// The host exactly as given; none when it is neither a valid DNS name nor an IP literal.
[[nodiscard]] std::optional<ServerName> parse_server_name(std::string_view host);

// Sets up one connection of a client configuration for this server: the certificate must name
// it (host name or IP address), and a DNS name is also sent as SNI.
[[nodiscard]] bool prepare_session(SSL* ssl, const ServerName& name);

}  // namespace zorv_net
