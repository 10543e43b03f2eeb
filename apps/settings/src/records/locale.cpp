/*
 * Binds the regional format enums and the Locale record to JSON through constant descriptor
 * tables, one per type, found through json_desc overloads chosen by tag type. Locale::serialize
 * and Locale::from_value both work from these tables, so reading and writing share one spelling of
 * each name. The two name lookups index the same tables, which keeps the region choices and the
 * stored texts identical.
 */
#include "records/locale.hpp"

#include "base/json/value.hpp"

namespace settings_app {
namespace json = base::json;
namespace {
constexpr auto kLocaleAbsent = json::Presence::defaulted;
}  // namespace

// Entries follow the declaration order of Currency, because currency_name uses the enum value as
// the index: Currency::GBP is 2 and kCurrencies[2] is "GBP". A currency inserted in only one of
// the two lists would shift the names after it.
constexpr json::Variant kCurrencies[] = {json::unit("USD"), json::unit("EUR"), json::unit("GBP"),
                                         json::unit("JPY"), json::unit("CHF"), json::unit("CAD"),
                                         json::unit("AUD"), json::unit("CNY"), json::unit("INR")};
const json::EnumDesc& json_desc(json::Tag<Currency>) {
  // A function-local static outlives the call, so the returned reference stays valid. The other
  // descriptors here rely on the same.
  static constexpr auto desc = json::enum_desc<Currency>("Currency", kCurrencies);
  return desc;
}

constexpr json::Variant kDateFormats[] = {json::unit("ISO"), json::unit("US"), json::unit("EU"), json::unit("Long")};
const json::EnumDesc& json_desc(json::Tag<DateFormat>) {
  static constexpr auto desc = json::enum_desc<DateFormat>("DateFormat", kDateFormats);
  return desc;
}

constexpr json::Variant kTimeFormats[] = {json::unit("H24"), json::unit("H12")};
const json::EnumDesc& json_desc(json::Tag<TimeFormat>) {
  static constexpr auto desc = json::enum_desc<TimeFormat>("TimeFormat", kTimeFormats);
  return desc;
}

constexpr json::Variant kMeasurements[] = {json::unit("Metric"), json::unit("Imperial")};
const json::EnumDesc& json_desc(json::Tag<MeasurementSystem>) {
  static constexpr auto desc = json::enum_desc<MeasurementSystem>("MeasurementSystem", kMeasurements);
  return desc;
}

constexpr json::Variant kNumberStyles[] = {json::unit("DecimalPoint"), json::unit("DecimalComma")};
const json::EnumDesc& json_desc(json::Tag<NumberStyle>) {
  static constexpr auto desc = json::enum_desc<NumberStyle>("NumberStyle", kNumberStyles);
  return desc;
}

constexpr json::Variant kFirstDays[] = {json::unit("Monday"), json::unit("Sunday"), json::unit("Saturday")};
const json::EnumDesc& json_desc(json::Tag<FirstDayOfWeek>) {
  static constexpr auto desc = json::enum_desc<FirstDayOfWeek>("FirstDayOfWeek", kFirstDays);
  return desc;
}

// A member added to Locale needs a row here as well; without one it is left out of the stored
// section, though operator== still compares it.
constexpr json::Field kLocaleFields[] = {
    json::field<&Locale::currency>("currency", kLocaleAbsent),
    json::field<&Locale::date_format>("date_format", kLocaleAbsent),
    json::field<&Locale::time_format>("time_format", kLocaleAbsent),
    json::field<&Locale::measurement>("measurement", kLocaleAbsent),
    json::field<&Locale::number_style>("number_style", kLocaleAbsent),
    json::field<&Locale::first_day_of_week>("first_day_of_week", kLocaleAbsent),
};
const json::RecordDesc& json_desc(json::Tag<Locale>) {
  static constexpr json::RecordDesc desc{"Locale", kLocaleFields};
  return desc;
}

// The value goes straight in as the index with no range check, so the argument must be a declared
// enumerator.
std::string_view currency_name(Currency currency) { return kCurrencies[static_cast<std::size_t>(currency)].name; }
std::string_view first_day_of_week_name(FirstDayOfWeek day) { return kFirstDays[static_cast<std::size_t>(day)].name; }

nlohmann::ordered_json Locale::serialize() const { return json::to_value(*this); }
// A read error goes back to the caller; read_locale is where it turns into the default locale.
std::expected<Locale, base::json::Error> Locale::from_value(const nlohmann::ordered_json& value) {
  return json::from_value<Locale>(value);
}

}  // namespace settings_app
