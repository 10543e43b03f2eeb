#pragma once
// The Region & Formats pane: the currency, date and time formats, measurement system, number
// style and first day of the week that the desktop's applications share (the "locale" section of
// the local settings document). Each choice is published as the application's own
// "settings.action" (`SetSetting` with the choice's label) through the two-key sync of
// pane_support/preference_sync.hpp, on the application's action document; the action's writer saves it
// with `settings_app::update_locale`. The pane keeps no document of its own.
// Tables and preview: region_tables.cpp; controller: region_controller.cpp; view: region_view.cpp.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pane_support/preference_sync.hpp"
#include "records/locale.hpp"
#include "pane_support/pane_widget.hpp"
#include "settings_store/io_error.hpp"

namespace panes::region {

// Setting keys (the applied labels); the dropdowns edit "<key>.edit".
namespace key {
inline constexpr std::string_view kCurrency = "region.currency";
inline constexpr std::string_view kDateFormat = "region.date_format";
inline constexpr std::string_view kTimeFormat = "region.time_format";
inline constexpr std::string_view kMeasurement = "region.measurement";
inline constexpr std::string_view kNumberStyle = "region.number_style";
inline constexpr std::string_view kFirstDay = "region.first_day";
}  // namespace key

inline constexpr std::string_view kPreferenceId = "region";
inline constexpr std::string_view kPreferenceTitle = "Region & formats";
inline constexpr std::string_view kPreferencePurpose = "Change region preferences";

// Below this width the setting rows put their label above the dropdown.
inline constexpr float kNarrowBelow = 356.0F;

// One entry of a choice: the label (what the dropdown shows and the setting key holds) and the
// preview sample.
template <class Value>
struct Choice {
  Value value;
  std::string_view label;
  std::string_view sample;
};

inline constexpr std::array<Choice<settings_app::Currency>, 9> kCurrencies = {{
    {settings_app::Currency::USD, "USD", "$"},
    {settings_app::Currency::EUR, "EUR", "€"},
    {settings_app::Currency::GBP, "GBP", "£"},
    {settings_app::Currency::JPY, "JPY", "¥"},
    {settings_app::Currency::CHF, "CHF", "CHF"},
    {settings_app::Currency::CAD, "CAD", "$"},
    {settings_app::Currency::AUD, "AUD", "$"},
    {settings_app::Currency::CNY, "CNY", "¥"},
    {settings_app::Currency::INR, "INR", "₹"},
}};
inline constexpr std::array<Choice<settings_app::DateFormat>, 4> kDateFormats = {{
    {settings_app::DateFormat::ISO, "ISO (2023-03-15)", "2023-03-15"},
    {settings_app::DateFormat::US, "US (03/15/2023)", "03/15/2023"},
    {settings_app::DateFormat::EU, "European (15/03/2023)", "15/03/2023"},
    {settings_app::DateFormat::Long, "Long (15 Mar 2023)", "15 Mar 2023"},
}};
inline constexpr std::array<Choice<settings_app::TimeFormat>, 2> kTimeFormats = {{
    {settings_app::TimeFormat::H24, "24-hour (14:05)", "14:05"},
    {settings_app::TimeFormat::H12, "12-hour (2:05 PM)", "2:05 PM"},
}};
inline constexpr std::array<Choice<settings_app::MeasurementSystem>, 2> kMeasurements = {{
    {settings_app::MeasurementSystem::Metric, "Metric (°C, km, kg)", "21 °C"},
    {settings_app::MeasurementSystem::Imperial, "Imperial (°F, mi, lb)", "70 °F"},
}};
inline constexpr std::array<Choice<settings_app::NumberStyle>, 2> kNumberStyles = {{
    {settings_app::NumberStyle::DecimalPoint, "1,234,567.89", "1,234,567.89"},
    {settings_app::NumberStyle::DecimalComma, "1.234.567,89", "1.234.567,89"},
}};
inline constexpr std::array<Choice<settings_app::FirstDayOfWeek>, 3> kFirstDays = {{
    {settings_app::FirstDayOfWeek::Monday, "Monday", "Monday"},
    {settings_app::FirstDayOfWeek::Sunday, "Sunday", "Sunday"},
    {settings_app::FirstDayOfWeek::Saturday, "Saturday", "Saturday"},
}};

// The labels of a table, in order.
template <class Value, std::size_t N>
[[nodiscard]] std::vector<std::string> labels_of(const std::array<Choice<Value>, N>& table) {
  std::vector<std::string> out;
  for (const auto& c : table) out.emplace_back(c.label);
  return out;
}

// The entry of a value (the first entry for a value in no entry) and of a label (none for a text
// that is no label, compared exactly).
template <class Value, std::size_t N>
[[nodiscard]] const Choice<Value>& entry_of(const std::array<Choice<Value>, N>& table, Value value) {
  for (const auto& c : table) {
    if (c.value == value) return c;
  }
  return table.front();
}
template <class Value, std::size_t N>
[[nodiscard]] std::optional<Value> value_of(const std::array<Choice<Value>, N>& table, std::string_view label) {
  for (const auto& c : table) {
    if (c.label == label) return c.value;
  }
  return std::nullopt;
}

// The preview rows' values.
struct Preview {
  std::string amount;  // the currency's prefix right before the number sample: "€1.234.567,89"
  std::string date;
  std::string time;
  std::string temperature;
  std::string week_starts;
};
[[nodiscard]] Preview preview(const settings_app::Locale& locale);

// Where the locale comes from; tests give stand-ins.
struct LocaleStore {
  std::function<settings_app::Locale()> load = [] { return settings_app::load_locale(); };
};

class RegionPane final : public settings_app::PaneWidget {
 public:
  // `available_width`: the width the content area offers, when the caller knows it. An empty
  // `dispatch` publishes through the application's action host the pass carries.
  explicit RegionPane(std::optional<float> available_width, LocaleStore store = {}, SettingDispatch dispatch = {});

  std::string_view widget_type_name() const override { return "settings::panes::region::RegionPane"; }
  std::string_view type_name() const override { return "RegionPane"; }
  // The controller; does nothing without the application's document.
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // Records the dropdowns' picks under their edit keys for the next pass.
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;

  [[nodiscard]] const settings_app::Locale& locale() const { return m_locale; }
  // Whether the view puts each label above its dropdown.
  [[nodiscard]] bool narrow() const;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void seed(collab_doc::Document& doc);

  LocaleStore m_store;
  SettingDispatch m_dispatch;
  std::optional<float> m_available_width;
  settings_app::Locale m_locale;
  std::vector<std::pair<std::string, std::string>> m_pending_edits;
  bool m_seed_pending = true;
  bool m_built_narrow = false;  // the form the current view was built in
};

[[nodiscard]] std::unique_ptr<RegionPane> load(std::optional<float> available_width);

}  // namespace panes::region
