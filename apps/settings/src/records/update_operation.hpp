#pragma once
// Requests of the Updates pane: check, restart into an update, review and perform a rollback,
// firmware refresh and install, and the three update preferences.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `UpdateOperation` so that their member
// initialisers count when the variant is built).
namespace update_operation {

struct Check {
  bool operator==(const Check&) const = default;
};
struct Restart {
  bool operator==(const Restart&) const = default;
};
struct ReviewRollback {
  bool operator==(const ReviewRollback&) const = default;
};
struct Rollback {
  bool operator==(const Rollback&) const = default;
};
struct RefreshFirmware {
  bool operator==(const RefreshFirmware&) const = default;
};
struct InstallFirmware {
  bool operator==(const InstallFirmware&) const = default;
};
struct SetAutomatic {
  bool enabled = false;
  bool operator==(const SetAutomatic&) const = default;
};
struct SetSchedule {
  std::string schedule;
  bool operator==(const SetSchedule&) const = default;
};
struct SetMetered {
  bool allowed = false;
  bool operator==(const SetMetered&) const = default;
};

}  // namespace update_operation

struct UpdateOperation {
  static constexpr std::string_view kTypeId = "settings.update-operation";

  using Check = update_operation::Check;
  using Restart = update_operation::Restart;
  using ReviewRollback = update_operation::ReviewRollback;
  using Rollback = update_operation::Rollback;
  using RefreshFirmware = update_operation::RefreshFirmware;
  using InstallFirmware = update_operation::InstallFirmware;
  using SetAutomatic = update_operation::SetAutomatic;
  using SetSchedule = update_operation::SetSchedule;
  using SetMetered = update_operation::SetMetered;

  using Value = std::variant<
      Check, Restart, ReviewRollback, Rollback, RefreshFirmware, InstallFirmware, SetAutomatic, SetSchedule,
      SetMetered>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<UpdateOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<UpdateOperation, base::json::Error> from_json_slice(std::string_view bytes);
  // The same rules over text (the JSON part of an operation key).
  static std::expected<UpdateOperation, base::json::Error> from_json_str(std::string_view text);

  bool operator==(const UpdateOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<UpdateOperation>);

}  // namespace records
