/*
 * Turns the active identity's fleet file into a list of device rows. check_device_fleet finds the
 * active identity, loads and verifies its fleet, compares the user key in every record with the
 * identity's own, and then reads this device's key so that its row can be marked. Failures from
 * the identity library, the file read, the parser and the verifiers all become a FleetError, and
 * the first one ends the chain. Nothing is cached between calls, so each call reads the files
 * again.
 */
#include "panes/device_mesh/fleet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/small_file.hpp"
#include "panes/device_mesh/mesh_files.hpp"

namespace panes::device_mesh {

namespace fs = std::filesystem;
namespace unix_identity = runtime_identity::unix;
namespace persist = zorv_user_identity::persist;

namespace {

FleetError from_identity(const unix_identity::IoError& e) {
  using K = unix_identity::IoError::Kind;
  // Covers a kind outside the cases below. The switch has no default label, so the compiler can
  // still warn when the library gains a kind that is not mapped here.
  FleetError::Kind kind = FleetError::Kind::Other;
  switch (e.kind) {
    case K::NotFound: kind = FleetError::Kind::NotFound; break;
    case K::InvalidInput: kind = FleetError::Kind::InvalidInput; break;
    case K::InvalidData: kind = FleetError::Kind::InvalidData; break;
    case K::PermissionDenied: kind = FleetError::Kind::PermissionDenied; break;
    case K::Other: kind = FleetError::Kind::Other; break;
  }
  return {kind, e.message};
}

FleetError invalid(std::string message) { return {FleetError::Kind::InvalidData, std::move(message)}; }

// The whole fleet file, with the file system's own kind and text on failure.
std::expected<std::string, FleetError> read_fleet_file(const fs::path& path) {
  auto text = base::read_small_file(path, kMaxFleetBytes);
  if (text) return std::move(*text);
  using Read = base::FileReadError::Kind;
  const int err = text.error().code;
  FleetError::Kind kind = FleetError::Kind::Other;
  // A missing file is recognised by its errno before the reader's own kind is looked at, so
  // callers can tell a fleet that does not exist from one that could not be read.
  if (err == ENOENT) kind = FleetError::Kind::NotFound;
  else if (text.error().kind == Read::permission_denied) kind = FleetError::Kind::PermissionDenied;
  return std::unexpected(FleetError{kind, fmt::format("could not read {}: {}", path.string(), std::strerror(err))});
}

}  // namespace

std::expected<ActiveIdentity, FleetError> active_identity() {
  auto dir = unix_identity::identity_dir_from_env();
  if (!dir) return std::unexpected(from_identity(dir.error()));
  auto list = unix_identity::list_identities(*dir);
  if (!list) return std::unexpected(from_identity(list.error()));
  const auto active = std::find_if(list->begin(), list->end(), [](const auto& r) { return r.active; });
  // An empty list and a list with no active entry both end here. The kind is the same as for a
  // missing file, so only the message tells them apart.
  if (active == list->end()) return std::unexpected(FleetError{FleetError::Kind::NotFound, "no active identity"});
  return ActiveIdentity{*dir, *active};
}

persist::IdentityFiles identity_files(const fs::path& root) {
  return {root / "user-identity" / "pubkey.bin", root / "user-identity" / "privkey.bin",
          root / "device-private" / "keypair.bin", root / "device" / "cert.bin"};
}

std::expected<fs::path, FleetError> fleet_path(const fs::path& dir, std::string_view id) {
  // The id becomes a file name, so it is checked before it is joined to the directory. An accepted
  // id "abc" gives <dir>/fleets/abc.json.
  if (!unix_identity::is_plain_identity_id(id)) return std::unexpected(invalid("invalid identity id"));
  return dir / "fleets" / (std::string(id) + ".json");
}

std::expected<StoredFleet, FleetError> load_fleet(const fs::path& dir, std::string_view id, std::uint64_t now_ns) {
  auto path = fleet_path(dir, id);
  if (!path) return std::unexpected(path.error());
  auto text = read_fleet_file(*path);
  if (!text) return std::unexpected(text.error());
  auto fleet = parse_fleet(*text);
  if (!fleet) return std::unexpected(invalid(fleet.error().to_string()));
  // The id inside the file must match the one asked for, so a fleet stored under another
  // identity's file name is refused.
  if (fleet->schema_version != kFleetSchemaVersion || fleet->identity_id != id) {
    return std::unexpected(invalid("device fleet identity/schema mismatch"));
  }
  for (const auto& cert : fleet->certificates) {
    // One certificate that fails rejects the whole fleet. Callers never get a partial list in
    // which a device has silently gone missing.
    if (auto ok = zorv_user_identity::cert::verify_device_cert(cert, now_ns); !ok) {
      return std::unexpected(invalid(ok.error().to_string()));
    }
  }
  for (const auto& entry : fleet->revocations) {
    if (auto ok = zorv_user_identity::revocation::verify_revocation_entry(entry); !ok) {
      return std::unexpected(invalid(ok.error().to_string()));
    }
  }
  return std::move(*fleet);
}

std::expected<StoredFleet, FleetError> load_fleet(const fs::path& dir, std::string_view id) {
  return load_fleet(dir, id, zorv_user_identity::cert::unix_nanos_now());
}

// Every failure is reported as Other, even a missing key file, so callers cannot use NotFound to
// detect a device without a key.
std::expected<PublicKey, FleetError> read_device_key() {
  auto key = persist::read_device_key(identity_files(identity_root()));
  if (!key) return std::unexpected(FleetError{FleetError::Kind::Other, key.error().to_string()});
  return key->public_key();  // `key` goes out of scope here and wipes its seed
}

std::expected<std::vector<FleetDevice>, FleetError> check_device_fleet() {
  auto active = active_identity();
  if (!active) return std::unexpected(active.error());
  auto fleet = load_fleet(active->dir, active->identity.id);
  if (!fleet) return std::unexpected(fleet.error());
  const PublicKey& user_key = active->identity.public_key;
  const auto other = [&](const PublicKey& k) { return k != user_key; };
  // load_fleet matches only the id text and does not compare the records' user keys with the
  // active identity's. A single record under another user key, certificate or revocation, rejects
  // the fleet.
  if (std::any_of(fleet->certificates.begin(), fleet->certificates.end(), [&](const auto& c) { return other(c.user_public_key); }) ||
      std::any_of(fleet->revocations.begin(), fleet->revocations.end(), [&](const auto& r) { return other(r.user_public_key); })) {
    return std::unexpected(invalid("device fleet contains another identity"));
  }
  auto device_key = read_device_key();
  if (!device_key) return std::unexpected(device_key.error());
  std::vector<FleetDevice> rows;
  rows.reserve(fleet->certificates.size());
  for (const auto& cert : fleet->certificates) {
    // Revocations are matched by the device's full key. A revoked device keeps its row and is only
    // flagged, so there are as many rows as certificates.
    const bool revoked = std::any_of(fleet->revocations.begin(), fleet->revocations.end(), [&](const auto& r) {
      return r.revoked_device_public_key == cert.device_public_key;
    });
    rows.push_back({cert.device_label, fingerprint(cert.device_public_key), cert.device_public_key,
                    cert.device_public_key == *device_key, revoked, cert.capabilities.can_act_as_host});
  }
  return rows;
}

// For display only: two keys that share their first six bytes give the same text, so comparisons
// must use the whole key. Each byte keeps its leading zero, so 10 is written "0A".
std::string fingerprint(const PublicKey& key) {
  return fmt::format("{:02X} {:02X} {:02X} {:02X} {:02X} {:02X}", key[0], key[1], key[2], key[3], key[4], key[5]);
}

}  // namespace panes::device_mesh
