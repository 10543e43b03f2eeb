// The Region & Formats pane's view: six dropdowns over the edit keys the controller reads, a live
// preview of the chosen formats and a note on who reads them. Narrow content puts each label
// above its dropdown.
#include <algorithm>

#include "lib/ui_builders.hpp"
#include "panes/region/region_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"

namespace panes::region {

namespace w = zorv_ui::widget;

namespace {

namespace text {
constexpr std::string_view kFormatsCard = "Formats";
constexpr std::string_view kCurrency = "Currency";
constexpr std::string_view kDateFormat = "Date format";
constexpr std::string_view kTimeFormat = "Time format";
constexpr std::string_view kMeasurement = "Measurement";
constexpr std::string_view kNumberFormat = "Number format";
constexpr std::string_view kFirstDay = "First day of week";
constexpr std::string_view kPreviewCard = "Preview";
constexpr std::string_view kAmount = "Amount";
constexpr std::string_view kDate = "Date";
constexpr std::string_view kTime = "Time";
constexpr std::string_view kTemperature = "Temperature";
constexpr std::string_view kWeekStarts = "Calendar week starts";
constexpr std::string_view kSharedCard = "Shared with your apps";
constexpr std::string_view kShared =
    "Sheets uses these formats for cells; Weather uses the measurement setting for its units. Changes here apply "
    "everywhere those apps read the shared locale.";
}  // namespace text

// Widget ids of the dropdowns (the date and time ones are shorter than their keys).
namespace widget_id {
constexpr std::string_view kCurrency = "region.currency";
constexpr std::string_view kDate = "region.date";
constexpr std::string_view kTime = "region.time";
constexpr std::string_view kMeasurement = "region.measurement";
constexpr std::string_view kNumberStyle = "region.number_style";
constexpr std::string_view kFirstDay = "region.first_day";
}  // namespace widget_id

// Builds the dropdown for one format, with the table's labels as options and the current value's
// label preselected. The widget id and the setting key are separate arguments because they differ
// for date and time.
template <class Value, std::size_t N>
w::WidgetBox dropdown(const std::array<Choice<Value>, N>& table, Value current, std::string_view setting_key,
                      std::string_view id) {
  std::vector<std::string> options = labels_of(table);
  // Taken from the table rather than from options, so it stays valid when options is moved into
  // the widget.
  std::string placeholder(entry_of(table, current).label);
  const auto at = std::find(options.begin(), options.end(), placeholder);
  std::optional<std::size_t> chosen;
  // The position is kept as an index, which still holds after the vector is moved: EUR is the
  // second currency, so chosen is 1.
  if (at != options.end()) chosen = static_cast<std::size_t>(at - options.begin());
  auto dd = std::make_unique<w::Dropdown>(std::move(options), chosen);
  // Picks go under the edit key, not the setting key that holds the applied label.
  // RegionPane::take_own_input takes only keys that start with "region." and end with the edit
  // suffix, so a dropdown bound to the plain key would not have its pick queued for the next sync.
  dd->with_id(std::string(id)).with_document_key(edit_key(setting_key)).with_placeholder(std::move(placeholder));
  return dd;
}

}  // namespace

// A width given by the caller wins over the laid-out one, even after layout. The limit itself
// counts as wide: 355 is narrow, 356 is not.
bool RegionPane::narrow() const {
  if (m_available_width) return *m_available_width < kNarrowBelow;
  const double width = m_rect.width();
  // Before the first layout the width is 0, which counts as wide; sync compares again on later
  // passes and asks for a rebuild if the answer has changed.
  return width > 0 && width < kNarrowBelow;
}

w::WidgetBox RegionPane::build_view() {
  const bool label_above = narrow();
  // Must record the form used for the rows below, because sync compares it with narrow() to decide
  // on a rebuild. A stale value would request rebuilds again and again, or miss one that is
  // needed.
  m_built_narrow = label_above;
  auto row = [label_above](std::string_view label, w::WidgetBox control) {
    if (label_above) return ui::titled_column(std::string(label), std::move(control));
    return ui::setting_row(std::string(label), std::move(control));
  };
  // sync updates m_locale before it requests a rebuild, so the dropdowns and the preview are built
  // from the same, already changed values.
  const settings_app::Locale& l = m_locale;
  ui::WidgetList formats;
  formats.push_back(row(text::kCurrency, dropdown(kCurrencies, l.currency, key::kCurrency, widget_id::kCurrency)));
  // The id is "region.date" while the key is "region.date_format"; time differs in the same way.
  formats.push_back(row(text::kDateFormat, dropdown(kDateFormats, l.date_format, key::kDateFormat, widget_id::kDate)));
  formats.push_back(row(text::kTimeFormat, dropdown(kTimeFormats, l.time_format, key::kTimeFormat, widget_id::kTime)));
  formats.push_back(
      row(text::kMeasurement, dropdown(kMeasurements, l.measurement, key::kMeasurement, widget_id::kMeasurement)));
  formats.push_back(row(text::kNumberFormat,
                        dropdown(kNumberStyles, l.number_style, key::kNumberStyle, widget_id::kNumberStyle)));
  formats.push_back(
      row(text::kFirstDay, dropdown(kFirstDays, l.first_day_of_week, key::kFirstDay, widget_id::kFirstDay)));

  // The samples are fixed texts picked by the locale, not the present date or time formatted live.
  const Preview sample = preview(l);
  ui::WidgetList preview_rows;
  preview_rows.push_back(ui::info_row(std::string(text::kAmount), sample.amount));
  preview_rows.push_back(ui::info_row(std::string(text::kDate), sample.date));
  preview_rows.push_back(ui::info_row(std::string(text::kTime), sample.time));
  preview_rows.push_back(ui::info_row(std::string(text::kTemperature), sample.temperature));
  preview_rows.push_back(ui::info_row(std::string(text::kWeekStarts), sample.week_starts));

  ui::WidgetList shared;
  auto note = ui::styled_text(std::string(text::kShared), ui::kTextNormal, ui::TextStyle::body);
  // The note is longer than a narrow card is wide, so it has to break into lines.
  note->set_wrap(true);
  shared.push_back(std::move(note));

  ui::WidgetList cards;
  cards.push_back(ui::card_plain(std::string(text::kFormatsCard), ui::stack(std::move(formats))));
  cards.push_back(ui::card_plain(std::string(text::kPreviewCard), ui::stack(std::move(preview_rows))));
  cards.push_back(ui::card_plain(std::string(text::kSharedCard), ui::stack(std::move(shared))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::region
