#include "pane_support/change_ledger.hpp"

#include <algorithm>
#include <mutex>

namespace settings_app {

std::shared_ptr<ChangeLedger> ChangeLedger::of_pane(std::string_view pane) {
  // Weak entries: the ledger lives as long as a pane (shown or handed over) holds it.
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<ChangeLedger>, std::less<>> ledgers;
  const std::scoped_lock guard(lock);
  auto it = ledgers.find(pane);
  if (it != ledgers.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto made = std::make_shared<ChangeLedger>();
  ledgers.insert_or_assign(std::string(pane), made);
  return made;
}

bool ChangeLedger::start(std::string_view key, const void* owner, std::string words) {
  sweep();
  if (running(key)) return false;
  const bool named = !words.empty();
  if (!named) words = std::string(key);
  m_running.push_back(Running{std::string(key), owner, std::move(words), {}, named});
  return true;
}

std::vector<std::string> ChangeLedger::finish(std::string_view key) {
  const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
  if (it == m_running.end()) return {};
  std::vector<std::string> waiting = std::move(it->waiting);
  m_running.erase(it);
  m_last_end = ++m_clock;
  return waiting;
}

bool ChangeLedger::wait(std::string_view key, std::string operation_key) {
  sweep();
  const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
  if (it == m_running.end()) return false;
  if (std::find(it->waiting.begin(), it->waiting.end(), operation_key) == it->waiting.end()) {
    it->waiting.push_back(std::move(operation_key));
  }
  return true;
}

void ChangeLedger::release(const void* owner) {
  if (std::erase_if(m_running, [&](const Running& r) { return r.owner == owner && !r.returned; }) > 0) {
    m_last_end = ++m_clock;
  }
}

void ChangeLedger::outlive(std::string_view key, std::shared_ptr<const std::atomic<bool>> returned) {
  const auto it = std::find_if(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key; });
  if (it == m_running.end()) return;
  it->owner = nullptr;
  it->returned = std::move(returned);
}

void ChangeLedger::sweep() {
  if (std::erase_if(m_running, [](const Running& r) { return r.over(); }) > 0) m_last_end = ++m_clock;
}

bool ChangeLedger::running(std::string_view key) const {
  return std::any_of(m_running.begin(), m_running.end(), [&](const Running& r) { return r.key == key && !r.over(); });
}

bool ChangeLedger::idle() const {
  return std::all_of(m_running.begin(), m_running.end(), [](const Running& r) { return r.over(); });
}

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
    if (r.key == key && !r.over()) return r.words;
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
  sweep();
  if (!m_running.empty()) {
    m_owed = true;
    return Verdict::after_changes;
  }
  if (m_last_end > taken) return Verdict::read_again;
  return Verdict::apply;
}

bool ChangeLedger::take_due_reading() {
  sweep();
  if (!m_owed || !m_running.empty()) return false;
  m_owed = false;
  return true;
}

}  // namespace settings_app
