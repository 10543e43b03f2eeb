#pragma once
// Withdrawing a device from the fleet: signed by the active identity, checked, appended and
// written back.
#include <cstdint>
#include <expected>
#include <string>

#include "panes/device_mesh/fleet.hpp"
#include "zorv_user_identity/revocation.hpp"

namespace panes::device_mesh {

inline constexpr std::string_view kRevokeOwnDevice = "use another trusted device to revoke the device you are using";
inline constexpr std::string_view kNotEnrolled = "device is not enrolled";
inline constexpr std::string_view kIdentityUnavailable = "active identity is unavailable";
inline constexpr std::string_view kSigningIdentityMismatch = "active signing identity does not match its device fleet";

// Revokes the device with this key at `now_ns`; gives the device's label. A device already
// revoked needs no new entry and succeeds without writing. Nothing is written on any failure.
[[nodiscard]] std::expected<std::string, FleetError> revoke_fleet_device(
    const PublicKey& device, zorv_user_identity::revocation::RevocationReason reason, std::uint64_t now_ns);

}  // namespace panes::device_mesh
