// The Region & Formats pane's controller: writes the six labels from the stored locale once, then
// on every pass shows the labels "settings.action" saved and dispatches the person's picks. The
// pane saves nothing itself: the dispatch writes the one member to the locale.
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/region/region_pane.hpp"

namespace panes::region {

namespace w = zorv_ui::widget;
using settings_app::Locale;

namespace {

template <class Value, std::size_t N>
bool is_label(const std::array<Choice<Value>, N>& table, std::string_view text) {
  return value_of(table, text).has_value();
}

// One setting's pass. The value changes only for a label of the table; a text in no table (put
// there from outside) is copied into the edit key by the sync and left there.
template <class Value, std::size_t N>
bool sync_choice(collab_doc::Document& doc, std::string_view setting_key, const std::array<Choice<Value>, N>& table,
                 Value& field, const SettingDispatch& dispatch, bool& rebuild) {
  const auto step = sync_text_setting(doc, setting_key, std::string(entry_of(table, field).label), dispatch);
  rebuild |= step.changed;
  const auto value = value_of(table, step.result);
  if (!value || *value == field) return false;
  field = *value;
  return true;
}

template <class Value, std::size_t N>
void seed_choice(collab_doc::Document& doc, std::string_view setting_key, const std::array<Choice<Value>, N>& table,
                 Value field) {
  // A key whose write is still queued keeps the value asked, and its control shows that.
  const std::string label = seed_text(doc, setting_key, std::string(entry_of(table, field).label)).value;
  (void)doc.put(control_doc::ROOT, edit_key(setting_key), collab_doc::ScalarValue(label));
}

}  // namespace

RegionPane::RegionPane(std::optional<float> available_width, LocaleStore store, SettingDispatch dispatch)
    : m_store(std::move(store)), m_dispatch(std::move(dispatch)), m_available_width(available_width) {
  m_locale = m_store.load ? m_store.load() : Locale{};
  set_commits_on_handled(true);
}

// Writes the labels of the locale as stored now; whatever the document held is replaced, since it
// may be what an earlier instance of the pane seeded.
void RegionPane::seed(collab_doc::Document& doc) {
  seed_choice(doc, key::kCurrency, kCurrencies, m_locale.currency);
  seed_choice(doc, key::kDateFormat, kDateFormats, m_locale.date_format);
  seed_choice(doc, key::kTimeFormat, kTimeFormats, m_locale.time_format);
  seed_choice(doc, key::kMeasurement, kMeasurements, m_locale.measurement);
  seed_choice(doc, key::kNumberStyle, kNumberStyles, m_locale.number_style);
  seed_choice(doc, key::kFirstDay, kFirstDays, m_locale.first_day_of_week);
}

void RegionPane::sync(w::SyncContext& ctx) {
  if (ctx.document != nullptr) {
    collab_doc::Document& doc = *ctx.document;
    for (auto& [k, value] : std::exchange(m_pending_edits, {})) {
      (void)doc.put(control_doc::ROOT, k, collab_doc::ScalarValue(std::move(value)));
    }
    const SettingDispatch dispatch = dispatch_or_host(m_dispatch, ctx.host, shared_work());
    if (m_seed_pending) {
      seed(doc);
      m_seed_pending = false;
    }
    bool rebuild = false;
    bool changed = false;
    changed |= sync_choice(doc, key::kCurrency, kCurrencies, m_locale.currency, dispatch, rebuild);
    changed |= sync_choice(doc, key::kDateFormat, kDateFormats, m_locale.date_format, dispatch, rebuild);
    changed |= sync_choice(doc, key::kTimeFormat, kTimeFormats, m_locale.time_format, dispatch, rebuild);
    changed |= sync_choice(doc, key::kMeasurement, kMeasurements, m_locale.measurement, dispatch, rebuild);
    changed |= sync_choice(doc, key::kNumberStyle, kNumberStyles, m_locale.number_style, dispatch, rebuild);
    changed |= sync_choice(doc, key::kFirstDay, kFirstDays, m_locale.first_day_of_week, dispatch, rebuild);
    if (changed) request_rebuild();
  }
  // The width is known only after a first layout: a view built before then may be in the
  // wrong form.
  if (m_content && narrow() != m_built_narrow) request_rebuild();
  sync_view(ctx);
}

std::optional<w::CommitTarget> RegionPane::commit_target() {
  return commit_preference(kPreferenceId, kPreferenceTitle, kPreferencePurpose, true);
}

bool RegionPane::take_own_input(w::ControlInvocation& inv) {
  const std::string* text = std::get_if<std::string>(&inv.value);
  if (text == nullptr || !inv.document_key || !inv.document_key->starts_with("region.") ||
      !inv.document_key->ends_with(kEditSuffix)) {
    return false;
  }
  m_pending_edits.emplace_back(*inv.document_key, *text);
  return true;
}

std::unique_ptr<RegionPane> load(std::optional<float> available_width) {
  return std::make_unique<RegionPane>(available_width);
}

}  // namespace panes::region
