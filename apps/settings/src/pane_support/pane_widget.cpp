/*
 * Carries the shared half of a pane's pass, in which readings and job results come in, the view is
 * rebuilt if needed, and the content tree is synced, laid out, drawn and given events. Two marks
 * link the steps: a dirty view is rebuilt at the next sync or layout at which no control holds it,
 * while a dirty structure is reported once to whoever takes it. Input travels the other way:
 * invocations taken from the tree are either passed on or queued until the pane writes them into
 * its document. Events reach the tree only after a successful `apply_layout`.
 */
#include "pane_support/pane_widget.hpp"

#include "actions/settings_action.hpp"
#include "lib/control_doc.hpp"
#include "nlohmann/json.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/reread.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/draw/draw_args.hpp"

namespace settings_app {

namespace layout = zorv_ui::layout;

// Only the base part of the pane exists while `attach` runs, and again while `detach` runs in the
// destructor, so neither may count on a virtual call reaching the derived pane.
PaneWidget::PaneWidget() : m_place(WorkPlace::for_new_pane()) { m_place->attach(*this); }

PaneWidget::~PaneWidget() { m_place->detach(*this); }

const std::shared_ptr<OutcomeSlots>& PaneWidget::outcomes() const { return m_place->lines(); }

std::optional<zorv_ui::widget::Deadline> PaneWidget::next_wake_deadline() const {
  return earlier(Widget::next_wake_deadline(), m_parts.deadline(!m_place->ledger().idle(), m_parts.now()));
}

bool PaneWidget::start_due_readings() { return m_parts.settle(*this, m_place->ledger(), m_parts.now()); }

zorv_ui::widget::WidgetBox PaneWidget::part_line(std::string_view id) {
  namespace w = zorv_ui::widget;
  const PartState& state = m_parts.state(id);
  ui::WidgetList rows;
  // A failure is shown even when `read` is set; with no failure and a finished reading, the column
  // stays empty.
  if (state.failure) {
    // Said in the theme's danger colour, as any line saying what went wrong.
    rows.push_back(status_slot(StatusLine::error(*state.failure), std::string(id) + ".line"));
    auto button = std::make_unique<w::Button>(std::string(id) + ".refresh", std::string(backend_choice::kRefreshLabel));
    auto row = std::make_unique<w::Row>();
    row->gap_horizontal = ui::kStackGap;
    // The id is copied into the handler because the view it came from need not live until the
    // press. The rebuild is asked for so that the line is made again from the part's new state.
    row->push(ui::bind_control_button(std::move(button), [this, part = std::string(id)] {
      m_parts.refresh(part);
      request_rebuild();
    }));
    row->push(std::make_unique<w::Spacer>());
    rows.push_back(std::move(row));
  } else if (!state.read) {
    rows.push_back(ui::text(std::string(kPartChecking)));
  }
  return ui::column_with_gap(ui::kSmallStackGap, std::move(rows));
}

layout::NodeId PaneWidget::build_layout(layout::LayoutContext& ctx) {
  if (view_due()) {
    m_content = build_view();
    m_view_dirty = false;
  }
  layout::Style style;
  style.width = layout::Dimension::percent(100);
  style.align_items = layout::Align::stretch;
  if (m_content) {
    const layout::NodeId child = m_content->build_layout(ctx);
    const layout::NodeId children[] = {child};
    m_node = ctx.tree.new_node(style, children);
  } else {
    // An empty node still gives the pane a box of its own when `build_view` returned nothing.
    m_node = ctx.tree.new_node(style);
  }
  return m_node;
}

void PaneWidget::sync_view(zorv_ui::widget::SyncContext& ctx) {
  // Each part whose time has come is asked, whatever the pane did in its pass: before the results
  // are taken, so that one already in is taken now, and after, for a part they left due.
  m_parts.run(*this, m_place->ledger(), m_parts.now());
  // A result taken now is acted on at the pane's next pass (a change that ended is read again):
  // the loop comes back for it without waiting for input.
  if (m_place->take_results(this, ctx.document)) zorv_ui::wake::WakeHandle::create().wake();
  m_parts.run(*this, m_place->ledger(), m_parts.now());
  // Checked after the results are taken, since applying one may ask for a rebuild.
  if (view_due()) {
    // A view held back under the pointer is a change of structure when it comes.
    if (std::exchange(m_view_held, false)) m_structure_dirty = true;
    m_content = build_view();
    m_view_dirty = false;
  } else if (m_view_dirty) {
    // The structure mark set with the request may be taken while the view is still held.
    // Remembering the hold lets the mark be raised again when the new view really replaces the old
    // one.
    m_view_held = true;
  }
  if (m_content) m_content->sync(ctx);
}

bool PaneWidget::view_holds_pointer() const {
  if (!m_content) return false;
  // The lambda receives itself as `self` because it has no name to recurse by; the search ends at
  // the first widget that holds the view.
  const auto holds = [](const zorv_ui::widget::Widget& widget, const auto& self) -> bool {
    if (widget.holds_view()) return true;
    for (const zorv_ui::widget::Widget& child : widget.children()) {
      if (self(child, self)) return true;
    }
    return false;
  };
  return holds(*m_content, holds);
}

void PaneWidget::apply_layout(layout::LayoutContext& ctx, zorv_ui::Point origin) {
  // Cleared first, so a pane whose node is not in this tree refuses events; `m_rect` then keeps
  // its earlier value.
  m_laid_out = false;
  if (!ctx.tree.contains(m_node)) return;
  const layout::NodeLayout box = ctx.tree.layout(m_node);
  // The box is relative to `origin`: origin (10, 20) with a box at (5, 0) sized 100 by 30 gives
  // (15, 20, 115, 50).
  m_rect = {origin.x + box.x, origin.y + box.y, origin.x + box.x + box.width, origin.y + box.y + box.height};
  m_laid_out = true;
  if (m_content) m_content->apply_layout(ctx, {m_rect.x0, m_rect.y0});
}

void PaneWidget::draw(const zorv_ui::draw::DrawArgs& args) {
  if (m_content) m_content->draw_with_presence(args, {args.visible});
}

void PaneWidget::handle_event(const zorv_ui::widget::Event& event, double scale,
                              zorv_ui::widget::EventContext& ctx) {
  if (!m_content || !m_laid_out) return;
  const bool was_handled = ctx.handled;
  // The content is the pane's single child, hence index 0; the pop gives the caller its path back
  // unchanged.
  ctx.path.push_back(0);
  m_content->handle_event(event, scale, ctx);
  ctx.path.pop_back();
  // An event that arrived already handled raises no mark, as the tree did not earn it.
  if (m_commits_on_handled && !was_handled && ctx.handled) m_commit_mark = true;
}

std::optional<zorv_ui::widget::CommitTarget> PaneWidget::commit_preference(std::string_view key,
                                                                           std::string_view title,
                                                                           std::string_view description,
                                                                           bool ask_tree) {
  // Taking the mark clears it even if no target comes out below, so one mark leads to at most one
  // commit.
  bool needs = take_commit_mark();
  if (!needs && ask_tree && m_content) needs = m_content->needs_commit();
  const auto target = actions::preference_pane_spec(needs, key, title, description);
  if (!target) return std::nullopt;
  // `dump()` throws on text that is not valid UTF-8, so the title and purpose must be UTF-8.
  nlohmann::ordered_json payload{{"kind", target->resource_kind}, {"title", target->title},
                                 {"purpose", target->purpose},    {"app_id", target->app_id},
                                 {"app_name", target->app_name}};
  return zorv_ui::widget::CommitTarget{target->resource_id, "commit", payload.dump()};
}

std::optional<zorv_ui::widget::ControlInvocation> PaneWidget::take_control_invocation() {
  // Loops so that recorded input does not end the search: with two document edits followed by an
  // action, one call queues both edits and returns the action.
  while (m_content) {
    auto inv = m_content->take_control_invocation();
    if (!inv) return std::nullopt;
    // The person acted again: what the slots said of earlier presses is answered.
    outcomes()->pressed();
    // Asked before the action and handler are looked at, so a pane can claim even a control bound
    // to one.
    if (take_own_input(*inv)) continue;
    if (inv->action || inv->handler || !inv->document_key) return inv;
    // A concealed field hands over no text and so no value: nothing to record.
    if (std::holds_alternative<std::monostate>(inv->value)) continue;
    // Entries for the same key are not merged; they are written later in the order they came.
    m_control_input.emplace_back(std::move(*inv->document_key), std::move(inv->value));
  }
  return std::nullopt;
}

void PaneWidget::write_control_input(collab_doc::Document& doc) {
  // The queue is emptied before the first write, so no entry is written by two passes.
  for (auto& [key, value] : std::exchange(m_control_input, {})) {
    std::visit(
        [&doc, &key](auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            control_doc::put(doc, key, collab_doc::ScalarValue(std::move(v)));
          } else if constexpr (!std::is_same_v<V, std::monostate>) {
            // The visitor must compile for every alternative, so the empty value is accepted here
            // and writes nothing.
            control_doc::put(doc, key, collab_doc::ScalarValue(v));
          }
        },
        value);
  }
}

bool PaneWidget::take_structure_dirty_with_tree() {
  const bool own = std::exchange(m_structure_dirty, false);
  // Evaluated apart from the `||` below, which would skip the tree when `own` is set and leave its
  // mark for a later call.
  const bool tree = m_content && m_content->take_structure_dirty();
  return own || tree;
}

bool PaneWidget::take_structure_dirty_own_first() {
  // With both marks set, this call takes the pane's and the next call takes the tree's.
  if (std::exchange(m_structure_dirty, false)) return true;
  return m_content && m_content->take_structure_dirty();
}

PaneWidget* find_pane_widget(zorv_ui::widget::Widget& root) {
  // `root` itself is tested before its children, so of two nested panes the outer one is returned.
  if (auto* pane = dynamic_cast<PaneWidget*>(&root)) return pane;
  for (zorv_ui::widget::Widget& child : root.children_mut()) {
    if (PaneWidget* pane = find_pane_widget(child)) return pane;
  }
  return nullptr;
}

}  // namespace settings_app
