#pragma once
// Preference writes off the interface thread. A write takes the lock of the file the preference
// lives in, which another program may hold for as long as it likes (one that is stopped holds it
// until it runs again), so in the running program it is done on a worker: the UI thread starts
// it and, once it ended, takes in what it did. Every writer comes this way, a pane's control and
// another program's request alike.
//
// While a write runs, the preference's keys in the action document show the value asked for, so
// the control that asked shows its change as pending. When it has ended, the keys are written
// again from what the file then holds: the new value, or the old one after a failure, whose text
// is kept for the panes to show.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "records/settings_action.hpp"
#include "zorv_actions/registry.hpp"

namespace actions::preference_writes {

// The program that runs the interface loop writes on workers; without it (a pane built on its
// own) a write is done at once on the caller's thread.
void write_on_workers(bool on);
[[nodiscard]] bool on_workers();

// Starts writing `value` under `key` (a published key whose value was checked for its kind).
// The poll answers none until the write ended, then "<key> saved as <value>" or "<key> is already
// <value>", or the failure; it takes the ended writes in first, so the document is up to date
// when it answers.
[[nodiscard]] zorv_actions::PendingOutcome start(collab_doc::Document& document, const std::string& key,
                                                 const records::SettingValue& value);

// Takes in every write that ended: its keys are written from what the file held after it. UI
// thread only, with the document the writes were started against.
void receive(collab_doc::Document& document);

// Whether a write of the key (or of a key publishing the same field) is under way.
[[nodiscard]] bool writing(std::string_view key);

// The failure of the last write of the key, until a later write of it ends well.
[[nodiscard]] std::optional<std::string> last_failure(std::string_view key);

// The last write that failed, while no later write of its key ended well; `serial` grows with
// each failure, so a reader sees a new failure of the same text as new.
struct Failure {
  std::uint64_t serial = 0;
  std::string key;
  std::string text;
};
[[nodiscard]] std::optional<Failure> latest_failure();

}  // namespace actions::preference_writes
