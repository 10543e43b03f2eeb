#pragma once
// Automatic time, the time zone and the hour cycle of the Time & Date pane.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `TimeDateOperation` so that their member
// initialisers count when the variant is built).
namespace time_date_operation {

struct SetAutomaticTime {
  bool enabled = false;
  bool operator==(const SetAutomaticTime&) const = default;
};
struct SetTimezone {
  std::string timezone;
  bool operator==(const SetTimezone&) const = default;
};
struct SetHourCycle {
  bool h24 = false;
  bool operator==(const SetHourCycle&) const = default;
};

}  // namespace time_date_operation

struct TimeDateOperation {
  static constexpr std::string_view kTypeId = "settings.time-date-operation";

  using SetAutomaticTime = time_date_operation::SetAutomaticTime;
  using SetTimezone = time_date_operation::SetTimezone;
  using SetHourCycle = time_date_operation::SetHourCycle;

  using Value = std::variant<SetAutomaticTime, SetTimezone, SetHourCycle>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<TimeDateOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<TimeDateOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const TimeDateOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<TimeDateOperation>);

}  // namespace records
