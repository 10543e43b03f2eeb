/*
 * Turns a locale into the preview's texts by looking up each member's sample in its table; a value
 * in no entry shows the first sample.
 */
#include "panes/region/region_pane.hpp"

namespace panes::region {

Preview preview(const settings_app::Locale& locale) {
  Preview p;
  p.amount = std::string(entry_of(kCurrencies, locale.currency).sample);
  // Joined without a space: CHF with DecimalComma gives "CHF1.234.567,89".
  p.amount += entry_of(kNumberStyles, locale.number_style).sample;
  p.date = std::string(entry_of(kDateFormats, locale.date_format).sample);
  p.time = std::string(entry_of(kTimeFormats, locale.time_format).sample);
  p.temperature = std::string(entry_of(kMeasurements, locale.measurement).sample);
  p.week_starts = std::string(entry_of(kFirstDays, locale.first_day_of_week).sample);
  return p;
}

}  // namespace panes::region
