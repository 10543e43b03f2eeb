// The Accessibility pane's published preferences: its switches, and its choices by the labels the
// pane shows.
#include <array>
#include <utility>

#include "panes/accessibility/accessibility_labels.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "panes/accessibility/accessibility_section.hpp"

namespace actions {

namespace {

namespace a11y = panes::accessibility;
using settings_app::AccessibilityPrefs;
using settings_app::LocalSettings;

// Exact, case-sensitive search in table order: "2 seconds" gives 2000 from kSwitchScan, while "2
// Seconds" or an empty text runs off the end and gives none.
template <class Value, std::size_t N>
std::optional<Value> a11y_entry_value(const std::array<a11y::Entry<Value>, N>& table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

// One published choice over a label table. Reading turns the stored field into its label; writing
// looks the text up in the table and stores the value found there, so a stored value may lie
// outside the table but a written one cannot. A stored cursor size of 40 reads as "Large" (4 away
// from 36, 8 from 48), and writing "Large" stores 36.
template <class Value, std::size_t N>
PublishedRow a11y_choice_row(std::string_view key, std::string_view title, const std::array<a11y::Entry<Value>, N>& table,
                             std::string (*label)(Value), Value AccessibilityPrefs::*field) {
  // The parser captures the table by reference and the row outlives this call, so the table needs
  // static storage, as the constexpr arrays of the labels header have. The label function and the
  // member pointer are copied.
  PublishedRow row = settings_label_row<Value>(
      {std::string(key)}, [label, field](const LocalSettings& s) { return label(s.accessibility.*field); },
      [&table](std::string_view text) { return a11y_entry_value(table, text); },
      [field](LocalSettings& s, Value v) { s.accessibility.*field = v; });
  row.title = title;
  return row;
}

// A choice whose every label stands for one stored value, and that shows a stored value outside
// its table with a label only for want of one (a zoom of 5 as "Off"): only the very value the
// label stores is already stored.
template <class Value, std::size_t N>
PublishedRow a11y_exact_choice_row(std::string_view key, std::string_view title,
                                   const std::array<a11y::Entry<Value>, N>& table, std::string (*label)(Value),
                                   Value AccessibilityPrefs::*field) {
  PublishedRow row = a11y_choice_row<Value>(key, title, table, label, field);
  // Compares stored values instead of labels. A scan of 1500 ms reads as "Manual", but "Manual"
  // stands for 0, so that choice does not count as already stored. Neither does a value that is
  // not text or a text outside the table. The table is again held by reference.
  row.holds = [&table, field](const records::SettingValue& value, StoredPreferences& s) {
    const std::string* text = text_value_of(value);
    const auto wanted = text ? a11y_entry_value(table, *text) : std::nullopt;
    return wanted && s.settings().accessibility.*field == *wanted;
  };
  return row;
}

}  // namespace

// Switch rows come first, then the choices. No probe runs here, so the keyboard and screen-reader
// rows are present even where the section leaves out their actions.
std::vector<PublishedRow> accessibility_published_rows() {
  // Pairs each key with a member pointer, so one loop can build every switch row.
  struct Switch {
    std::string_view key;
    std::string_view title;
    bool AccessibilityPrefs::*field;
  };
  constexpr Switch kSwitches[] = {
      {a11y::key::kLargeCursor, "Large cursor", &AccessibilityPrefs::large_cursor},
      {a11y::key::kStickyKeys, "Sticky keys", &AccessibilityPrefs::sticky_keys},
      {a11y::key::kSlowKeys, "Slow keys", &AccessibilityPrefs::slow_keys},
      {a11y::key::kOnScreenKeyboard, "On-screen keyboard", &AccessibilityPrefs::on_screen_keyboard},
      {a11y::key::kVisualAlerts, "Visual alerts", &AccessibilityPrefs::visual_alerts},
      {a11y::key::kScreenReader, "Screen reader", &AccessibilityPrefs::screen_reader},
      {a11y::key::kCursorCrosshair, "Pointer crosshair", &AccessibilityPrefs::cursor_crosshair},
      {a11y::key::kThickTextCaret, "Thicker text cursor", &AccessibilityPrefs::thick_text_caret},
      {a11y::key::kSwitchControl, "Switch control", &AccessibilityPrefs::switch_control},
  };
  std::vector<PublishedRow> rows;
  for (const Switch& s : kSwitches) {
    rows.push_back(settings_bool_row<AccessibilityPrefs>({std::string(s.key)}, &LocalSettings::accessibility, s.field));
    // The title is set after the push, on the row just added.
    rows.back().title = s.title;
  }
  // Sizes between two entries are shown by the nearest label, so this row keeps the plain form,
  // without the exact comparison of stored values.
  rows.push_back(a11y_choice_row<std::uint32_t>(a11y::key::kCursorSize, "Cursor size", a11y::kCursorSizes,
                                                &a11y::size_label, &AccessibilityPrefs::cursor_size));
  rows.push_back(a11y_exact_choice_row<settings_app::ColorFilter>(a11y::key::kColorFilter, "Colour filter",
                                                                  a11y::kColorFilters, &a11y::color_filter_label,
                                                                  &AccessibilityPrefs::color_filter));
  rows.push_back(a11y_exact_choice_row<std::uint8_t>(a11y::key::kMagnifier, "Magnifier lens", a11y::kMagnifier,
                                                     &a11y::magnifier_label, &AccessibilityPrefs::magnifier_zoom));
  rows.push_back(a11y_exact_choice_row<settings_app::SwitchKeyPair>(
      a11y::key::kSwitchKeys, "Switch keys", a11y::kSwitchKeys, &a11y::switch_keys_label,
      &AccessibilityPrefs::switch_key_pair));
  rows.push_back(a11y_exact_choice_row<std::uint16_t>(a11y::key::kSwitchScan, "Automatic scan", a11y::kSwitchScan,
                                                      &a11y::switch_scan_label, &AccessibilityPrefs::switch_scan_ms));
  // Rates are labelled by bands, so a stored rate may differ from the one its label stores; the
  // plain form fits here too.
  rows.push_back(a11y_choice_row<std::uint16_t>(a11y::key::kReaderRate, "Speech rate", a11y::kReaderRates,
                                                &a11y::reader_rate_label, &AccessibilityPrefs::screen_reader_rate));
  rows.push_back(a11y_exact_choice_row<settings_app::ScreenReaderVoice>(
      a11y::key::kReaderVoice, "Voice", a11y::kReaderVoices, &a11y::reader_voice_label,
      &AccessibilityPrefs::screen_reader_voice));
  return rows;
}

}  // namespace actions
