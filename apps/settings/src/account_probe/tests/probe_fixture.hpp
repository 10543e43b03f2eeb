#pragma once
// Accounts and checks for the account-check tests.
#include <chrono>
#include <string>

#include "account_probe/probe.hpp"
#include "peers.hpp"

namespace probe_test {

// The secret every table uses; no text the check returns may hold it.
inline constexpr std::string_view kSecret = "s3cret";

inline settings_app::AccountRecord account(std::string type, std::string config) {
  return {.id = "acc-1", .type_id = std::move(type), .display_name = "Test", .config = {std::move(config)}};
}

// Real servers on a busy machine may take longer than the shipped step limit for a first sign-in
// (Dovecot starts its login and auth processes on demand); the limit itself is tested elsewhere.
inline constexpr std::chrono::milliseconds kServerStepLimit{20000};

// "ok: <text>" or "failed: <text>", so a table row states both at once.
inline std::string describe(const account_probe::ProbeResult& result) {
  return result ? "ok: " + *result : "failed: " + result.error();
}

inline std::string imap_config(const std::string& host, std::uint16_t port, const std::string& login) {
  return R"({"imap_host":")" + host + R"(","imap_port":)" + std::to_string(port) + R"(,"username":")" + login +
         R"("})";
}

}  // namespace probe_test
