// The Appearance pane's controller: publishes the current values once, then on every pass takes
// over values other programs applied, publishes the person's edits, and saves the "appearance"
// section when the record changed.
#include <cmath>
#include <limits>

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
  m_prefs = m_store.load ? m_store.load().appearance : settings_app::AppearancePrefs{};
  m_saved = m_prefs;
  set_commits_on_handled(true);
}

// Publishes the stored values the document does not hold yet. A valid value it already holds was
// published by another program while the pane was closed: it stays, and the first pass takes it
// over and saves it like any value set from outside.
void AppearancePane::seed(collab_doc::Document& doc, const SettingDispatch& dispatch) {
  const SeedPublish publish = [&doc, &dispatch](const records::SettingsAction& action) { dispatch(doc, action); };
  (void)seed_text(doc, key::kTheme, m_prefs.theme, &is_theme_name, publish);
  (void)seed_text(doc, key::kTextSize, text_size_label(m_prefs.text_scale),
                  [](std::string_view l) { return parse_text_size(l).has_value(); }, publish);
  (void)seed_text(doc, key::kUiScale, ui_scale_label(m_prefs.ui_scale),
                  [](std::string_view l) { return parse_ui_scale(l).has_value(); }, publish);
  (void)seed_bool(doc, key::kHighContrast, m_prefs.high_contrast, publish);
  (void)seed_bool(doc, key::kReduceMotion, m_prefs.reduce_motion, publish);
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
  const SettingDispatch dispatch = dispatch_or_host(m_dispatch, ctx.host);

  if (m_needs_seed) {
    seed(doc, dispatch);
    m_needs_seed = false;
  }

  bool changed = false;
  // A "custom:" name or any other text outside the theme table never enters through the control.
  const auto theme = sync_text_setting(doc, key::kTheme, m_prefs.theme, dispatch, &is_theme_name);
  changed |= theme.changed;
  if (is_theme_name(theme.result) && theme.result != m_prefs.theme) m_prefs.theme = theme.result;

  const auto text = sync_text_setting(doc, key::kTextSize, text_size_label(m_prefs.text_scale), dispatch,
                                      [](std::string_view l) { return parse_text_size(l).has_value(); });
  changed |= text.changed;
  if (auto scale = parse_text_size(text.result); scale && differs(*scale, m_prefs.text_scale)) {
    m_prefs.text_scale = *scale;
  }

  const auto ui = sync_text_setting(doc, key::kUiScale, ui_scale_label(m_prefs.ui_scale), dispatch,
                                    [](std::string_view l) { return parse_ui_scale(l).has_value(); });
  changed |= ui.changed;
  if (auto scale = parse_ui_scale(ui.result); scale && differs(*scale, m_prefs.ui_scale)) m_prefs.ui_scale = *scale;

  for (auto [setting_key, field] : {std::pair{key::kHighContrast, &settings_app::AppearancePrefs::high_contrast},
                                    std::pair{key::kReduceMotion, &settings_app::AppearancePrefs::reduce_motion}}) {
    const auto step = sync_bool_setting(doc, setting_key, m_prefs.*field, dispatch);
    changed |= step.changed;
    m_prefs.*field = step.result;
  }

  // A step can report a change that leaves the record as saved (a value copied back into its
  // edit key); the file is only rewritten for a record that differs.
  if (changed) {
    if (m_prefs != m_saved) save();
    request_rebuild();
  }

  if (m_content) {
    w::SyncContext child{&doc, ctx.now, ctx.host};
    m_content->sync(child);
  }
}

std::optional<w::CommitTarget> AppearancePane::commit_target() {
  return commit_preference(kPreferenceId, kPreferenceTitle, kPreferencePurpose, true);
}

std::optional<w::ThemeOverride> AppearancePane::theme_override() const {
  return theme_override_for(m_prefs);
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
