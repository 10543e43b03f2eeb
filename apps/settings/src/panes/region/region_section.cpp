/*
 * Builds the catalogue section that offers the six regional formats as actions. Each action takes
 * its allowed values from the same tables the pane's dropdowns use, so both accept the same
 * labels. The current values come from one StoredPreferences that region_section creates and
 * passes to every choice.
 */
#include "panes/region/region_section.hpp"
#include "actions/published_preferences.hpp"

#include "actions/item_specs.hpp"
#include "lib/control_doc.hpp"
#include "panes/region/region_pane.hpp"

namespace actions {

namespace {

// The action id, title, key and table of one choice; the current value is the stored one, so an
// invocation without a choice changes nothing.
template <class Value, std::size_t N>
ActionSpec choice(StoredPreferences& stored, std::string_view id, std::string_view title, std::string_view key,
                  const std::array<panes::region::Choice<Value>, N>& table) {
  // With nothing stored under the key, the first label stands in, such as "USD" for the currency.
  const std::string current = stored_text(key, stored, table.front().label);
  return setting_choice_spec(id, title, key, current, panes::region::labels_of(table), title);
}

}  // namespace

Resource region_section(const SectionContext& /*context*/) {
  namespace r = panes::region;
  StoredPreferences doc;
  Resource section = bare_section(Pane::RegionFormats);
  // with_action is called on the moved section, so its result has to be assigned back before the
  // next action is added.
  section = std::move(section).with_action(choice(doc, "currency", "Set currency", r::key::kCurrency, r::kCurrencies));
  section = std::move(section).with_action(
      choice(doc, "date", "Set date format", r::key::kDateFormat, r::kDateFormats));
  section = std::move(section).with_action(
      choice(doc, "time", "Set time format", r::key::kTimeFormat, r::kTimeFormats));
  section = std::move(section).with_action(
      choice(doc, "measurement", "Set measurement units", r::key::kMeasurement, r::kMeasurements));
  section = std::move(section).with_action(
      choice(doc, "number", "Set number format", r::key::kNumberStyle, r::kNumberStyles));
  section = std::move(section).with_action(
      choice(doc, "first-day", "Set first day of week", r::key::kFirstDay, r::kFirstDays));
  return section;
}

}  // namespace actions
