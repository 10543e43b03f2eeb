#pragma once
// Requests of the Network pane: refresh, the radio and hotspot switches, and a diagnostics run.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `NetworkOperation` so that their member
// initialisers count when the variant is built).
namespace network_operation {

struct Refresh {
  bool operator==(const Refresh&) const = default;
};
struct SetWifiEnabled {
  bool enabled = false;
  bool operator==(const SetWifiEnabled&) const = default;
};
struct SetWiredEnabled {
  bool enabled = false;
  bool operator==(const SetWiredEnabled&) const = default;
};
struct SetAirplaneMode {
  bool enabled = false;
  bool operator==(const SetAirplaneMode&) const = default;
};
struct SetHotspot {
  bool enabled = false;
  bool operator==(const SetHotspot&) const = default;
};
struct SetMobileBroadband {
  bool enabled = false;
  bool operator==(const SetMobileBroadband&) const = default;
};
struct RunDiagnostics {
  bool operator==(const RunDiagnostics&) const = default;
};

}  // namespace network_operation

struct NetworkOperation {
  static constexpr std::string_view kTypeId = "settings.network-operation";

  using Refresh = network_operation::Refresh;
  using SetWifiEnabled = network_operation::SetWifiEnabled;
  using SetWiredEnabled = network_operation::SetWiredEnabled;
  using SetAirplaneMode = network_operation::SetAirplaneMode;
  using SetHotspot = network_operation::SetHotspot;
  using SetMobileBroadband = network_operation::SetMobileBroadband;
  using RunDiagnostics = network_operation::RunDiagnostics;

  using Value = std::variant<
      Refresh, SetWifiEnabled, SetWiredEnabled, SetAirplaneMode, SetHotspot, SetMobileBroadband,
      RunDiagnostics>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<NetworkOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<NetworkOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const NetworkOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<NetworkOperation>);

}  // namespace records
