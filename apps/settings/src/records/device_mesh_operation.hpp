#pragma once
// Requests of the Devices & Sync pane: the device role and replication (as the chosen texts), one
// service on or off, one workspace in or out of the mesh.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `DeviceMeshOperation` so that their member
// initialisers count when the variant is built).
namespace device_mesh_operation {

struct SetRole {
  std::string role;
  bool operator==(const SetRole&) const = default;
};
struct SetReplication {
  std::string replication;
  bool operator==(const SetReplication&) const = default;
};
struct SetService {
  std::string service;
  bool enabled = false;
  bool operator==(const SetService&) const = default;
};
struct SetWorkspace {
  std::uint64_t id = 0;
  bool enabled = false;
  bool operator==(const SetWorkspace&) const = default;
};

}  // namespace device_mesh_operation

struct DeviceMeshOperation {
  static constexpr std::string_view kTypeId = "settings.device-mesh-operation";

  using SetRole = device_mesh_operation::SetRole;
  using SetReplication = device_mesh_operation::SetReplication;
  using SetService = device_mesh_operation::SetService;
  using SetWorkspace = device_mesh_operation::SetWorkspace;

  using Value = std::variant<SetRole, SetReplication, SetService, SetWorkspace>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<DeviceMeshOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<DeviceMeshOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const DeviceMeshOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<DeviceMeshOperation>);

}  // namespace records
