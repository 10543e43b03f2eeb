/*
 * Carries a preference from a pane's control to its file and back, with the action document in
 * between. A sync pass compares the setting key, the edit key and the pane's current value, and
 * hands a new choice to the dispatch that `dispatch_or_host` picked. That dispatch either saves at
 * once or, through `save_in_place`, shows the asked value and queues the write, whose completion
 * publishes what the file holds. While a write is pending, the seeding functions keep the asked
 * value over the stored one, so the begin and end calls around a queued write must stay paired.
 */
#include "pane_support/preference_sync.hpp"

#include <memory>

#include "actions/catalogue.hpp"
#include "actions/preference_writes.hpp"
#include "actions/published_preferences.hpp"
#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/work_place.hpp"
#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_actions/host.hpp"

namespace panes {

namespace writes = actions::preference_writes;

std::optional<records::SettingValue> setting_value(const collab_doc::ScalarValue& value) {
  records::SettingValue setting;
  if (const bool* on = value.as_bool()) {
    setting.value = *on;
  } else if (const std::string* text = value.as_str()) {
    setting.value = *text;
  } else {
    return std::nullopt;
  }
  return setting;
}
namespace {

using control_doc::ROOT;

// The program's own handling of "settings.action", for a pane synced without the application.
zorv_actions::host::ActionHost& own_host() {
  // The language runs this initialiser once, on the first call, even with several threads, so the
  // action is registered a single time and later calls share the host.
  static zorv_actions::host::ActionHost host = [] {
    auto executor = std::make_shared<zorv_actions::executor::Executor>();
    actions::register_settings_action(executor->registry());
    return zorv_actions::host::ActionHost(executor, std::string(actions::kApplicationId));
  }();
  return host;
}

}  // namespace

// The result is dropped: a caller learns what came of it by reading the setting key again, as the
// two sync functions do.
void dispatch_setting(zorv_actions::host::ActionHost* host, collab_doc::Document& document,
                      const records::SettingsAction& action) {
  (void)actions::dispatch_with_context(host != nullptr ? *host : own_host(), document, action);
}

SettingDispatch dispatch_or_host(const SettingDispatch& given, zorv_actions::host::ActionHost* host,
                                 std::shared_ptr<settings_app::WorkPlace> place) {
  // An empty function counts as not given.
  if (given) return given;
  if (writes::on_workers()) {
    // The closure shares ownership of the place, which therefore lives as long as the dispatch is
    // kept.
    return [place = std::move(place)](collab_doc::Document& document, const records::SettingsAction& action) {
      save_in_place(place, document, action);
    };
  }
  // Only the pointer is captured, so a host that is given must outlive the returned function; null
  // is allowed and falls back to `own_host`.
  return [host](collab_doc::Document& document, const records::SettingsAction& action) {
    dispatch_setting(host, document, action);
  };
}

void save_in_place(const std::shared_ptr<settings_app::WorkPlace>& place, collab_doc::Document& document,
                   const records::SettingsAction& action) {
  const auto* set = std::get_if<records::SettingsAction::SetSetting>(&action.value);
  if (set == nullptr) return;
  // Held by shared pointer so that the completion can still report after the pane has gone.
  const std::shared_ptr<settings_app::OutcomeSlots> lines = place->lines();
  if (!actions::accepts_setting(set->key, set->value)) {
    // Nothing is asked: the key keeps the stored value, which the control goes back to.
    const std::string why = std::string(actions::kStaleTarget) + set->key;
    base::log::warn("a preference change was refused", {.op = set->key, .error = why});
    lines->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::error(settings_app::as_sentence(why)));
    return;
  }
  // The same list is counted at the start and released in the completion. With A's write running
  // and B waiting, choosing C replaces B without a new count, so two begins meet two completions,
  // A's and C's.
  std::vector<std::string> keys = writes::keys_of(set->key);
  // Done before the write is queued: the sync pass that dispatched reads the setting key straight
  // afterwards, and finding the old value there would undo the person's edit.
  writes::show_asked(document, keys, set->value);
  // One waiting already is replaced by this one: the keys were counted as written for it.
  if (!place->queued(set->key)) writes::begin_elsewhere(keys);
  using Written = std::expected<writes::Written, std::string>;
  (void)place->change_on<settings_app::PaneWidget>(
      settings_app::file_writers::spawner(actions::file_of(set->key)), set->key,
      [key = set->key, value = set->value]() -> Written { return writes::write_here(key, value); },
      [lines, key = set->key, keys = std::move(keys)](Written result, settings_app::PaneWidget* /*pane*/,
                                                      collab_doc::Document* doc) {
        // Failure comes in two layers: the work may return no `Written` at all, or one whose
        // outcome is an error. The first is turned into the second, so the steps below handle one
        // shape.
        writes::Written written = result ? std::move(*result) : writes::not_written(key, result.error());
        // Needed on failure as well as success: keys left pending would make the seeding functions
        // and `take_stored` go on ignoring the file's value.
        writes::end_elsewhere(keys, written.outcome ? std::nullopt
                                                    : std::optional(written.outcome.error().to_string()));
        // The keys show what the file holds now; the shown instance takes it from them.
        if (doc != nullptr) {
          writes::publish_written(*doc, std::move(written.values));
        } else {
          writes::publish_at_next_receive(std::move(written.values));
        }
        if (written.outcome) {
          lines->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::info(*written.outcome));
          return;
        }
        const std::string why = written.outcome.error().to_string();
        base::log::warn("a preference was not saved", {.op = key, .error = why});
        lines->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::error(settings_app::as_sentence(why)));
      });
}

