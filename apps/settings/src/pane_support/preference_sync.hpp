#pragma once
// What the preference panes share about the application's action document: how a pane
// dispatches `SetSetting` to its own application, how it seeds a preference key when it opens,
// and the two-key sync of a setting it publishes. The document is only a view of the files the
// preferences live in: "settings.action" writes the file first and then the keys, and a pane that
// opens writes its keys from the files, never the other way round.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "records/settings_action.hpp"

namespace zorv_actions::host {
class ActionHost;
}

namespace settings_app {
class WorkPlace;
}

namespace panes {

// Sends a "settings.action" to the application against the document; tests hand in recorders.
using SettingDispatch = std::function<void(collab_doc::Document&, const records::SettingsAction&)>;

// Dispatches through `host` (the application's, as the sync context carries it), or through the
// program's own handling of "settings.action" when there is none (a pane built outside the
// running application). The host logs a failure; the published value then does not follow.
void dispatch_setting(zorv_actions::host::ActionHost* host, collab_doc::Document& document,
                      const records::SettingsAction& action);

// The dispatch a pane uses in one pass: the given one (a test's), else, in the running program
// (preference writes on the files' writers), `save_in_place` in the pane's work place `place`,
// else `dispatch_setting` through `host` (a pane built on its own saves at once).
[[nodiscard]] SettingDispatch dispatch_or_host(const SettingDispatch& given, zorv_actions::host::ActionHost* host,
                                               std::shared_ptr<settings_app::WorkPlace> place);

// A pane's save of the setting `action` names, as a change of the pane's work place keyed by the
// preference: it runs on the file's writer, behind every change of that file asked before it;
// one asked while a save of the same preference runs waits for it, a newer one replacing one still
// waiting, so the last value asked is the one that stays. From the moment it is asked the keys
// show the value asked (`write_pending` holds for them). It ends whether or not an instance of the
// pane is shown then: what it came to ("Theme saved as Nord.", or why nothing was saved) is the
// place's `kPaneLine`, which the pane's status line draws; a failure is logged; the keys show
// what the file then holds, so the shown instance takes the stored value again. A value the
// setting does not take is refused at once, on that line.
void save_in_place(const std::shared_ptr<settings_app::WorkPlace>& place, collab_doc::Document& document,
                   const records::SettingsAction& action);

// The value a key holds after seeding. Nothing held in the document is ever adopted: it may be
// what an earlier instance of a pane seeded, and saving it would write an old value back.
template <class T>
struct Seeded {
  T value;
};

// A control's value as the setting a pane dispatches: a switch's flag or a list's or field's text;
// none for any other kind of value.
[[nodiscard]] std::optional<records::SettingValue> setting_value(const collab_doc::ScalarValue& value);

// ---- while a write is queued ----
//
// One rule for every pane that dispatches "settings.action": a key with a write of it queued or
// running shows the last value asked (the write put it under the key when it was asked), and the
// file's value is taken for the key only once no write of it remains. A pane that reads the file
// again after a change takes the stored values key by key through `take_stored`.

// Whether a write of the key (or of a twin publishing the same field) is queued or running.
[[nodiscard]] bool write_pending(std::string_view key);

// `shown` becomes `stored`, unless a write of the key is pending: then it keeps the value asked.
template <class T>
void take_stored(std::string_view key, T& shown, T stored) {
  if (!write_pending(key)) shown = std::move(stored);
}

// Seeds a key with the stored value, whatever the document held; saves nothing. A key whose
// write is pending keeps the value asked, which the result then holds.
Seeded<bool> seed_bool(collab_doc::Document& document, std::string_view key, bool stored);
Seeded<std::string> seed_text(collab_doc::Document& document, std::string_view key, std::string stored);

// ---- two-key sync ----
//
// A pane that publishes a setting keeps two keys for it in the document: the setting key holds
// the applied value (written by the application's "settings.action" handling, whoever asked for
// it), "<key>.edit" what the control shows and the person edits. One pass of a setting:
//   1. applied = the value under the setting key, else `current`; edited = the value under the
//      edit key, else applied;
//   2. applied differs from `current` (set from outside the pane): applied is written under the
//      edit key; result applied, changed;
//   3. else edited differs from applied (the person chose another value): `SetSetting` with
//      edited is dispatched; result the value the setting key then holds (the edit key goes back
//      to it when the dispatch was refused or failed), changed;
//   4. else: result `current`, unchanged.
// The pane never writes the setting key itself: the dispatch's effect does, after which step 2
// finds nothing to do.

inline constexpr std::string_view kEditSuffix = ".edit";

// "<setting_key>.edit".
[[nodiscard]] std::string edit_key(std::string_view setting_key);

template <class T>
struct SyncStep {
  T result;
  bool changed = false;
};

// Which applied texts a pane can take over; an empty one takes every text.
using TextAccepts = std::function<bool(std::string_view)>;

// The text form (a string or a Text object under either key). With `accepts`, an applied text it
// refuses stands for `current`: it is neither copied into the edit key nor counted as a change,
// so it cannot overwrite what the person picks.
SyncStep<std::string> sync_text_setting(collab_doc::Document& document, std::string_view setting_key,
                                        const std::string& current, const SettingDispatch& dispatch,
                                        const TextAccepts& accepts = {});
// The boolean form; a value of another kind under a key counts as absent.
SyncStep<bool> sync_bool_setting(collab_doc::Document& document, std::string_view setting_key, bool current,
                                 const SettingDispatch& dispatch);

}  // namespace panes
