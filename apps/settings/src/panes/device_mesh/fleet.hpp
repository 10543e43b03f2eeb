#pragma once
// The person's certified devices: the active identity's fleet, every certificate and revocation
// verified, every record checked to belong to that identity, and this device marked.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "panes/device_mesh/mesh_records.hpp"
#include "runtime_identity/unix.hpp"
#include "zorv_user_identity/persist.hpp"

namespace panes::device_mesh {

using PublicKey = std::array<std::uint8_t, 32>;

struct FleetError {
  enum class Kind : std::uint8_t { NotFound, InvalidInput, InvalidData, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string message;
  [[nodiscard]] const std::string& text() const { return message; }
};

struct ActiveIdentity {
  std::filesystem::path dir;
  runtime_identity::unix::IdentityRecord identity;
};

struct FleetDevice {
  std::string label;
  std::string fingerprint;
  PublicKey device_public_key{};
  bool this_device = false;
  bool revoked = false;
  bool can_act_as_host = false;
  bool operator==(const FleetDevice&) const = default;
};

// The first listed identity marked active in the identity directory.
[[nodiscard]] std::expected<ActiveIdentity, FleetError> active_identity();

// The four identity files under `root`.
[[nodiscard]] zorv_user_identity::persist::IdentityFiles identity_files(const std::filesystem::path& root);

// <dir>/fleets/<id>.json. The id must be one plain path component (see
// runtime_identity::unix::is_plain_identity_id), else InvalidData "invalid identity id": the
// revocation writes to this path.
[[nodiscard]] std::expected<std::filesystem::path, FleetError> fleet_path(const std::filesystem::path& dir,
                                                                          std::string_view id);

// Reads and verifies the fleet: the id's shape, the file, its form, schema version 1 and the
// id, then every certificate (against `now_ns`), and only then every revocation.
[[nodiscard]] std::expected<StoredFleet, FleetError> load_fleet(const std::filesystem::path& dir, std::string_view id,
                                                                std::uint64_t now_ns);
[[nodiscard]] std::expected<StoredFleet, FleetError> load_fleet(const std::filesystem::path& dir, std::string_view id);

// This device's public key from the identity root's key files. The signing key read for it is
// dropped, and so wiped, before returning.
[[nodiscard]] std::expected<PublicKey, FleetError> read_device_key();

// One row per certificate of the active identity's fleet. Identity and fleet problems are
// reported before a missing device key.
[[nodiscard]] std::expected<std::vector<FleetDevice>, FleetError> check_device_fleet();

// The first six bytes as upper-case hexadecimal pairs: "0A 1B 2C 3D 4E 5F".
[[nodiscard]] std::string fingerprint(const PublicKey& key);

}  // namespace panes::device_mesh
