#include "actions/preference_writes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actions/published_preferences.hpp"
#include "base/channel.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace actions::preference_writes {
namespace {

using records::SettingValue;
using zorv_actions::ActionError;
using Outcome = std::expected<std::string, ActionError>;

constexpr std::string_view kNotStarted = "the change could not be started";

// Where a write's outcome waits for whoever asked for it; dropped with the last of them.
struct Slot {
  std::optional<Outcome> outcome;
};

struct Running {
  std::vector<std::string> keys;
  std::shared_ptr<Slot> slot;
  base::Receiver<Written> ended;
};

// Only the UI thread starts writes and takes them in. `running` is in the order asked, which is
// the order each file's writer runs them in.
struct Writes {
  bool on_workers = false;
  std::vector<Running> running;
  // Keys written by a pane's work place, with the count of its writes asked and not ended.
  std::map<std::string, std::size_t, std::less<>> elsewhere;
  // What such writes left while no document was at hand.
  StoredValues to_publish;
  std::map<std::string, Failure, std::less<>> failures;  // by key
  std::uint64_t serial = 0;
};

Writes& writes() {
  static Writes state;
  return state;
}

// A save that could not be made names what was not saved, by the control's title; a refusal
// already names it.
ActionError not_saved(std::string_view key, ActionError error) {
  if (error.kind == ActionError::Kind::Failed) {
    error.message = settings_app::as_sentence(fmt::format("{} was not saved: {}", preference_title(key), error.message));
  }
  return error;
}

// The write itself, on whichever thread does it: the file first, then what it holds.
Written write(const std::string& key, const SettingValue& value, const std::vector<std::string>& keys) {
  Written ended;
  try {
    auto applied = apply_setting(key, value);
    ended.outcome = applied ? Outcome(applied_text(key, value, applied->saved))
                            : Outcome(std::unexpected(not_saved(key, std::move(applied.error()))));
  } catch (const std::exception& e) {
    ended.outcome = std::unexpected(not_saved(key, ActionError::failed(e.what())));
  }
  try {
    StoredPreferences stored;
    for (const std::string& k : keys) ended.values.emplace_back(k, stored_setting(k, stored));
  } catch (const std::exception&) {
    // The keys keep what they show; the outcome above still says what happened.
  }
  return ended;
}

void take_in(collab_doc::Document& document, const std::vector<std::string>& keys, Slot& slot, Written ended) {
  publish_written(document, std::move(ended.values));
  Writes& state = writes();
  if (ended.outcome) {
    for (const std::string& k : keys) state.failures.erase(k);
  } else {
    const Failure failure{++state.serial, keys.front(), ended.outcome.error().to_string()};
    for (const std::string& k : keys) state.failures.insert_or_assign(k, failure);
  }
  slot.outcome = std::move(ended.outcome);
}

zorv_actions::PendingOutcome poll_of(std::shared_ptr<Slot> slot) {
  return [slot = std::move(slot)](collab_doc::Document& document) -> std::optional<Outcome> {
    receive(document);
    return slot->outcome;
  };
}

}  // namespace

void write_on_workers(bool on) { writes().on_workers = on; }
bool on_workers() { return writes().on_workers; }

zorv_actions::PendingOutcome start(collab_doc::Document& document, const std::string& key, const SettingValue& value) {
  std::vector<std::string> keys = keys_of(key);
  auto slot = std::make_shared<Slot>();
  if (!on_workers()) {
    take_in(document, keys, *slot, write(key, value, keys));
    return poll_of(std::move(slot));
  }
  auto [tx, rx] = base::channel<Written>();
  const bool queued = settings_app::file_writers::queue(
      file_of(key), [tx = std::move(tx), key, value, keys, wake = zorv_ui::wake::WakeHandle::create()] {
        (void)tx.send(write(key, value, keys));
        wake.wake();
      });
  if (!queued) {
    slot->outcome = std::unexpected(not_saved(key, ActionError::failed(std::string(kNotStarted))));
    return poll_of(std::move(slot));
  }
  show_asked(document, keys, value);
  writes().running.push_back(Running{std::move(keys), slot, std::move(rx)});
  return poll_of(std::move(slot));
}

void receive(collab_doc::Document& document) {
  if (!writes().to_publish.empty()) publish_written(document, std::exchange(writes().to_publish, {}));
  auto& running = writes().running;
  for (auto it = running.begin(); it != running.end();) {
    auto ended = it->ended.try_recv();
    if (!ended && ended.error() == base::RecvError::empty) {
      ++it;
      continue;
    }
    Running done = std::move(*it);
    it = running.erase(it);
    if (ended) {
      take_in(document, done.keys, *done.slot, std::move(*ended));
    } else {
      done.slot->outcome = std::unexpected(ActionError::failed("the change ended without a result"));
    }
  }
}

bool writing_any() { return !writes().running.empty(); }

bool writing(std::string_view key) {
  return writes().elsewhere.contains(key) || std::ranges::any_of(writes().running, [&](const Running& r) {
           return std::ranges::find(r.keys, key) != r.keys.end();
         });
}

std::vector<std::string> keys_of(const std::string& key) {
  std::vector<std::string> keys = published_keys(key);
  if (keys.empty()) keys.push_back(key);
  return keys;
}

void show_asked(collab_doc::Document& document, const std::vector<std::string>& keys, const SettingValue& value) {
  StoredValues asked;
  for (const std::string& k : keys) asked.emplace_back(k, value);
  publish_values(document, asked);
}

Written write_here(const std::string& key, const SettingValue& value) { return write(key, value, keys_of(key)); }

Written not_written(const std::string& key, const std::string& why) {
  return Written{std::unexpected(not_saved(key, ActionError::failed(why))), {}};
}

void begin_elsewhere(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) ++writes().elsewhere[k];
}

void end_elsewhere(const std::vector<std::string>& keys, const std::optional<std::string>& failure) {
  Writes& state = writes();
  for (const std::string& k : keys) {
    const auto it = state.elsewhere.find(k);
    if (it != state.elsewhere.end() && --it->second == 0) state.elsewhere.erase(it);
    if (!failure) state.failures.erase(k);
  }
  if (failure && !keys.empty()) {
    const Failure failed{++state.serial, keys.front(), *failure};
    for (const std::string& k : keys) state.failures.insert_or_assign(k, failed);
  }
}

void publish_written(collab_doc::Document& document, StoredValues values) {
  // A key still asked for by a later write keeps showing that value until the last has ended.
  std::erase_if(values, [](const auto& entry) { return writing(entry.first); });
  publish_values(document, values);
}

void publish_at_next_receive(StoredValues values) {
  StoredValues& later = writes().to_publish;
  later.insert(later.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

std::optional<Failure> latest_failure(const std::function<bool(std::string_view key)>& owns) {
  std::optional<Failure> latest;
  for (const auto& [key, failure] : writes().failures) {
    if ((!latest || failure.serial > latest->serial) && owns(key)) latest = failure;
  }
  return latest;
}

}  // namespace actions::preference_writes
