#pragma once
// What keeps a destructive confirmation from taking a press the person made before they could
// read it. Such a button is drawn where the button that asked for it was, so the second press of
// a double-click (or a second Enter) lands on it; the guard lets it take only a press that began
// once it had been shown for `kSettle`.
//
// A pane that builds its view again while the question is shown makes a new button for the same
// control; the new one keeps the time the question was first shown, so a rebuild does not make
// the person wait again. The twin is found by control id and label while the old button still
// lives (a view is built before the one it replaces is dropped).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "zorv_ui/widget/ui_clock.hpp"

namespace zorv_ui::widget {

class PressGuard {
 public:
  static constexpr std::chrono::milliseconds kSettle{500};

  // `key` names the confirmation: its control id and its label.
  explicit PressGuard(const std::string& key);

  // The button was drawn at `at`; the first time counts.
  void shown(ui_clock::Clock::time_point at);
  // Whether a press beginning at `at` is one the person made on the shown question.
  [[nodiscard]] bool accepts(ui_clock::Clock::time_point at) const;

 private:
  struct Shown {
    std::optional<ui_clock::Clock::time_point> since;
  };
  std::shared_ptr<Shown> m_shown;
};

}  // namespace zorv_ui::widget
