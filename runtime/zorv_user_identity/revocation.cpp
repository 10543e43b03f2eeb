/*
 * Describes revocation records to the JSON codec, computes the digest that gets signed, and checks
 * an entry against its signature. Verification rebuilds the digest from the entry's own fields and
 * checks it with the user key the entry carries. Success therefore shows that the holder of that
 * key signed these fields; whether it is the expected user is for the caller to decide.
 */
#include "zorv_user_identity/revocation.hpp"

#include "zorv_user_identity/json_forms.hpp"

namespace zorv_user_identity::revocation {

namespace json = base::json;
using json_forms::key_field;
using json_forms::signature_field;

// No enumerator is given with a name, so position alone ties them together: keep the order of
// RevocationReason. The signature covers the number, not this spelling.
constexpr json::Variant kReasons[] = {json::unit("Lost"), json::unit("Stolen"), json::unit("Retired"),
                                      json::unit("Compromised")};
const json::EnumDesc& json_desc(json::Tag<RevocationReason>) {
  static constexpr auto desc = json::enum_desc<RevocationReason>("RevocationReason", kReasons);
  return desc;
}

constexpr json::Field kEntryFields[] = {
    key_field<&RevocationEntry::user_public_key>("user_public_key"),
    key_field<&RevocationEntry::revoked_device_public_key>("revoked_device_public_key"),
    json::field<&RevocationEntry::revoked_at_ns>("revoked_at_ns"),
    json::field<&RevocationEntry::reason>("reason"),
    signature_field<&RevocationEntry::signature>("signature"),
};
const json::RecordDesc& json_desc(json::Tag<RevocationEntry>) {
  static constexpr json::RecordDesc desc{"RevocationEntry", kEntryFields, json::Unknown::deny};
  return desc;
}

namespace {
constexpr std::string_view kDomainTag = "zorv-user-identity/revocation/v1";
}

std::string RevocationError::to_string() const {
  switch (kind) {
    case Kind::InvalidUserPublicKey: return "revocation names an invalid user public key";
    case Kind::BadSignature: return "revocation signature is not valid";
    case Kind::Canonical: return "revocation: " + canonical.to_string();
  }
  return "revocation is not valid";
}

std::expected<ed25519::Digest, canonical::CanonicalError> revocation_signing_digest(const RevocationEntry& entry) {
  // Field order and integer widths are part of the signed format; changing either invalidates
  // existing signatures and the golden digest test.
  canonical::Encoder e(kDomainTag);
  e.bytes(entry.user_public_key);
  e.bytes(entry.revoked_device_public_key);
  e.u64(entry.revoked_at_ns);
  e.u8(static_cast<std::uint8_t>(entry.reason));
  return ed25519::sha256(e.data());
}

std::expected<void, RevocationError> verify_revocation_entry(const RevocationEntry& entry) {
  using Kind = RevocationError::Kind;
  // Checked before the signature so that an unusable key gets its own error kind instead of
  // BadSignature.
  if (!ed25519::is_usable_public_key(entry.user_public_key)) return std::unexpected(RevocationError{Kind::InvalidUserPublicKey, {}});
  const auto digest = revocation_signing_digest(entry);
  if (!digest) return std::unexpected(RevocationError{Kind::Canonical, digest.error()});
  if (!ed25519::verify(entry.user_public_key, *digest, entry.signature)) {
    return std::unexpected(RevocationError{Kind::BadSignature, {}});
  }
  return {};
}

}  // namespace zorv_user_identity::revocation
