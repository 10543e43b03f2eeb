// The Appearance pane's controller: publishes the current values once, then on every pass takes
// over values other programs applied, publishes the person's edits, and saves the "appearance"
// section when the record changed.
#include <cmath>
#include <limits>

#include "actions/catalogue.hpp"
#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/appearance/appearance_labels.hpp"
#include "panes/appearance/appearance_pane.hpp"

namespace panes::appearance {

namespace w = zorv_ui::widget;

namespace {

constexpr std::string_view kSaveFailed = "failed to persist appearance prefs";
constexpr std::string_view kSaveOp = "appearance_save";

bool differs(double a, double b) { return std::fabs(a - b) > std::numeric_limits<double>::epsilon(); }

}  // namespace

std::string edit_key(std::string_view setting_key) {
  std::string out(setting_key);
  out += kEditSuffix;
  return out;
}

PrefsStore PrefsStore::real() {
  PrefsStore store;
  store.save = [](const settings_app::LocalSettings& settings) -> std::expected<void, std::string> {
    auto saved = settings_app::save_local_settings(settings);
    if (!saved) return std::unexpected(saved.error().text());
    return {};
  };
  return store;
}

AppearancePane::AppearancePane(PrefsStore store, SettingDispatch dispatch)
    : m_store(std::move(store)), m_dispatch(std::move(dispatch)) {
  if (!m_dispatch) {
    // The application's own "settings.action" handling, resolved on the pane's document.
    m_executor = std::make_shared<zorv_actions::executor::Executor>();
    actions::register_settings_action(m_executor->registry());
    m_host = std::make_unique<zorv_actions::host::ActionHost>(m_executor, std::string(actions::kApplicationId));
    m_dispatch = [host = m_host.get()](collab_doc::Document& doc, const records::SettingsAction& action) {
      // The host logs a failure; nobody else is told.
      (void)actions::dispatch_with_context(*host, doc, action);
    };
  }
  m_prefs = m_store.load ? m_store.load().appearance : settings_app::AppearancePrefs{};
  m_saved = m_prefs;
  set_commits_on_handled(true);
}

void AppearancePane::dispatch_setting(collab_doc::Document& doc, std::string_view setting_key,
                                      records::SettingValue value) {
  m_dispatch(doc, records::SettingsAction{records::SettingsAction::SetSetting{std::string(setting_key), std::move(value)}});
}

void AppearancePane::seed(collab_doc::Document& doc) {
  dispatch_setting(doc, key::kTheme, records::SettingValue{m_prefs.theme});
  dispatch_setting(doc, key::kTextSize, records::SettingValue{text_size_label(m_prefs.text_scale)});
  dispatch_setting(doc, key::kUiScale, records::SettingValue{ui_scale_label(m_prefs.ui_scale)});
  dispatch_setting(doc, key::kHighContrast, records::SettingValue{m_prefs.high_contrast});
  dispatch_setting(doc, key::kReduceMotion, records::SettingValue{m_prefs.reduce_motion});
}

AppearancePane::TextStep AppearancePane::text_setting(collab_doc::Document& doc, std::string_view setting_key,
                                                      const std::string& current,
                                                      const std::function<bool(std::string_view)>& valid) {
  std::string applied = control_doc::get_text(doc, control_doc::ROOT, setting_key).value_or(current);
  // An applied text the pane cannot take over (outside its table) stands for the current value;
  // otherwise it would be copied over every edit the person makes and saved on every pass.
  if (applied != current && !valid(applied)) applied = current;
  const std::string edit = edit_key(setting_key);
  const std::string edited = control_doc::get_text(doc, control_doc::ROOT, edit).value_or(applied);
  if (applied != current) {
    (void)doc.put(control_doc::ROOT, edit, collab_doc::ScalarValue{applied});
    return {applied, true};
  }
  if (edited != applied) {
    dispatch_setting(doc, setting_key, records::SettingValue{edited});
    return {edited, true};
  }
  return {current, false};
}

bool AppearancePane::bool_setting(collab_doc::Document& doc, std::string_view setting_key, bool& field) {
  const bool applied =
      control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, setting_key)).value_or(field);
  const std::string edit = edit_key(setting_key);
  const bool edited = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, edit)).value_or(applied);
  if (applied != field) {
    (void)doc.put(control_doc::ROOT, edit, collab_doc::ScalarValue{applied});
    field = applied;
    return true;
  }
  if (edited != applied) {
    dispatch_setting(doc, setting_key, records::SettingValue{edited});
    field = edited;
    return true;
  }
  return false;
}

