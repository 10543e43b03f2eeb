/*
 * Ties the two notification records to the base JSON codec through static field tables, each
 * pairing a JSON member name with a struct member. A json_desc overload, picked by its tag type,
 * hands out the table for one record. serialize and from_value do no conversion of their own but
 * pass the whole value to the codec, so a new struct member also needs a line in its table.
 */
#include "settings_store/notification_policy.hpp"

#include "base/json/value.hpp"

namespace settings_store::notification_policy {
namespace json = base::json;

// Used by each field of both tables, so changing it changes how both records treat a missing
// member.
constexpr auto kAbsent = json::Presence::defaulted;

constexpr json::Field kFocusFields[] = {
    json::field<&FocusSchedule::enabled>("enabled", kAbsent),
    json::field<&FocusSchedule::start_minute>("start_minute", kAbsent),
    json::field<&FocusSchedule::end_minute>("end_minute", kAbsent),
    json::field<&FocusSchedule::weekdays>("weekdays", kAbsent),
    json::field<&FocusSchedule::allow_priority>("allow_priority", kAbsent),
};
const json::RecordDesc& json_desc(json::Tag<FocusSchedule>) {
  // Static storage keeps the returned reference valid after the call.
  static constexpr json::RecordDesc desc{"FocusSchedule", kFocusFields};
  return desc;
}

constexpr json::Field kRuleFields[] = {
    json::field<&AppNotificationRule::banners>("banners", kAbsent),
    json::field<&AppNotificationRule::sounds>("sounds", kAbsent),
    json::field<&AppNotificationRule::badges>("badges", kAbsent),
    json::field<&AppNotificationRule::previews>("previews", kAbsent),
    json::field<&AppNotificationRule::lock_screen>("lock_screen", kAbsent),
    json::field<&AppNotificationRule::cross_device>("cross_device", kAbsent),
    json::field<&AppNotificationRule::priority>("priority", kAbsent),
    json::field<&AppNotificationRule::priority_contacts>("priority_contacts", kAbsent),
    json::field<&AppNotificationRule::muted_until>("muted_until", kAbsent),
};
const json::RecordDesc& json_desc(json::Tag<AppNotificationRule>) {
  static constexpr json::RecordDesc desc{"AppNotificationRule", kRuleFields};
  return desc;
}

nlohmann::ordered_json FocusSchedule::serialize() const { return json::to_value(*this); }
// A failure is the codec's own error, passed on unchanged.
std::expected<FocusSchedule, base::json::Error> FocusSchedule::from_value(const nlohmann::ordered_json& value) {
  return json::from_value<FocusSchedule>(value);
}

nlohmann::ordered_json AppNotificationRule::serialize() const { return json::to_value(*this); }
std::expected<AppNotificationRule, base::json::Error> AppNotificationRule::from_value(
    const nlohmann::ordered_json& value) {
  return json::from_value<AppNotificationRule>(value);
}

}  // namespace settings_store::notification_policy
