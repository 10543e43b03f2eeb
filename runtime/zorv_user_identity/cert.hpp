#pragma once
// A device's certificate: the user identity vouches for one device key and what it may do.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json/codec.hpp"
#include "zorv_user_identity/canonical.hpp"
#include "zorv_user_identity/ed25519.hpp"

namespace zorv_user_identity::cert {

struct DeviceCapabilities {
  bool can_own_workspaces = false;
  bool can_admit_devices = false;
  bool can_act_as_host = false;
  bool can_read_all_workspaces = false;
  bool operator==(const DeviceCapabilities&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<DeviceCapabilities>);

struct DeviceCert {
  ed25519::PublicKey user_public_key{};
  ed25519::PublicKey device_public_key{};
  std::string device_label;
  DeviceCapabilities capabilities;
  std::uint64_t issued_at_ns = 0;
  std::optional<std::uint64_t> expires_at_ns;  // none: valid until revoked
  ed25519::Signature signature{};
  bool operator==(const DeviceCert&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<DeviceCert>);

struct DeviceCertError {
  enum class Kind : std::uint8_t { InvalidUserPublicKey, BadSignature, Expired, NotYetValid, InvalidValidity, Canonical };
  Kind kind = Kind::BadSignature;
  canonical::CanonicalError canonical;  // Kind::Canonical only
  [[nodiscard]] std::string to_string() const;
};

// SHA-256 of the certificate's canonical bytes (every field but the signature).
[[nodiscard]] std::expected<ed25519::Digest, canonical::CanonicalError> cert_signing_digest(const DeviceCert& cert);

// Checks the user key, the signature over the digest, then the validity window against `now_ns`
// (nanoseconds since the epoch): the expiry must lie after the issue, and now in [issue, expiry).
[[nodiscard]] std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert, std::uint64_t now_ns);
// The same against the system clock.
[[nodiscard]] std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert);

// Nanoseconds since the epoch, saturating; 0 when the clock is before the epoch.
[[nodiscard]] std::uint64_t unix_nanos_now();

}  // namespace zorv_user_identity::cert
