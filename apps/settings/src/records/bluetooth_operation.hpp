#pragma once
// Requests of the Bluetooth pane: power, discovery, refresh and the per-device requests (the device
// named by its path).
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `BluetoothOperation` so that their member
// initialisers count when the variant is built).
namespace bluetooth_operation {

struct SetPowered {
  bool enabled = false;
  bool operator==(const SetPowered&) const = default;
};
struct StartScan {
  bool operator==(const StartScan&) const = default;
};
struct Refresh {
  bool operator==(const Refresh&) const = default;
};
struct Pair {
  std::string path;
  bool operator==(const Pair&) const = default;
};
struct Connect {
  std::string path;
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  std::string path;
  bool operator==(const Disconnect&) const = default;
};
struct Forget {
  std::string path;
  bool operator==(const Forget&) const = default;
};

}  // namespace bluetooth_operation

struct BluetoothOperation {
  static constexpr std::string_view kTypeId = "settings.bluetooth-operation";

  using SetPowered = bluetooth_operation::SetPowered;
  using StartScan = bluetooth_operation::StartScan;
  using Refresh = bluetooth_operation::Refresh;
  using Pair = bluetooth_operation::Pair;
  using Connect = bluetooth_operation::Connect;
  using Disconnect = bluetooth_operation::Disconnect;
  using Forget = bluetooth_operation::Forget;

  using Value = std::variant<SetPowered, StartScan, Refresh, Pair, Connect, Disconnect, Forget>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<BluetoothOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<BluetoothOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const BluetoothOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<BluetoothOperation>);

}  // namespace records
