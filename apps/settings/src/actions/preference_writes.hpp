#pragma once
// Preference writes off the interface thread. A write takes the lock of the file the preference
// lives in, which another program may hold for as long as it likes (one that is stopped holds it
// until it runs again), so in the running program it is a job on the file's writer
// (`file_writers`): the writes of one file run one at a time in the order asked, and the UI thread
// takes in what each did once it has ended. Every writer comes this way, a pane's control and
// another program's request alike.
//
// While a write is queued or runs, the preference's keys in the action document show the last
// value asked for, so the control that asked shows its change as pending. When the last write of
// a key has ended, its keys are written again from what the file then holds: the new value, or
// the old one after a failure, whose text is kept for the pane that publishes the key to show.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "records/settings_action.hpp"
#include "zorv_actions/registry.hpp"

namespace actions::preference_writes {

// The program that runs the interface loop writes on the files' writers; without it (a pane built
// on its own) a write is done at once on the caller's thread.
void write_on_workers(bool on);
[[nodiscard]] bool on_workers();

// Starts writing `value` under `key` (a published key whose value was checked for its kind).
// The poll answers none until the write ended, then "<key> saved as <value>" or "<key> is already
// <value>", or the failure; it takes the ended writes in first, so the document is up to date
// when it answers.
[[nodiscard]] zorv_actions::PendingOutcome start(collab_doc::Document& document, const std::string& key,
                                                 const records::SettingValue& value);

// Takes in every write that ended: its keys are written from what the file held after it, unless
// a later write of them is still queued (they keep showing the value it asks for). UI thread
// only, with the document the writes were started against.
void receive(collab_doc::Document& document);

// Whether a write of the key (or of a key publishing the same field) is queued or under way.
[[nodiscard]] bool writing(std::string_view key);
// Whether any write is queued or under way, or ended and not taken in yet.
[[nodiscard]] bool writing_any();

// ---- a write a pane makes in its work place ----
//
// A pane's save is a change of its pane's work place (pane_support/preference_sync.hpp), which
// runs on the file's writer as every write here does and outlives the pane's widget. `write_here`
// is its job; from the moment it is asked until it has ended it counts as a write of its keys
// (`begin_elsewhere`, `end_elsewhere`), so those keys keep showing the last value asked; what it
// left is written into the document by its end, or at the next `receive` when it ended with no
// document at hand (its pane was not shown).

using StoredValues = std::vector<std::pair<std::string, std::optional<records::SettingValue>>>;

// What a write did: "<title> saved as <value>." (or "is already"), or why nothing was saved; and
// every key of the preference as the file holds it afterwards.
struct Written {
  std::expected<std::string, zorv_actions::ActionError> outcome;
  StoredValues values;
};

// The keys a write of `key` shows its value under: the key and its twins.
[[nodiscard]] std::vector<std::string> keys_of(const std::string& key);
// Every one of `keys` shows `value`, the value asked.
void show_asked(collab_doc::Document& document, const std::vector<std::string>& keys,
                const records::SettingValue& value);
// The write itself, on the calling thread (the file's writer): the file first, then what it holds.
[[nodiscard]] Written write_here(const std::string& key, const records::SettingValue& value);
// A write that could not be made at all (its job never ran, or threw): nothing was saved.
[[nodiscard]] Written not_written(const std::string& key, const std::string& why);
void begin_elsewhere(const std::vector<std::string>& keys);
// `failure`: why the write was not made, none when it went through. A write that went through
// answers a failure said of the keys before (another program's save); one that failed is the
// keys' latest failure (`latest_failure`), as a failed write of this module's own is.
void end_elsewhere(const std::vector<std::string>& keys, const std::optional<std::string>& failure);
// Writes what a write left under its keys, but for a key still being written.
void publish_written(collab_doc::Document& document, StoredValues values);
void publish_at_next_receive(StoredValues values);

// The last write that failed of a key `owns` answers true for (the keys a pane publishes), while
// no later write of that key ended well; `serial` grows with each failure, so a reader sees a new
// failure of the same text as new.
struct Failure {
  std::uint64_t serial = 0;
  std::string key;
  std::string text;
};
[[nodiscard]] std::optional<Failure> latest_failure(const std::function<bool(std::string_view key)>& owns);

}  // namespace actions::preference_writes
