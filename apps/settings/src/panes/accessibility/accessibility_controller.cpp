// The Accessibility pane's controller: writes its keys from the stored values once, dispatches the
// person's edits as "settings.action", and on every pass shows the values under the keys, which
// that action writes after saving the one field (whoever invoked it). The pane saves nothing.
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/accessibility/accessibility_labels.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "pane_support/appearance_labels.hpp"

namespace panes::accessibility {

namespace w = zorv_ui::widget;

namespace {

// The boolean controls in seeding order, with the field each one edits.
struct BoolControl {
  std::string_view key;
  bool settings_app::AccessibilityPrefs::*field;
};
constexpr BoolControl kBoolControls[] = {
    {key::kLargeCursor, &settings_app::AccessibilityPrefs::large_cursor},
    {key::kStickyKeys, &settings_app::AccessibilityPrefs::sticky_keys},
    {key::kSlowKeys, &settings_app::AccessibilityPrefs::slow_keys},
    {key::kOnScreenKeyboard, &settings_app::AccessibilityPrefs::on_screen_keyboard},
    {key::kVisualAlerts, &settings_app::AccessibilityPrefs::visual_alerts},
    {key::kScreenReader, &settings_app::AccessibilityPrefs::screen_reader},
    {key::kCursorCrosshair, &settings_app::AccessibilityPrefs::cursor_crosshair},
    {key::kThickTextCaret, &settings_app::AccessibilityPrefs::thick_text_caret},
    {key::kSwitchControl, &settings_app::AccessibilityPrefs::switch_control},
};

bool is_control_key(std::string_view id) { return id.starts_with("a11y."); }

template <class T>
bool replace(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

AccessibilityPane::AccessibilityPane(PrefsStore store, SettingDispatch dispatch, FindKeyboard find_keyboard)
    : m_store(std::move(store)), m_dispatch(std::move(dispatch)) {
  const settings_app::LocalSettings settings = m_store.load ? m_store.load() : settings_app::LocalSettings{};
  m_appearance = settings.appearance;
  m_prefs = settings.accessibility;
  set_commits_on_handled(true);
  // Finding the keyboard lists the launcher registry: a part read on a worker, until which its
  // row says it is being checked.
  if (!find_keyboard) find_keyboard = &find_on_screen_keyboard;
  add_part<AccessibilityPane>(
      settings_app::PartSpec{.id = std::string(kKeyboardPart), .what = std::string(kKeyboardWhat), .service = {}},
      [find = std::move(find_keyboard)] { return find(); },
      [](bool installed, AccessibilityPane& pane, collab_doc::Document&) { pane.m_keyboard = installed; });
}

// Whatever the document held is replaced: it may be what an earlier instance of a pane seeded.
// A key whose write is still queued keeps the value asked, which the controls then show.
void AccessibilityPane::seed(collab_doc::Document& doc) const {
  auto put_bool = [&doc](std::string_view k, bool value) {
    if (!write_pending(k)) (void)doc.put(control_doc::ROOT, k, collab_doc::ScalarValue{value});
  };
  auto put_text = [&doc](std::string_view k, std::string value) {
    if (!write_pending(k)) (void)doc.put(control_doc::ROOT, k, collab_doc::ScalarValue{std::move(value)});
  };
  put_bool(key::kHighContrast, m_appearance.high_contrast);
  put_bool(key::kReduceMotion, m_appearance.reduce_motion);
  for (const auto& control : kBoolControls) put_bool(control.key, m_prefs.*control.field);
  put_text(key::kTextSize, panes::appearance::text_size_label(m_appearance.text_scale));
  put_text(key::kCursorSize, size_label(m_prefs.cursor_size));
  put_text(key::kColorFilter, color_filter_label(m_prefs.color_filter));
  put_text(key::kMagnifier, magnifier_label(m_prefs.magnifier_zoom));
  put_text(key::kSwitchKeys, switch_keys_label(m_prefs.switch_key_pair));
  put_text(key::kSwitchScan, switch_scan_label(m_prefs.switch_scan_ms));
  put_text(key::kReaderRate, reader_rate_label(m_prefs.screen_reader_rate));
  put_text(key::kReaderVoice, reader_voice_label(m_prefs.screen_reader_voice));
}

bool AccessibilityPane::read_controls(const collab_doc::Document& doc) {
  auto boolean = [&doc](std::string_view k) {
    return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, k));
  };
  // A text is an edit only when it is not the label the stored value shows as: a value between
  // two entries (a rate of 120 shows as "Fast") keeps that label without becoming the entry's
  // value, on the pass that seeds it and on every later one.
  auto text = [&doc](std::string_view k, const std::string& shown) -> std::optional<std::string> {
    auto t = control_doc::get_text(doc, control_doc::ROOT, k);
    if (t && *t == shown) return std::nullopt;
    return t;
  };
  bool changed = false;
  if (auto v = boolean(key::kHighContrast)) changed |= replace(m_appearance.high_contrast, *v);
  if (auto v = boolean(key::kReduceMotion)) changed |= replace(m_appearance.reduce_motion, *v);
  if (auto t = text(key::kTextSize, panes::appearance::text_size_label(m_appearance.text_scale))) {
    if (auto scale = panes::appearance::parse_text_size(*t);
        scale && std::fabs(*scale - m_appearance.text_scale) > std::numeric_limits<double>::epsilon()) {
      m_appearance.text_scale = *scale;
      changed = true;
    }
  }
  for (const auto& control : kBoolControls) {
    if (auto v = boolean(control.key)) changed |= replace(m_prefs.*control.field, *v);
  }
  if (auto t = text(key::kSwitchKeys, switch_keys_label(m_prefs.switch_key_pair))) {
    if (auto pair = parse_switch_keys(*t)) changed |= replace(m_prefs.switch_key_pair, *pair);
  }
  if (auto t = text(key::kSwitchScan, switch_scan_label(m_prefs.switch_scan_ms))) {
    changed |= replace(m_prefs.switch_scan_ms, parse_switch_scan(*t));
  }
  if (auto t = text(key::kColorFilter, color_filter_label(m_prefs.color_filter))) {
    if (auto filter = parse_color_filter(*t)) changed |= replace(m_prefs.color_filter, *filter);
  }
  if (auto t = text(key::kMagnifier, magnifier_label(m_prefs.magnifier_zoom))) {
    changed |= replace(m_prefs.magnifier_zoom, parse_magnifier(*t));
  }
  if (auto t = text(key::kReaderRate, reader_rate_label(m_prefs.screen_reader_rate))) {
    changed |= replace(m_prefs.screen_reader_rate, parse_reader_rate(*t));
  }
  if (auto t = text(key::kReaderVoice, reader_voice_label(m_prefs.screen_reader_voice))) {
    if (auto voice = parse_reader_voice(*t)) changed |= replace(m_prefs.screen_reader_voice, *voice);
  }
  if (auto t = text(key::kCursorSize, size_label(m_prefs.cursor_size))) {
    if (auto size = parse_cursor_size(*t)) changed |= replace(m_prefs.cursor_size, *size);
  }
  return changed;
}

void AccessibilityPane::sync(w::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  if (m_needs_seed) {
    seed(doc);
    m_needs_seed = false;
  }
  const SettingDispatch dispatch = dispatch_or_host(m_dispatch, ctx.host, shared_work());
  for (auto& [k, value] : std::exchange(m_pending, {})) {
    auto setting = setting_value(value);
    if (!setting) continue;
    dispatch(doc, records::SettingsAction{records::SettingsAction::SetSetting{k, std::move(*setting)}});
  }
  // The controls show what the keys hold: the saved value, or the old one after a refusal.
  if (read_controls(doc)) request_rebuild();
  {
    w::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

std::optional<w::CommitTarget> AccessibilityPane::commit_target() {
  return commit_preference(kPreferenceId, kPreferenceTitle, kPreferencePurpose, true);
}

bool AccessibilityPane::take_own_input(w::ControlInvocation& inv) {
  if (!is_control_key(inv.control_id)) return false;
  if (const bool* on = std::get_if<bool>(&inv.value)) {
    m_pending.emplace_back(inv.control_id, collab_doc::ScalarValue{*on});
    return true;
  }
  if (const std::string* t = std::get_if<std::string>(&inv.value)) {
    m_pending.emplace_back(inv.control_id, collab_doc::ScalarValue{*t});
    return true;
  }
  return false;
}

std::unique_ptr<AccessibilityPane> load() {
  return std::make_unique<AccessibilityPane>(panes::appearance::PrefsStore::real());
}

}  // namespace panes::accessibility
