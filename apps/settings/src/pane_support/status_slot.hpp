#pragma once
// A status or progress line that never moves what lies below it. The slot is one text line tall
// whether it shows something or not, so a pane keeps it in its place from the first build and only
// changes its text: "Checking…" appearing or a refusal arriving leaves every control where the
// pointer found it. A text longer than the slot's width is cut with an ellipsis on screen; its
// whole text stays the slot's accessible label.
//
// The same line also serves as a card's header (the widget at the right of the card's title),
// for a card whose content must not move at all.
//
// One outcome slot per control: what a press came to (a refusal, a failure, what was done) is
// drawn beside the control that was pressed, in a slot kept for that control or for the item it
// acts on, never in a line far from it. A pane keeps its slots' lines in `OutcomeSlots`, by slot
// id; the slot widget reads its line there at every pass, so a line that comes or goes needs no
// new view. A line stays until the person's next press in the pane, or, when it names work that
// runs, until that work ends. The root hears of a control whose change was refused or ended
// undone and puts that text in the slot that answers for the control (`post_to_slot`), when the
// pane shows one.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

enum class StatusTone : std::uint8_t {
  info,   // work under way, an outcome that went through: the muted body text
  error,  // a refusal or a failure: the theme's danger colour
};

struct StatusLine {
  std::string text;
  StatusTone tone = StatusTone::info;

  [[nodiscard]] static StatusLine info(std::string text) { return {std::move(text), StatusTone::info}; }
  [[nodiscard]] static StatusLine error(std::string text) { return {std::move(text), StatusTone::error}; }
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

// The slot in a column: empty (none) keeps its line's height. `id` names the line for tests and
// assistive technology; none leaves it unnamed.
[[nodiscard]] zorv_ui::widget::WidgetBox status_slot(const std::optional<StatusLine>& line,
                                                     std::optional<std::string> id = std::nullopt);

// The slot as a card's header, drawn on the title's line.
[[nodiscard]] zorv_ui::widget::WidgetBox status_header(const std::optional<StatusLine>& line,
                                                       std::optional<std::string> id = std::nullopt);

// The lines of a pane's outcome slots, by slot id (a control's, or an item's such as a model's or
// a provider's). Only the UI thread touches it.
class OutcomeSlots {
 public:
  // Whether the work a line names still runs; asked at every pass, the line goes once it answers
  // false.
  using Holds = std::function<bool()>;

  // The slot says `line` until the person's next press in the pane or, with `holds`, until the
  // work it names has ended, whichever comes first.
  void put(std::string id, StatusLine line, Holds holds = {});
  // The slot says `line` until the pane takes it back or puts another (work under way, a question
  // waiting for its answer), or, with `holds`, until the work it names has ended; a press does not
  // clear it.
  void keep(std::string id, StatusLine line, Holds holds = {});
  void clear(std::string_view id);
  // The person pressed a control of the pane: every line put since is answered.
  void pressed();
  // What the slot says now; a line whose work has ended goes here.
  [[nodiscard]] std::optional<StatusLine> line(std::string_view id);

 private:
  struct Entry {
    StatusLine line;
    Holds holds;
    bool kept = false;
  };
  std::map<std::string, Entry, std::less<>> m_lines;
};

// The slot `slot` of `slots` in a column (or, as `outcome_header`, on a card's title line),
// answering for the controls `controls` (their control ids): a refusal of one of them that the
// root hears of is drawn here. `id` names the line as `status_slot`'s does.
[[nodiscard]] zorv_ui::widget::WidgetBox outcome_slot(std::shared_ptr<OutcomeSlots> slots, std::string slot,
                                                      std::vector<std::string> controls,
                                                      std::optional<std::string> id = std::nullopt);
[[nodiscard]] zorv_ui::widget::WidgetBox outcome_header(std::shared_ptr<OutcomeSlots> slots, std::string slot,
                                                        std::vector<std::string> controls,
                                                        std::optional<std::string> id = std::nullopt);

// Puts `line` in the slot of `tree` that answers for the control `control_id`; false when the
// tree shows none.
bool post_to_slot(zorv_ui::widget::Widget& tree, std::string_view control_id, const StatusLine& line,
                  OutcomeSlots::Holds holds = {});

// A text a person reads as a sentence of its own: its first letter upper case, and ending with a
// full stop unless it ends a sentence already (or trails off with "…").
[[nodiscard]] std::string as_sentence(std::string_view text);

}  // namespace settings_app
