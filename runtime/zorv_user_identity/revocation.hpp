#pragma once
// The signed withdrawal of one device by the user identity.
#include <cstdint>
#include <expected>
#include <string>

#include "base/json/codec.hpp"
#include "zorv_user_identity/canonical.hpp"
#include "zorv_user_identity/ed25519.hpp"

namespace zorv_user_identity::revocation {

// Declaration order is the signed value: never reorder.
enum class RevocationReason : std::uint8_t { Lost, Stolen, Retired, Compromised };
const base::json::EnumDesc& json_desc(base::json::Tag<RevocationReason>);

struct RevocationEntry {
  ed25519::PublicKey user_public_key{};
  ed25519::PublicKey revoked_device_public_key{};
  std::uint64_t revoked_at_ns = 0;
  RevocationReason reason = RevocationReason::Retired;
  ed25519::Signature signature{};
  bool operator==(const RevocationEntry&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RevocationEntry>);

struct RevocationError {
  enum class Kind : std::uint8_t { InvalidUserPublicKey, BadSignature, Canonical };
  Kind kind = Kind::BadSignature;
  canonical::CanonicalError canonical;  // Kind::Canonical only
  [[nodiscard]] std::string to_string() const;
};

// SHA-256 of the entry's canonical bytes (every field but the signature).
[[nodiscard]] std::expected<ed25519::Digest, canonical::CanonicalError> revocation_signing_digest(
    const RevocationEntry& entry);

[[nodiscard]] std::expected<void, RevocationError> verify_revocation_entry(const RevocationEntry& entry);

}  // namespace zorv_user_identity::revocation
