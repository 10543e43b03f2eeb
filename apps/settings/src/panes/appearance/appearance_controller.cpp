// The Appearance pane's controller: writes its keys from the stored values once, then on every
// pass shows the values "settings.action" saved (whoever asked for them) and dispatches the
// person's edits. The pane saves nothing itself: the dispatch writes the one field to the file.
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/appearance_labels.hpp"
#include "panes/appearance/appearance_pane.hpp"

namespace panes::appearance {

namespace w = zorv_ui::widget;

namespace {

bool differs(double a, double b) { return std::fabs(a - b) > std::numeric_limits<double>::epsilon(); }

}  // namespace

AppearancePane::AppearancePane(PrefsStore store, SettingDispatch dispatch)
    : m_store(std::move(store)), m_dispatch(std::move(dispatch)) {
  m_prefs = m_store.load ? m_store.load().appearance : settings_app::AppearancePrefs{};
  set_commits_on_handled(true);
}

// Writes the keys (and the twins Accessibility shows) from the record as stored now; whatever the
// document held is replaced, since it may be what an earlier instance of a pane seeded.
void AppearancePane::seed(collab_doc::Document& doc) {
  (void)seed_text(doc, key::kTheme, m_prefs.theme);
  (void)seed_text(doc, key::kTextSize, text_size_label(m_prefs.text_scale));
  (void)seed_text(doc, key::kUiScale, ui_scale_label(m_prefs.ui_scale));
  (void)seed_bool(doc, key::kHighContrast, m_prefs.high_contrast);
  (void)seed_bool(doc, key::kReduceMotion, m_prefs.reduce_motion);
  for (auto k : {key::kTheme, key::kTextSize, key::kUiScale, key::kHighContrast, key::kReduceMotion}) {
    if (auto v = control_doc::get_value(doc, k)) (void)doc.put(control_doc::ROOT, edit_key(k), *v);
  }
}

void AppearancePane::sync(w::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  for (auto& [k, value] : std::exchange(m_pending_edits, {})) (void)doc.put(control_doc::ROOT, k, std::move(value));
  const SettingDispatch dispatch = dispatch_or_host(m_dispatch, ctx.host, shared_work());

  if (m_needs_seed) {
    seed(doc);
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

  if (changed) request_rebuild();

  {
    w::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

std::optional<w::CommitTarget> AppearancePane::commit_target() {
  return commit_preference(kPreferenceId, kPreferenceTitle, kPreferencePurpose, true);
}

std::optional<w::ThemeOverride> AppearancePane::theme_override() const {
  return theme_override_for(m_prefs);
}

bool AppearancePane::take_own_input(w::ControlInvocation& inv) {
  std::optional<std::string> target;
  if (inv.control_id == kHighContrastControl) {
    target = edit_key(key::kHighContrast);
  } else if (inv.control_id == kReduceMotionControl) {
    target = edit_key(key::kReduceMotion);
  } else if (inv.document_key && inv.document_key->starts_with("appearance.") &&
             inv.document_key->ends_with(kEditSuffix)) {
    target = *inv.document_key;
  }
  if (!target) return false;
  if (const bool* on = std::get_if<bool>(&inv.value)) {
    m_pending_edits.emplace_back(std::move(*target), collab_doc::ScalarValue{*on});
  } else if (const std::string* text = std::get_if<std::string>(&inv.value)) {
    m_pending_edits.emplace_back(std::move(*target), collab_doc::ScalarValue{*text});
  }
  return true;
}

std::unique_ptr<AppearancePane> load() { return std::make_unique<AppearancePane>(PrefsStore::real()); }

}  // namespace panes::appearance
