#pragma once
// Notification policy records shared by the Notifications pane and the desktop's notification
// service: the scheduled focus period and one application's overrides.
#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json/codec.hpp"

namespace settings_store::notification_policy {

// Day-mask bits: bit 0 Monday up to bit 6 Sunday; an empty mask means every day.
inline constexpr std::uint8_t kEveryDay = 0;
inline constexpr std::uint8_t kWeekdays = 0b0011111;
inline constexpr std::uint8_t kWeekends = 0b1100000;

struct FocusSchedule {
  bool enabled = false;
  std::uint16_t start_minute = 22 * 60;  // minutes after midnight
  std::uint16_t end_minute = 7 * 60;
  std::uint8_t weekdays = kEveryDay;
  bool allow_priority = true;  // priority applications break through

  [[nodiscard]] nlohmann::ordered_json serialize() const;
  [[nodiscard]] static std::expected<FocusSchedule, base::json::Error> from_value(const nlohmann::ordered_json& value);
  friend bool operator==(const FocusSchedule&, const FocusSchedule&) = default;
};

// An override without a value leaves the global choice in force.
struct AppNotificationRule {
  std::optional<bool> banners;
  std::optional<bool> sounds;
  std::optional<bool> badges;
  std::optional<bool> previews;
  std::optional<bool> lock_screen;
  std::optional<bool> cross_device;
  bool priority = false;
  bool priority_contacts = false;
  std::optional<std::int64_t> muted_until;  // seconds since the Unix epoch

  [[nodiscard]] nlohmann::ordered_json serialize() const;
  [[nodiscard]] static std::expected<AppNotificationRule, base::json::Error> from_value(
      const nlohmann::ordered_json& value);
  friend bool operator==(const AppNotificationRule&, const AppNotificationRule&) = default;
};

const base::json::RecordDesc& json_desc(base::json::Tag<FocusSchedule>);
const base::json::RecordDesc& json_desc(base::json::Tag<AppNotificationRule>);

}  // namespace settings_store::notification_policy
