#pragma once
// The account check: signs in to an account's server with its secret and answers one line of
// text. Mail accounts sign in to IMAP over TLS and out again; calendar and file accounts send
// one signed PROPFIND over HTTPS. Certificates and names are always verified; the only roots
// other than the system's are the ones handed to the constructor.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "pane_support/account_services.hpp"
#include "zorv_net/trust_roots.hpp"

namespace account_probe {

using ProbeResult = std::expected<std::string, std::string>;

enum class ResolveError : std::uint8_t { timed_out, failed };
using Endpoints = std::vector<asio::ip::tcp::endpoint>;
// Turns the host and port into addresses within the limit.
using Resolver = std::function<std::expected<Endpoints, ResolveError>(
    asio::io_context& io, const std::string& host, std::uint16_t port, std::chrono::milliseconds limit)>;

inline constexpr std::chrono::milliseconds kStepLimit{8000};

struct ProbeOptions {
  zorv_net::TrustRoots roots = zorv_net::system_roots();
  std::chrono::milliseconds step_limit = kStepLimit;
  Resolver resolver;  // empty: the system's resolver
};

// The check itself: blocks until it ends; success or failure, each with its text. No text ever
// holds the secret.
[[nodiscard]] ProbeResult probe_account(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                                        const ProbeOptions& options = {});

// The shared, stateless prober the root widget and the accounts pane use.
class Prober final : public settings_app::AccountProber {
 public:
  explicit Prober(ProbeOptions options = {}) : m_options(std::move(options)) {}
  [[nodiscard]] ProbeResult probe_account(const settings_app::AccountRecord& account,
                                          const base::SecretBuffer& secret) const override {
    return account_probe::probe_account(account, secret, m_options);
  }

 private:
  ProbeOptions m_options;
};

// The system's resolver. The lookup runs on a thread of its own; at the limit the step ends and
// whatever that lookup answers later is dropped. `io` is not used.
[[nodiscard]] std::expected<Endpoints, ResolveError> system_resolve(asio::io_context& io, const std::string& host,
                                                                    std::uint16_t port,
                                                                    std::chrono::milliseconds limit);

// The mail check and the DAV check, as dispatched.
[[nodiscard]] ProbeResult probe_imap(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                                     const ProbeOptions& options);
[[nodiscard]] ProbeResult probe_dav(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                                    const ProbeOptions& options);

}  // namespace account_probe
