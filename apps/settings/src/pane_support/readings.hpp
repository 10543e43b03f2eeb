#pragma once
// How a pane takes what it reads from a service: the reads of one reading in turn, stopping at
// the first time-out; one state record per list, which keeps the last good value beside the
// latest failure; and the one line that draws a failure, "<what> could not be read: <reason>".
// A failed reading is never drawn as an empty list or an off switch.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bounded_command.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

// Reads of one service in turn. The first that reaches its time limit ends the run: the service
// hangs, so each later read would only wait out the limit again; they take its error instead.
class ReadsInTurn {
 public:
  template <class Read>
  auto operator()(Read read) -> decltype(read()) {
    if (m_hung) return std::unexpected(*m_hung);
    auto result = read();
    if (!result && bounded_command::names_time_limit(result.error())) m_hung = result.error();
    return result;
  }
  // The time-out that ended the run, if one did.
  [[nodiscard]] const std::optional<std::string>& hung() const { return m_hung; }

 private:
  std::optional<std::string> m_hung;
};

// What a pane knows of one list (or one value): the last good reading and why the latest
// reading failed, if it did.
template <class T>
struct ReadState {
  std::optional<T> last;
  std::optional<std::string> failure;

  // A good reading replaces the last one and clears the failure; a failed one keeps the last.
  void take(std::expected<T, std::string> read) {
    if (read) {
      last = std::move(*read);
      failure.reset();
    } else {
      failure = std::move(read.error());
    }
  }
  [[nodiscard]] bool known() const { return last.has_value(); }
  [[nodiscard]] bool failed() const { return failure.has_value(); }
};

// "<what> could not be read: <reason>".
[[nodiscard]] std::string unreadable_text(std::string_view what, std::string_view reason);
// The view row of that line.
[[nodiscard]] zorv_ui::widget::WidgetBox unreadable_row(std::string_view what, std::string_view reason);

}  // namespace settings_app
