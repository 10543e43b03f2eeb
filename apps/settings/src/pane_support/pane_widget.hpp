#pragma once
// What every stateful pane widget shares: it holds its content tree (built by its view from its
// state, none before the first build) and the rectangle of its own layout box. The pane lists
// the content tree as its only child; drawing and events go to the tree; its own box wraps the
// tree's node. A pane type supplies its view (`build_view`) and its controller (`sync`), plus
// whatever operations make it different.
#include <any>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pane_support/operation_state.hpp"
#include "pane_support/pane_parts.hpp"
#include "pane_support/status_slot.hpp"

#include "collab_doc/document.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app {

class WorkPlace;

class PaneWidget : public zorv_ui::widget::Widget {
 public:
  // Takes the work place the root built this pane for (`WorkPlace::Building`), or, built outside
  // the root (a test), a place of its own.
  PaneWidget();
  ~PaneWidget() override;
  PaneWidget(const PaneWidget&) = delete;
  PaneWidget& operator=(const PaneWidget&) = delete;

  [[nodiscard]] zorv_ui::widget::ChildList children() const override {
    return zorv_ui::widget::ChildList::single(m_content);
  }
  zorv_ui::widget::ChildListMut children_mut() override { return zorv_ui::widget::ChildListMut::single(m_content); }

  // Builds the view when there is none yet or the pane asked for a new one, then wraps the
  // tree's node in the pane's own box.
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override;
  // Stores the rectangle of the pane's own box, when it was laid out, and lays the tree out there.
  void apply_layout(zorv_ui::layout::LayoutContext& ctx, zorv_ui::Point origin) override;
  void draw(const zorv_ui::draw::DrawArgs& args) override;
  // Hands the event to the tree once it was laid out; raises the commit mark when the tree
  // handled an event that was not handled before (for panes that commit preferences).
  void handle_event(const zorv_ui::widget::Event& event, double scale,
                    zorv_ui::widget::EventContext& ctx) override;
  [[nodiscard]] zorv_ui::Rect get_rect() const override { return m_rect; }

  // ---- a control's input ----
  // The one road every control of a pane hands its input on: a control bound to a catalogue
  // action or a control button's handler goes on to the loop; a control the pane handles itself
  // (`take_own_input`) is taken there; a control with a document key and no action is recorded,
  // and the pane's next pass writes it into its document (`write_control_input`) before its
  // controller reads that document. Nothing else is dropped silently.
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override;

  // ---- a change made elsewhere ----
  // Asked after the runner changed what the shown pane shows. A pane that can reads its state
  // anew where it stands (its controls follow through their document keys, its view is built
  // again only when what it lists changed) and answers true; false asks for a new pane.
  virtual bool reload_in_place() { return false; }

  // The pane's outcome slots: what a press came to, drawn beside the control pressed. A press of
  // any of the pane's controls answers what they said before (`OutcomeSlots::pressed`). They are
  // the work place's, so every instance of the pane draws the same lines.
  [[nodiscard]] const std::shared_ptr<OutcomeSlots>& outcomes() const;
  // The place every job of the pane starts in; it outlives the instance.
  [[nodiscard]] WorkPlace& work() const { return *m_place; }
  [[nodiscard]] const std::shared_ptr<WorkPlace>& shared_work() const { return m_place; }

  // ---- the pane's parts ----
  [[nodiscard]] PaneParts& parts() { return m_parts; }
  [[nodiscard]] const PaneParts& parts() const { return m_parts; }
  [[nodiscard]] const PartState& part(std::string_view id) const { return m_parts.state(id); }
  // The loop comes back when a part falls due to be asked again.
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;

  [[nodiscard]] bool has_content() const { return m_content != nullptr; }
  [[nodiscard]] zorv_ui::widget::Widget* content() { return m_content.get(); }

  // At a tick of the loop with no pass due: starts the quiet readings whose time has come
  // (`WorkPlace::quiet_reading`, the quiet parts); true when what was due was looked at and the
  // tick need not be drawn. Starting one draws nothing.
  virtual bool start_due_readings();