void AppearancePane::save() {
  settings_app::LocalSettings settings = m_store.load ? m_store.load() : settings_app::LocalSettings{};
  settings.appearance = m_prefs;
  if (!m_store.save) return;
  if (auto saved = m_store.save(settings); !saved) {
    base::log::warn(kSaveFailed, {.op = kSaveOp, .error = saved.error()});
    return;
  }
  m_saved = m_prefs;
}

void AppearancePane::sync(w::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  for (auto& [k, value] : std::exchange(m_pending_edits, {})) (void)doc.put(control_doc::ROOT, k, std::move(value));

  if (m_needs_seed) {
    seed(doc);
    m_needs_seed = false;
  }

  bool changed = false;
  const auto theme = text_setting(doc, key::kTheme, m_prefs.theme, &is_theme_name);
  changed |= theme.changed;
  if (is_theme_name(theme.result) && theme.result != m_prefs.theme) m_prefs.theme = theme.result;

  const auto text = text_setting(doc, key::kTextSize, text_size_label(m_prefs.text_scale),
                                 [](std::string_view l) { return parse_text_size(l).has_value(); });
  changed |= text.changed;
  if (auto scale = parse_text_size(text.result); scale && differs(*scale, m_prefs.text_scale)) {
    m_prefs.text_scale = *scale;
  }

  const auto ui = text_setting(doc, key::kUiScale, ui_scale_label(m_prefs.ui_scale),
                               [](std::string_view l) { return parse_ui_scale(l).has_value(); });
  changed |= ui.changed;
  if (auto scale = parse_ui_scale(ui.result); scale && differs(*scale, m_prefs.ui_scale)) m_prefs.ui_scale = *scale;

  changed |= bool_setting(doc, key::kHighContrast, m_prefs.high_contrast);
  changed |= bool_setting(doc, key::kReduceMotion, m_prefs.reduce_motion);

  // A step can report a change that leaves the record as saved (a value copied back into its
  // edit key); the file is only rewritten for a record that differs.
  if (changed) {
    if (m_prefs != m_saved) save();
    request_rebuild();
  }

  if (m_content) {
    w::SyncContext child{&doc, ctx.now};
    m_content->sync(child);
  }
}

std::optional<w::CommitTarget> AppearancePane::commit_target() {
  return commit_preference(kPreferenceId, kPreferenceTitle, kPreferencePurpose, true);
}

std::optional<w::ThemeOverride> AppearancePane::theme_override() const {
  return w::ThemeOverride{theme_from_name(m_prefs.theme), static_cast<float>(m_prefs.text_scale),
                          static_cast<float>(m_prefs.ui_scale), m_prefs.high_contrast, m_prefs.reduce_motion};
}

std::optional<w::ControlInvocation> AppearancePane::take_control_invocation() {
  while (m_content) {
    auto inv = m_content->take_control_invocation();
    if (!inv) return std::nullopt;
    std::optional<std::string> target;
    if (inv->control_id == kHighContrastControl) {
      target = edit_key(key::kHighContrast);
    } else if (inv->control_id == kReduceMotionControl) {
      target = edit_key(key::kReduceMotion);
    } else if (inv->document_key && inv->document_key->starts_with("appearance.") &&
               inv->document_key->ends_with(kEditSuffix)) {
      target = *inv->document_key;
    }
    if (!target) return inv;
    if (const bool* on = std::get_if<bool>(&inv->value)) {
      m_pending_edits.emplace_back(std::move(*target), collab_doc::ScalarValue{*on});
    } else if (const std::string* text = std::get_if<std::string>(&inv->value)) {
      m_pending_edits.emplace_back(std::move(*target), collab_doc::ScalarValue{*text});
    }
  }
  return std::nullopt;
}

std::unique_ptr<AppearancePane> load() { return std::make_unique<AppearancePane>(PrefsStore::real()); }

}  // namespace panes::appearance
