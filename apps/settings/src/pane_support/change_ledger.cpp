/*
 * Tracks the running changes of a pane as a list in start order and decides from it whether a
 * reading may be shown. An entry lives from start to finish, collects the operation keys that wait
 * on it, and gives them back at its end. Each end also advances a clock, against which judge
 * compares the mark a reading took when it began. Lookups are linear and match keys exactly.
 */
#include "pane_support/change_ledger.hpp"

#include <algorithm>

namespace settings_app {

bool ChangeLedger::start(std::string_view key, std::string words) {
  if (running(key)) return false;
  // Noted before the key stands in for empty words, so named_work can still skip a change that was
  // given none.
  const bool named = !words.empty();
  if (!named) words = std::string(key);
  m_running.push_back(Running{std::string(key), std::move(words), {}, named});
  return true;
}

std::vector<std::string> ChangeLedger::finish(std::string_view key) {
  const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
  if (it == m_running.end()) return {};
  // Moved out first, since the erase destroys the entry.
  std::vector<std::string> waiting = std::move(it->waiting);
  m_running.erase(it);
  // With the clock at 3, a reading marked 3 is stale once this end makes it 4; one marked 4
  // afterwards is not.
  m_last_end = ++m_clock;
  return waiting;
}

bool ChangeLedger::wait(std::string_view key, std::string operation_key) {
  const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
  if (it == m_running.end()) return false;
  // A key already waiting is not added twice but still counts as waiting, so the answer is true.
  if (std::find(it->waiting.begin(), it->waiting.end(), operation_key) == it->waiting.end()) {
    it->waiting.push_back(std::move(operation_key));
  }
  return true;
}

bool ChangeLedger::running(std::string_view key) const {
  return std::any_of(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
}

bool ChangeLedger::idle() const { return m_running.empty(); }

std::optional<std::string> ChangeLedger::waited_on(std::string_view operation_key) const {
  for (const Running& r : m_running) {
    if (std::find(r.waiting.begin(), r.waiting.end(), operation_key) != r.waiting.end()) return r.words;
  }
  return std::nullopt;
}

std::optional<std::string> ChangeLedger::running_change() const {
  if (m_running.empty()) return std::nullopt;
  return m_running.front().words;
}

std::optional<std::string> ChangeLedger::named_work(std::string_view operation_key) const {
  for (const Running& r : m_running) {
    if (r.named && std::find(r.waiting.begin(), r.waiting.end(), operation_key) != r.waiting.end()) return r.words;
  }
  for (const Running& r : m_running) {
    if (r.named) return r.words;
  }
  return std::nullopt;
}

std::optional<std::string> ChangeLedger::words_of(std::string_view key) const {
  for (const Running& r : m_running) {
    if (r.key == key) return r.words;
  }
  return std::nullopt;
}

std::vector<std::string> ChangeLedger::running_keys() const {
  std::vector<std::string> keys;
  keys.reserve(m_running.size());
  for (const Running& r : m_running) keys.push_back(r.key);
  return keys;
}

ChangeLedger::Verdict ChangeLedger::judge(Mark taken) {
  if (!m_running.empty()) {
    // Only this verdict leaves a debt; on read_again the caller starts the new reading itself.
    m_owed = true;
    return Verdict::after_changes;
  }
  if (m_last_end > taken) return Verdict::read_again;
  return Verdict::apply;
}

// The debt is a flag, so several readings held back are repaid by one.
bool ChangeLedger::take_due_reading() {
  if (!m_owed || !m_running.empty()) return false;
  m_owed = false;
  return true;
}

}  // namespace settings_app
