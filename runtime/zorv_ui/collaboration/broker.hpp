#pragma once
// The desktop's Wi-Fi continuity service, which seals Wi-Fi secrets for the user's certified
// devices: a join can ask it for a password sealed on another device, a successful join can hand
// it the password to seal, and a saved profile can be shared. The password travels only in a
// `SecretBuffer`, both ways.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "base/secret_buffer.hpp"

namespace zorv_ui::collaboration::broker {

// The continuity service's own security kinds.
inline constexpr std::uint8_t kContinuityWpaPersonal = 0;
inline constexpr std::uint8_t kContinuitySae = 1;

struct SealRequest {
  std::string ssid;
  base::SecretBuffer password;
  std::uint8_t security = 0;
};
struct LookupRequest {
  std::string ssid;
  std::uint8_t security = 0;
};
struct ShareProfileRequest {
  std::string uuid;
};
using ContinuityRequest = std::variant<SealRequest, LookupRequest, ShareProfileRequest>;

struct PasswordReply {
  base::SecretBuffer secret;
};
struct NoPasswordReply {};
struct SealedReply {
  std::string name;
};
struct UnavailableReply {
  std::string reason;
};
using ContinuityReply = std::variant<PasswordReply, NoPasswordReply, SealedReply, UnavailableReply>;

inline constexpr std::string_view kContinuityUnavailable = "Wi-Fi continuity service is not available on this device";

// Sends one request to the continuity service. No such service runs on this desktop yet, so
// every request is answered `Unavailable`.
std::expected<ContinuityReply, std::string> wifi_continuity_command(const ContinuityRequest& request);

}  // namespace zorv_ui::collaboration::broker
