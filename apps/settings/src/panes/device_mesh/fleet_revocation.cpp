/*
 * Adds a signed revocation for one device to the active identity's fleet file. The steps run from
 * refusal to change: the device must not be this one and must hold a certificate, then the signing
 * key is loaded and matched to the identity, and the new entry is signed and verified. The file is
 * written last, so every earlier return leaves it as it was.
 */
#include "panes/device_mesh/fleet_revocation.hpp"

#include <algorithm>

#include "panes/device_mesh/private_write.hpp"

namespace panes::device_mesh {

namespace unix_identity = runtime_identity::unix;
namespace revocation = zorv_user_identity::revocation;

std::expected<std::string, FleetError> revoke_fleet_device(const PublicKey& device, revocation::RevocationReason reason,
                                                           std::uint64_t now_ns) {
  using Kind = FleetError::Kind;
  auto active = active_identity();
  if (!active) return std::unexpected(active.error());
  auto own_key = read_device_key();
  if (!own_key) return std::unexpected(own_key.error());
  // Decided before the fleet is loaded, so this device is refused even when it is not enrolled or
  // is already revoked.
  if (*own_key == device) return std::unexpected(FleetError{Kind::PermissionDenied, std::string(kRevokeOwnDevice)});

  auto fleet = load_fleet(active->dir, active->identity.id, now_ns);
  if (!fleet) return std::unexpected(fleet.error());
  const auto cert = std::find_if(fleet->certificates.begin(), fleet->certificates.end(),
                                 [&](const auto& c) { return c.device_public_key == device; });
  if (cert == fleet->certificates.end()) return std::unexpected(FleetError{Kind::NotFound, std::string(kNotEnrolled)});
  const std::string label = cert->device_label;
  // The first revocation stands: a repeated call with another reason or time changes neither, and
  // needs no signing key.
  if (std::any_of(fleet->revocations.begin(), fleet->revocations.end(),
                  [&](const auto& r) { return r.revoked_device_public_key == device; })) {
    return label;
  }

  auto folder = unix_identity::resolve_active_identity(active->dir);
  if (!folder) return std::unexpected(FleetError{Kind::NotFound, std::string(kIdentityUnavailable)});
  auto signer = unix_identity::load_from_path(*folder);
  if (!signer) return std::unexpected(FleetError{Kind::Other, signer.error().message});
  // The folder is resolved separately from the identity read at the start. Comparing the keys
  // catches a change of active identity in between, which would otherwise sign the entry with the
  // wrong key.
  if (signer->public_key() != active->identity.public_key) {
    return std::unexpected(FleetError{Kind::InvalidData, std::string(kSigningIdentityMismatch)});
  }

  revocation::RevocationEntry entry{.user_public_key = active->identity.public_key,
                                    .revoked_device_public_key = device,
                                    .revoked_at_ns = now_ns,
                                    .reason = reason,
                                    .signature = {}};
  // The digest is taken while the signature field is still unset; the signature made from it is
  // filled in afterwards.
  const auto digest = revocation::revocation_signing_digest(entry);
  if (!digest) return std::unexpected(FleetError{Kind::Other, digest.error().to_string()});
  auto signature = signer->sign(*digest);
  if (!signature) return std::unexpected(FleetError{Kind::Other, signature.error().message});
  entry.signature = *signature;
  // load_fleet rejects a whole fleet over one bad revocation, so an entry that does not verify
  // must not reach the file.
  if (auto ok = revocation::verify_revocation_entry(entry); !ok) {
    return std::unexpected(FleetError{Kind::InvalidData, ok.error().to_string()});
  }

  fleet->revocations.push_back(entry);
  auto path = fleet_path(active->dir, active->identity.id);
  if (!path) return std::unexpected(path.error());
  if (auto written = write_private_file(*path, fleet_text(*fleet)); !written) {
    return std::unexpected(FleetError{Kind::Other, written.error()});
  }
  return label;
}

}  // namespace panes::device_mesh
