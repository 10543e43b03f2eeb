// The Region & Formats pane's published preferences: each regional format by the label the pane
// shows, stored in the locale file.
#include <array>

#include "panes/region/region_pane.hpp"
#include "panes/region/region_section.hpp"

namespace actions {

namespace {

using settings_app::Locale;

// Builds the row for one format from its key, title, table and Locale member, so all six formats
// share one reader and one writer. Both lambdas hold the table by reference, and the writer holds
// the key as a view, so these must outlive the row; the namespace-level constants passed below do.
template <class Value, std::size_t N>
PublishedRow region_format_row(std::string_view key, std::string_view title,
                               const std::array<panes::region::Choice<Value>, N>& table, Value Locale::*field) {
  PublishedRow row{
      {std::string(key)},
      [&table, field](StoredPreferences& s) -> std::optional<records::SettingValue> {
        // A stored value that is in no entry is reported as the table's first label, because
        // entry_of falls back to it.
        return records::SettingValue{std::string(panes::region::entry_of(table, s.locale().*field).label)};
      },
      [key, &table, field](const records::SettingValue& value,
                           StoredPreferences& stored) -> std::expected<void, zorv_actions::ActionError> {
        const std::string* text = text_value_of(value);
        // A value that is not text and a text that is no label both end as nullopt and are refused
        // before the locale is opened. Labels match exactly: "EUR" passes, "Euro" and "eur" do
        // not.
        const auto parsed = text ? panes::region::value_of(table, *text) : std::nullopt;
        if (!parsed) return std::unexpected(setting_not_a_choice(key, value));
        // Judged on the locale as read under the document's lock; left as it is, nothing is written.
        auto saved = settings_app::update_locale([&](Locale& l, const settings_store::StoredDocument& document) {
          // Only this one member is assigned, so the rest of the locale stays as it was read.
          if (!stored.already_stored_in(l, document)) l.*field = *parsed;
        });
        // A failed update reaches the caller as a failed action carrying the error's text.
        if (!saved) return std::unexpected(zorv_actions::ActionError::failed(saved.error().text()));
        return {};
      }};
  row.title = title;
  return row;
}

}  // namespace

// Value is deduced from both the table and the member pointer, so pairing a table with a member of
// another type does not compile.
std::vector<PublishedRow> region_published_rows() {
  namespace r = panes::region;
  std::vector<PublishedRow> rows;
  rows.push_back(region_format_row(r::key::kCurrency, "Currency", r::kCurrencies, &Locale::currency));
  rows.push_back(region_format_row(r::key::kDateFormat, "Date format", r::kDateFormats, &Locale::date_format));
  rows.push_back(region_format_row(r::key::kTimeFormat, "Time format", r::kTimeFormats, &Locale::time_format));
  rows.push_back(region_format_row(r::key::kMeasurement, "Measurement", r::kMeasurements, &Locale::measurement));
  rows.push_back(region_format_row(r::key::kNumberStyle, "Number format", r::kNumberStyles, &Locale::number_style));
  rows.push_back(region_format_row(r::key::kFirstDay, "First day of week", r::kFirstDays, &Locale::first_day_of_week));
  return rows;
}

}  // namespace actions