 protected:
  // The pane's view of its current state.
  virtual zorv_ui::widget::WidgetBox build_view() = 0;

  // A pane that handles some bound control itself takes its invocation here (true: taken).
  virtual bool take_own_input(zorv_ui::widget::ControlInvocation& invocation) {
    (void)invocation;
    return false;
  }
  // Writes the input recorded since the last pass into the pane's document: a press or a
  // switch's value as a boolean, a slider's as a number, a field's or a list's as text.
  void write_control_input(collab_doc::Document& doc);
  [[nodiscard]] bool has_control_input() const { return !m_control_input.empty(); }
  // Declares the part `spec` of the pane: `read()` (copied for each attempt, capturing values only)
  // runs on a worker of the pane's work place and gives an expected value; `take(value, pane,
  // doc)` applies a reading the ledger judges current to the instance shown. The pane base asks
  // the part by its one rule (pane_parts.hpp); its first reading starts at once.
  // A quiet part's take is `bool take(value, pane, collab_doc::Document* doc)`: it may run between
  // passes (`doc` null then) and answers whether what the pane shows changed; only then, or when
  // the part's line changed, is the pane drawn.
  template <class Pane, class Read, class Take>
  void add_part(PartSpec spec, Read read, Take take);
  // The line a part's card keeps for it: while the part is not read, what could not be read and
  // why with its Refresh (the control "<id>.refresh"), or that it is being read; empty once read.
  [[nodiscard]] zorv_ui::widget::WidgetBox part_line(std::string_view id);

  // The end of the pane's pass: takes the results of the pane's jobs that came in (`ctx`'s document
  // is the pane's control document), builds the view when there is none or the pane asked for a
  // new one, then syncs it with `ctx`, so that no control is drawn before it shows its document.
  void sync_view(zorv_ui::widget::SyncContext& ctx);

  // Asks for a new view at the next layout and marks the structure changed. The view is not
  // replaced while one of its controls holds the pointer (a slider being dragged, an open list):
  // the new one follows at the first pass after the release.
  void request_rebuild() {
    m_view_dirty = true;
    m_structure_dirty = true;
  }

  // The two ways a pane answers `take_structure_dirty`:
  // its own mark or the tree's, the tree asked in every case;
  bool take_structure_dirty_with_tree();
  // its own mark at once when set, otherwise the tree's answer (false without a tree).
  bool take_structure_dirty_own_first();
  // Whether a control of the view holds it: the pointer, or something the person is in the middle of.
  [[nodiscard]] bool view_holds_pointer() const;

  // Panes that commit preferences turn this on; `take_commit_mark` hands the mark over once.
  void set_commits_on_handled(bool on) { m_commits_on_handled = on; }
  bool take_commit_mark() { return std::exchange(m_commit_mark, false); }
  [[nodiscard]] bool commit_mark() const { return m_commit_mark; }

  // The commit step of a preference pane: takes the commit mark (and, with `ask_tree`, falls
  // back on the content tree's `needs_commit` when the mark was clear) and answers the pane's
  // preference target under `key`, or none when there is nothing to commit.
  std::optional<zorv_ui::widget::CommitTarget> commit_preference(std::string_view key, std::string_view title,
                                                                 std::string_view description, bool ask_tree);

  zorv_ui::widget::WidgetBox m_content;
  zorv_ui::Rect m_rect;
  zorv_ui::layout::NodeId m_node = zorv_ui::layout::kNoNode;
  bool m_structure_dirty = false;

 private:
  // Whether the view is to be built (again) now.
  [[nodiscard]] bool view_due() const { return !m_content || (m_view_dirty && !view_holds_pointer()); }

  std::shared_ptr<WorkPlace> m_place;
  PaneParts m_parts;
  bool m_view_dirty = true;
  bool m_view_held = false;
  bool m_laid_out = false;
  bool m_commits_on_handled = false;
  bool m_commit_mark = false;
  std::vector<std::pair<std::string, zorv_ui::widget::ControlValue>> m_control_input;
};

// The first pane in `root`'s tree, depth first; null when there is none.
PaneWidget* find_pane_widget(zorv_ui::widget::Widget& root);

}  // namespace settings_app
