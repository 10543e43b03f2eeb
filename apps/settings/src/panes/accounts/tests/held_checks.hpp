#pragma once
// Connection checks the test answers itself: the pane's check hook, run on the check's worker,
// waits there until the test answers the check or abandons it. As with a server that is slow to
// answer, a check that is started while another is still held takes its place: the older one is
// abandoned. `release` lets every held check go; a fixture calls it when it ends, so that no
// worker is left waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "panes/accounts/accounts_pane.hpp"

namespace panes::accounts::testing {

class HeldChecks : public std::enable_shared_from_this<HeldChecks> {
 public:
  // What a held check throws when it is abandoned.
  static constexpr std::string_view kAbandoned = "the check was abandoned";

  [[nodiscard]] static std::shared_ptr<HeldChecks> create() { return std::shared_ptr<HeldChecks>(new HeldChecks()); }

  // The hook to give the pane: counts the check, wipes its secret and waits for the test's word.
  [[nodiscard]] auto hook() {
    return [self = shared_from_this()](const ::accounts::Account& account, base::SecretBuffer secret) {
      secret.zero();
      return self->hold(account.id);
    };
  }

  // The checks that have reached the hook so far.
  [[nodiscard]] int started() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_accounts.size());
  }
  // The ids of the accounts they checked, in order.
  [[nodiscard]] std::vector<std::string> accounts() const {
    std::lock_guard lock(m_mutex);
    return m_accounts;
  }
  // Whether a check waits for the test's word.
  [[nodiscard]] bool holding() const {
    std::lock_guard lock(m_mutex);
    return m_held.has_value();
  }
  // Answers the held check with `result` and waits until its hook has returned it.
  void answer(CheckResult result) { let_go(std::move(result)); }
  // Lets the held check end without an answer: its hook throws.
  void abandon() { let_go(std::nullopt); }
  // Lets every held check go, abandoned, and every later one pass at once the same way.
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
      m_held.reset();
    }
    m_changed.notify_all();
  }

 private:
  HeldChecks() = default;

  struct Word {
    std::optional<CheckResult> answer;  // none: abandoned
  };
  struct Held {
    std::uint64_t number = 0;
    std::optional<Word> word;
  };

  CheckResult hold(const std::string& account_id) {
    std::unique_lock lock(m_mutex);
    m_accounts.push_back(account_id);
    const std::uint64_t number = ++m_numbers;
    // The one held before is abandoned, as a dropped connection would be.
    m_held = Held{number, std::nullopt};
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released || !m_held || m_held->number != number || m_held->word; });
    std::optional<Word> word;
    if (m_held && m_held->number == number) {
      word = std::move(m_held->word);
      m_held.reset();
    }
    m_returned.insert(number);
    m_changed.notify_all();
    if (!word || !word->answer) throw std::runtime_error(std::string(kAbandoned));
    return std::move(*word->answer);
  }

  void let_go(std::optional<CheckResult> answer) {
    std::unique_lock lock(m_mutex);
    ASSERT_TRUE(m_held.has_value()) << "no check is held";
    m_held->word = Word{std::move(answer)};
    const std::uint64_t number = m_held->number;
    m_changed.notify_all();
    EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_returned.contains(number); }))
        << "the check's hook never returned";
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_accounts;
  std::optional<Held> m_held;
  std::uint64_t m_numbers = 0;
  std::set<std::uint64_t> m_returned;
  bool m_released = false;
};

}  // namespace panes::accounts::testing
