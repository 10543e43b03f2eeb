/*
 * Describes device certificates to the JSON codec and decides whether one holds at a given time.
 * Verification rebuilds the digest from the certificate's fields and checks the signature against
 * it before looking at the validity window, so a time error is only reported for a certificate
 * whose signature held. The JSON tables and the digest list the fields separately, so a new field
 * has to be added to both.
 */
#include "zorv_user_identity/cert.hpp"

#include <chrono>

#include "zorv_user_identity/json_forms.hpp"

namespace zorv_user_identity::cert {

namespace json = base::json;
using json_forms::key_field;
using json_forms::signature_field;

constexpr json::Field kCapabilityFields[] = {
    json::field<&DeviceCapabilities::can_own_workspaces>("can_own_workspaces"),
    json::field<&DeviceCapabilities::can_admit_devices>("can_admit_devices"),
    json::field<&DeviceCapabilities::can_act_as_host>("can_act_as_host"),
    json::field<&DeviceCapabilities::can_read_all_workspaces>("can_read_all_workspaces"),
};
const json::RecordDesc& json_desc(json::Tag<DeviceCapabilities>) {
  static constexpr json::RecordDesc desc{"DeviceCapabilities", kCapabilityFields, json::Unknown::deny};
  return desc;
}

// Keys and the signature go through json_forms for its strict length checks; the other fields use
// the codec's own forms.
constexpr json::Field kCertFields[] = {
    key_field<&DeviceCert::user_public_key>("user_public_key"),
    key_field<&DeviceCert::device_public_key>("device_public_key"),
    json::field<&DeviceCert::device_label>("device_label"),
    json::field<&DeviceCert::capabilities>("capabilities"),
    json::field<&DeviceCert::issued_at_ns>("issued_at_ns"),
    json::field<&DeviceCert::expires_at_ns>("expires_at_ns"),
    signature_field<&DeviceCert::signature>("signature"),
};
const json::RecordDesc& json_desc(json::Tag<DeviceCert>) {
  static constexpr json::RecordDesc desc{"DeviceCert", kCertFields, json::Unknown::deny};
  return desc;
}

namespace {
constexpr std::string_view kDomainTag = "zorv-user-identity/device-cert/v1";
}

std::string DeviceCertError::to_string() const {
  switch (kind) {
    case Kind::InvalidUserPublicKey: return "device certificate names an invalid user public key";
    case Kind::BadSignature: return "device certificate signature is not valid";
    case Kind::Expired: return "device certificate has expired";
    case Kind::NotYetValid: return "device certificate is not yet valid";
    case Kind::InvalidValidity: return "device certificate expires before it was issued";
    case Kind::Canonical: return "device certificate: " + canonical.to_string();
  }
  // Reached only if kind holds a value outside the enumerators.
  return "device certificate is not valid";
}

std::expected<ed25519::Digest, canonical::CanonicalError> cert_signing_digest(const DeviceCert& cert) {
  // The order of these calls is the signed format. With the 33-byte tag and a label of two bytes
  // the total is 34 + 64 + 6 + 4 + 8 + 9 = 125 bytes.
  canonical::Encoder e(kDomainTag);
  e.bytes(cert.user_public_key);
  e.bytes(cert.device_public_key);
  if (auto t = e.text(cert.device_label); !t) return std::unexpected(t.error());
  e.boolean(cert.capabilities.can_own_workspaces);
  e.boolean(cert.capabilities.can_admit_devices);
  e.boolean(cert.capabilities.can_act_as_host);
  e.boolean(cert.capabilities.can_read_all_workspaces);
  e.u64(cert.issued_at_ns);
  // The presence byte keeps "no expiry" (0, then eight zero bytes) apart from an expiry of 0 (1,
  // then the same eight).
  e.boolean(cert.expires_at_ns.has_value());
  e.u64(cert.expires_at_ns.value_or(0));
  return ed25519::sha256(e.data());
}

std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert, std::uint64_t now_ns) {
  using Kind = DeviceCertError::Kind;
  // Tested first because ed25519::verify also answers false for a key that does not load, which
  // would be reported as BadSignature.
  if (!ed25519::is_usable_public_key(cert.user_public_key)) return std::unexpected(DeviceCertError{Kind::InvalidUserPublicKey, {}});
  const auto digest = cert_signing_digest(cert);
  if (!digest) return std::unexpected(DeviceCertError{Kind::Canonical, digest.error()});
  if (!ed25519::verify(cert.user_public_key, *digest, cert.signature)) {
    return std::unexpected(DeviceCertError{Kind::BadSignature, {}});
  }
  // Equality is refused too: with issue and expiry both 100, no moment lies in the window.
  if (cert.expires_at_ns && *cert.expires_at_ns <= cert.issued_at_ns) {
    return std::unexpected(DeviceCertError{Kind::InvalidValidity, {}});
  }
  // For issue 100 and expiry 200, a time of 99 is too early, 100 and 199 pass, and 200 has
  // expired.
  if (now_ns < cert.issued_at_ns) return std::unexpected(DeviceCertError{Kind::NotYetValid, {}});
  if (cert.expires_at_ns && now_ns >= *cert.expires_at_ns) return std::unexpected(DeviceCertError{Kind::Expired, {}});
  return {};
}

std::expected<void, DeviceCertError> verify_device_cert(const DeviceCert& cert) {
  return verify_device_cert(cert, unix_nanos_now());
}

std::uint64_t unix_nanos_now() {
  // The system clock counts signed 64-bit nanoseconds, so only "before the epoch" needs care.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Cast directly, -1 would become the largest 64-bit value and make certificates with an expiry
  // look expired.
  return ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
}

}  // namespace zorv_user_identity::cert
