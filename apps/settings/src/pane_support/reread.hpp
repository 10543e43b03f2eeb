#pragma once
// The one rule for a part of the shown pane that is not read: its last reading failed, or the
// service it stands on was chosen unavailable. Such a part is asked again on a worker 5 s after its
// last attempt ended, one attempt at a time, and only while its pane is shown. A part drawn as
// "could not be read" thus turns into its values once its service answers, with no click.
//
// The pane base keeps one rule for each part a pane declares (`PaneParts`, for the whole-pane
// placeholder of an absent service as for any other part; a pane keeps none of its own). It acts
// only from the shown pane's pass, so it stops when the shell drops the pane for another; the
// next opening reads afresh anyway. It is told what happened and only says when to ask:
//
//   attempt of any kind starts (first reading, Refresh, the rule's own)   -> started()
//   that attempt comes back                                                -> ended(read)
//   in sync: if (rule.start_if_due()) start the attempt on a worker
//   in next_wake_deadline: fold in rule.deadline(), so the loop wakes for it without input
#include <chrono>
#include <optional>

#include "zorv_ui/widget/types.hpp"

namespace settings_app {

class RereadRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAfter{5000};

  explicit RereadRule(std::chrono::milliseconds after = kAfter) : m_after(after) {}

  // An attempt at the part began; no attempt of the rule's starts until it ended.
  void started() { m_running = true; }
  // The attempt ended; `read` says whether the part is read now. Not read, the next attempt is
  // due `after` from `now`.
  void ended(bool read, Clock::time_point now = Clock::now()) {
    m_running = false;
    m_unread = !read;
    m_ended = now;
  }
  // True when the next attempt is due at `now`, and counts it as started: the caller starts it.
  [[nodiscard]] bool start_if_due(Clock::time_point now = Clock::now()) {
    if (!m_unread || m_running || now < m_ended + m_after) return false;
    m_running = true;
    return true;
  }
  // When the next attempt falls due; none while the part is read or an attempt runs (its worker
  // wakes the loop when it ends).
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> deadline() const {
    if (!m_unread || m_running) return std::nullopt;
    return zorv_ui::widget::Deadline::from(m_ended + m_after);
  }
  [[nodiscard]] bool unread() const { return m_unread; }
  [[nodiscard]] bool running() const { return m_running; }

 private:
  std::chrono::milliseconds m_after;
  bool m_running = false;
  bool m_unread = false;
  Clock::time_point m_ended{};
};

// The earlier of two wake deadlines, either of which may be absent.
[[nodiscard]] inline std::optional<zorv_ui::widget::Deadline> earlier(std::optional<zorv_ui::widget::Deadline> a,
                                                                      std::optional<zorv_ui::widget::Deadline> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? a : b;
}

}  // namespace settings_app
