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
