#pragma once
// Regional formats: the "locale" member of the local settings document. It has a load and save
// of its own that touch only "locale" (and "version") and keep every other member.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/codec.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/io_error.hpp"

namespace settings_app {

// Variant order is the JSON order and, for Currency and FirstDayOfWeek, the order of the
// choices the region actions offer.
enum class Currency : std::uint8_t { USD, EUR, GBP, JPY, CHF, CAD, AUD, CNY, INR };
enum class DateFormat : std::uint8_t { ISO, US, EU, Long };
enum class TimeFormat : std::uint8_t { H24, H12 };
enum class MeasurementSystem : std::uint8_t { Metric, Imperial };
enum class NumberStyle : std::uint8_t { DecimalPoint, DecimalComma };
enum class FirstDayOfWeek : std::uint8_t { Monday, Sunday, Saturday };

struct Locale {
  Currency currency = Currency::USD;
  DateFormat date_format = DateFormat::ISO;
  TimeFormat time_format = TimeFormat::H24;
  MeasurementSystem measurement = MeasurementSystem::Metric;
  NumberStyle number_style = NumberStyle::DecimalPoint;
  FirstDayOfWeek first_day_of_week = FirstDayOfWeek::Monday;

  [[nodiscard]] nlohmann::ordered_json serialize() const;
  [[nodiscard]] static std::expected<Locale, base::json::Error> from_value(const nlohmann::ordered_json& value);
  friend bool operator==(const Locale&, const Locale&) = default;
};

const base::json::RecordDesc& json_desc(base::json::Tag<Locale>);
const base::json::EnumDesc& json_desc(base::json::Tag<Currency>);
const base::json::EnumDesc& json_desc(base::json::Tag<DateFormat>);
const base::json::EnumDesc& json_desc(base::json::Tag<TimeFormat>);
const base::json::EnumDesc& json_desc(base::json::Tag<MeasurementSystem>);
const base::json::EnumDesc& json_desc(base::json::Tag<NumberStyle>);
const base::json::EnumDesc& json_desc(base::json::Tag<FirstDayOfWeek>);

inline constexpr std::string_view kLocaleSection = "locale";

// The variant names in declaration order (the texts the document and the region choices use).
[[nodiscard]] std::string_view currency_name(Currency currency);
[[nodiscard]] std::string_view first_day_of_week_name(FirstDayOfWeek day);

// The locale of the document at the settings path; the default when there is none or it does
// not read. Never fails.
[[nodiscard]] Locale load_locale();

// Writes "locale" (and "version") into the document at the settings path, keeping every other
// member; returns the path written. "no config dir" when the settings path is unknown.
[[nodiscard]] std::expected<std::filesystem::path, settings_store::IoError> save_locale(const Locale& locale);

// The way to change the locale: under the document lock the locale is read from the document as
// it is now, `change` edits it and it is written back, so two holders that each change one member
// never undo each other; a `change` that leaves it as read writes nothing. Returns the locale as
// saved (or found). A document that cannot be read (other than
// a missing one) fails with its error and is left alone; an unparseable one is kept aside.
// "no config dir" without a settings path.
// A document that does not parse is no stored locale: whatever the change leaves is written then
// (the text kept aside), even the default it started from.
[[nodiscard]] std::expected<Locale, settings_store::IoError> update_locale(const std::function<void(Locale&)>& change);
// The same for a change that must know whether the locale it edits came from the stored document.
[[nodiscard]] std::expected<Locale, settings_store::IoError> update_locale(
    const std::function<void(Locale&, const settings_store::StoredDocument&)>& change);

// The "locale" member of document text; the default when it is missing or does not read.
[[nodiscard]] Locale locale_from_json(std::string_view text);

// The document text after setting "version" and "locale" in `existing` (a fresh object when
// `existing` is not a JSON object).
[[nodiscard]] std::string locale_to_json(std::string_view existing, const Locale& locale);

}  // namespace settings_app