bool write_pending(std::string_view key) { return actions::preference_writes::writing(key); }

Seeded<bool> seed_bool(collab_doc::Document& document, std::string_view key, bool stored) {
  if (write_pending(key)) {
    // With `stored` false and a write of true pending, this returns true and leaves the document
    // alone. If the key holds no boolean, the stored value is seeded after all.
    if (const auto asked = control_doc::to_optional(control_doc::get_bool(document, ROOT, key))) return {*asked};
  }
  (void)document.put(ROOT, key, collab_doc::ScalarValue(stored));
  return {stored};
}

Seeded<std::string> seed_text(collab_doc::Document& document, std::string_view key, std::string stored) {
  if (write_pending(key)) {
    if (auto asked = control_doc::get_text(document, ROOT, key)) return {std::move(*asked)};
  }
  (void)document.put(ROOT, key, collab_doc::ScalarValue(stored));
  return {std::move(stored)};
}

std::string edit_key(std::string_view setting_key) {
  std::string out(setting_key);
  out += kEditSuffix;
  return out;
}

SyncStep<std::string> sync_text_setting(collab_doc::Document& document, std::string_view setting_key,
                                        const std::string& current, const SettingDispatch& dispatch,
                                        const TextAccepts& accepts) {
  std::string applied = control_doc::get_text(document, ROOT, setting_key).value_or(current);
  // A refused text is treated as no outside change, so the edit is then compared with `current`.
  if (applied != current && accepts && !accepts(applied)) applied = current;
  const std::string edit = edit_key(setting_key);
  std::string edited = control_doc::get_text(document, ROOT, edit).value_or(applied);
  // An outside change wins over an edit found in the same pass: with current "a", applied "b" and
  // edited "c", the edit key becomes "b" and "c" is not dispatched.
  if (applied != current) {
    (void)document.put(ROOT, edit, collab_doc::ScalarValue(applied));
    return {std::move(applied), true};
  }
  if (edited != applied) {
    if (dispatch) dispatch(document, actions::settings_action(actions::set_setting_text(setting_key, edited)));
    // The control shows what the file then holds: a refused or failed edit goes back.
    std::string now = control_doc::get_text(document, ROOT, setting_key).value_or(applied);
    // With applied "a" and edited "b", a save that was taken leaves "b" under both keys; a refused
    // one, or an empty dispatch, puts "a" back under the edit key.
    if (now != edited) (void)document.put(ROOT, edit, collab_doc::ScalarValue(now));
    return {std::move(now), true};
  }
  return {current, false};
}

SyncStep<bool> sync_bool_setting(collab_doc::Document& document, std::string_view setting_key, bool current,
                                 const SettingDispatch& dispatch) {
  const bool applied = control_doc::to_optional(control_doc::get_bool(document, ROOT, setting_key)).value_or(current);
  const bool edited =
      control_doc::to_optional(control_doc::get_bool(document, ROOT, edit_key(setting_key))).value_or(applied);
  // Checked before the edit, because an outside change from false to true leaves the edit key at
  // false, which would otherwise look like the person switching it off again.
  if (applied != current) {
    (void)document.put(ROOT, edit_key(setting_key), collab_doc::ScalarValue(applied));
    return {applied, true};
  }
  if (edited != applied) {
    if (dispatch) dispatch(document, actions::settings_action(actions::set_setting_bool(setting_key, edited)));
    const bool now = control_doc::to_optional(control_doc::get_bool(document, ROOT, setting_key)).value_or(applied);
    if (now != edited) (void)document.put(ROOT, edit_key(setting_key), collab_doc::ScalarValue(now));
    // Reported as changed even when the value went back: edited true, refused, gives false and
    // changed, although the result equals `current`.
    return {now, true};
  }
  return {current, false};
}

}  // namespace panes
