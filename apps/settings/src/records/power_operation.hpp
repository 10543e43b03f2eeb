#pragma once
// Requests of the Power pane. Timeouts travel as their display labels, profile and actions as their
// names; which ones are supported is the runner's decision.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `PowerOperation` so that their member
// initialisers count when the variant is built).
namespace power_operation {

struct SetChargeLimit {
  std::uint32_t percent = 0;
  bool operator==(const SetChargeLimit&) const = default;
};
struct SetProfile {
  std::string profile;
  bool operator==(const SetProfile&) const = default;
};
struct SetAutoSuspend {
  bool enabled = false;
  bool operator==(const SetAutoSuspend&) const = default;
};
struct SetBlankTimeout {
  std::string label;
  bool operator==(const SetBlankTimeout&) const = default;
};
struct SetLockTimeout {
  std::string label;
  bool operator==(const SetLockTimeout&) const = default;
};
struct SetSuspendTimeout {
  std::string profile;
  std::string label;
  bool operator==(const SetSuspendTimeout&) const = default;
};
struct SetLidAction {
  std::string action;
  bool operator==(const SetLidAction&) const = default;
};
struct SetPowerKeyAction {
  std::string action;
  bool operator==(const SetPowerKeyAction&) const = default;
};
struct SetCriticalAction {
  std::string action;
  bool operator==(const SetCriticalAction&) const = default;
};

}  // namespace power_operation

struct PowerOperation {
  static constexpr std::string_view kTypeId = "settings.power-operation";

  using SetChargeLimit = power_operation::SetChargeLimit;
  using SetProfile = power_operation::SetProfile;
  using SetAutoSuspend = power_operation::SetAutoSuspend;
  using SetBlankTimeout = power_operation::SetBlankTimeout;
  using SetLockTimeout = power_operation::SetLockTimeout;
  using SetSuspendTimeout = power_operation::SetSuspendTimeout;
  using SetLidAction = power_operation::SetLidAction;
  using SetPowerKeyAction = power_operation::SetPowerKeyAction;
  using SetCriticalAction = power_operation::SetCriticalAction;

  using Value = std::variant<
      SetChargeLimit, SetProfile, SetAutoSuspend, SetBlankTimeout, SetLockTimeout, SetSuspendTimeout,
      SetLidAction, SetPowerKeyAction, SetCriticalAction>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<PowerOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<PowerOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const PowerOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<PowerOperation>);

}  // namespace records
