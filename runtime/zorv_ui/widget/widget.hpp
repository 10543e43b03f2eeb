#pragma once
// The widget interface. Every object on screen implements it; a widget type overrides the few
// operations that make it what it is and inherits the defaults below for the rest. The defaults
// walk the children (from `children` / `children_mut`, first child first), so they decide how
// dirtiness, redraw requests, wake-up deadlines, bindings and operation requests travel.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "zorv_ui/widget/child_list.hpp"
#include "zorv_ui/widget/types.hpp"

namespace zorv_actions {
struct Resource;  // an action resource published by a widget
struct ResourceResolution;
namespace host {
class ActionHost;
}
}  // namespace zorv_actions

namespace zorv_ui::search {
class SearchProvider;
}

namespace collab_doc {
class Document;  // a pane's control document
struct ObjId;
}  // namespace collab_doc

namespace zorv_ui::layout {
struct LayoutContext;
struct MeasureArgs;
using NodeId = std::uint32_t;
}  // namespace zorv_ui::layout

namespace zorv_ui::draw {
struct DrawArgs;
}

namespace zorv_ui::widget {

// What `sync` gets: the control document the host keeps for the widget (may be null), and the
// application's action host, through which a widget dispatches to its own application (null
// outside a running application).
struct SyncContext {
  collab_doc::Document* document = nullptr;
  Deadline now;
  zorv_actions::host::ActionHost* host = nullptr;
};

struct UpdateArgs {
  Deadline now;
};

// What `handle_event` gets besides the event. `path` is the receiving widget's own position;
// containers extend it while they forward an event to a child.
struct EventContext {
  bool handled = false;
  TreePath path;
  std::optional<TreePath> pointer_capture;  // filled by a widget that wants the following pointer events
  bool release_capture = false;
  std::optional<TreePath> focus_request;
  bool needs_layout = false;
  // While the primary button is held: where the control that took its press (by capturing the
  // pointer) stands now, when the same control, enabled, is still there. A view rebuilt since the
  // press puts a new widget there that never saw it; this tells that widget the release it gets
  // ends a press made on it.
  std::optional<TreePath> held_press;

  [[nodiscard]] const TreePath& self_id() const { return path; }
  void capture_pointer() { pointer_capture = path; }
  [[nodiscard]] bool press_held_here() const { return held_press && *held_press == path; }
};

// A type-identified reference, for callers that need the concrete widget (e.g. a Scrollable).
struct ConcreteRef {
  std::type_index type;
  void* widget;
};

class Widget {
 public:
  Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  // ---- identity ----
  // Full path of the implementing type, e.g. "zorv_ui::widget::row::Row".
  [[nodiscard]] virtual std::string_view widget_type_name() const = 0;
  // Short name, e.g. "Row".
  [[nodiscard]] virtual std::string_view type_name() const = 0;
  // A JSON text describing the widget's state for outside observers; producing it changes nothing.
  [[nodiscard]] virtual std::optional<std::string> debug_snapshot(const collab_doc::Document& document,
                                                                  const collab_doc::ObjId& object) const {
    (void)document;
    (void)object;
    return std::nullopt;
  }

  // ---- broadcasts ----
  virtual void broadcast_flag_a(bool flag);
  virtual void set_interaction_environment(const InteractionEnvironment& env);
  virtual void broadcast_flag_b(bool flag);

  // ---- controller and layout ----
  virtual void sync(SyncContext& ctx) { (void)ctx; }
  virtual bool update(const UpdateArgs& args) {
    (void)args;
    return false;
  }
  // Creates this widget's layout node (and its children's) and answers it.
  virtual layout::NodeId build_layout(layout::LayoutContext& ctx) = 0;
  virtual Size measure(const layout::MeasureArgs& args) {
    (void)args;
    return {};
  }
  virtual bool adjust_layout_style(layout::LayoutContext& ctx, layout::NodeId node) {
    (void)ctx;
    (void)node;
    return false;
  }
  virtual bool adjust_layout_with_measure(layout::LayoutContext& ctx, layout::NodeId node, Size measured);
  // Takes the rectangle computed for this widget's node; `origin` is the parent's top-left.
  virtual void apply_layout(layout::LayoutContext& ctx, Point origin) = 0;
  virtual void draw(const draw::DrawArgs& args) = 0;
  virtual void handle_event(const Event& event, double scale, EventContext& ctx) {
    (void)event;
    (void)scale;
    (void)ctx;
  }

  // ---- children ----
  [[nodiscard]] virtual ChildList children() const { return {}; }
  virtual void for_each_child(FunctionRef<void(const Widget&)> visit) const;
  virtual ChildListMut children_mut() { return {}; }

  // ---- operations and resources ----
  [[nodiscard]] virtual std::vector<std::string> operation_kinds() const { return {}; }
  [[nodiscard]] virtual std::set<std::string> resource_operation_handlers() const;
  [[nodiscard]] virtual std::optional<std::string> control_id() const { return std::nullopt; }
  virtual std::optional<ConcreteRef> as_concrete() { return std::nullopt; }
  // True when `target` (compared by identity) is a descendant; scrolling containers bring it into view.
  virtual bool reveal_descendant(const Widget* target);

  // ---- geometry, pointer, tooltips ----
  [[nodiscard]] virtual Rect get_rect() const = 0;
  [[nodiscard]] virtual std::optional<Rect> child_clip_rect() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<CursorShape> cursor_at(double x, double y) const {
    (void)x;
    (void)y;
    return std::nullopt;
  }
  [[nodiscard]] virtual std::optional<std::string> tooltip_text() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<Tooltip> tooltip_at(double x, double y) const;

  // ---- focus and text entry ----
  [[nodiscard]] virtual bool is_focusable() const { return false; }
  // A press this widget will drop (a destructive confirmation pressed before it could be read)
  // moves no focus: the focus left behind would let a later Enter carry out what was refused.
  [[nodiscard]] virtual bool refuses_press(const Event& event, double scale) const {
    (void)event;
    (void)scale;
    return false;
  }
  // Whether the focus may pass to this widget from another one that a rebuild put in its place.
  // A destructive confirmation takes the focus only from the person, never by appearing.
  [[nodiscard]] virtual bool inherits_focus() const { return true; }
  virtual void set_focus(bool focused) { (void)focused; }
  [[nodiscard]] virtual bool has_focus() const { return false; }
  [[nodiscard]] virtual bool text_entry_flag() const { return false; }
  [[nodiscard]] virtual std::optional<Rect> ime_cursor_rect() const { return std::nullopt; }
  [[nodiscard]] virtual bool container_flag() const { return false; }
  [[nodiscard]] virtual std::optional<std::uint8_t> entry_kind() const { return std::nullopt; }

  // ---- accessibility and actions ----
  [[nodiscard]] virtual std::optional<AccessNode> accessibility() const { return std::nullopt; }
  virtual bool perform_action(Action action, const ActionData& data, ActionOrigin origin) {
    (void)action;
    (void)data;
    (void)origin;
    return false;
  }
  virtual bool perform_addressed_action(Action action, std::string_view address, const ActionData& data,
                                        ActionOrigin origin);
  // `address` has the form "zorv.key-action:<anything>:<n>/<n>/..." with decimal whole numbers.
  virtual bool perform_key_action(std::string_view address, Action action, const ActionData& data,
                                  ActionOrigin origin);
  [[nodiscard]] virtual bool is_enabled() const { return true; }

  // ---- commits and control invocations ----
  [[nodiscard]] virtual bool needs_commit() const;
  virtual std::optional<CommitTarget> commit_target();
  virtual std::optional<ControlInvocation> take_control_invocation();
  [[nodiscard]] virtual std::vector<ControlActionBinding> control_action_bindings() const;
  [[nodiscard]] virtual bool has_action_control_bindings() const;
  virtual void refresh_control_action_availability(const ActionAvailability& availability);
  virtual void on_commit();
  // Asked on the root widget when the control `control_id`'s change was refused, or ended without
  // being made, with the text a person reads: the root shows it where the control is, so a press
  // that did nothing is never answered only in the log.
  virtual void control_not_done(std::string_view control_id, std::string_view message) {
    (void)control_id;
    (void)message;
  }
  [[nodiscard]] virtual std::optional<std::string> get_state() const { return std::nullopt; }
  virtual void set_state(std::string_view state) { (void)state; }
  [[nodiscard]] virtual std::optional<TextReview> text_review() const { return std::nullopt; }

  // ---- window-level answers ----
  [[nodiscard]] virtual std::optional<ThemeOverride> theme_override() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<std::string> presence_key() const { return std::nullopt; }
  [[nodiscard]] virtual bool needs_idle_sync() const { return false; }
  [[nodiscard]] virtual std::optional<std::string> permission_scope() const { return std::nullopt; }
  [[nodiscard]] virtual std::vector<std::shared_ptr<const zorv_actions::Resource>> resources() const { return {}; }
  [[nodiscard]] virtual std::shared_ptr<const zorv_actions::ResourceResolution> resolve_resource(
      std::string_view resource_id) const {
    (void)resource_id;
    return nullptr;
  }
  // Why a request for action `action_id` of resource `resource_id`, which it does not publish, is
  // refused (empty `action_id`: the resource itself is missing); none when it is simply missing.
  [[nodiscard]] virtual std::optional<std::string> request_refusal(std::string_view resource_id,
                                                                   std::string_view action_id) const {
    (void)resource_id;
    (void)action_id;
    return std::nullopt;
  }
  // Before such a request is refused: asks once more for what the refusal stands on (an absent
  // service), true while that question runs (`asking_before_refusal`); the request is judged
  // again once it has ended.
  virtual bool ask_before_refusal(std::string_view resource_id, std::string_view action_id) {
    (void)resource_id;
    (void)action_id;
    return false;
  }
  // Before a request naming `resource_id` (empty: the whole catalogue) is answered: starts a
  // reading of what the resource is listed from, when it is listed from a reading made on a
  // worker, and answers true; the request waits while `asking_before_refusal` says so.
  virtual bool read_before_answer(std::string_view resource_id) {
    (void)resource_id;
    return false;
  }
  [[nodiscard]] virtual bool asking_before_refusal(std::string_view resource_id, std::string_view action_id) const {
    (void)resource_id;
    (void)action_id;
    return false;
  }
  [[nodiscard]] virtual std::vector<std::shared_ptr<search::SearchProvider>> search_providers() const { return {}; }
  virtual std::optional<std::any> take_pending_value() { return std::nullopt; }

  // ---- operation requests ----
  virtual ValidationAnswer validate_operation(const OperationBody& request);
  virtual InvokeAnswer invoke_resource_operation_v2(const OperationBody& request);
  virtual RouteAnswer route_operation(const OperationRequest& request);
  virtual RouteAnswer start_resource_operation_with_document(const OperationRequest& request);
  // The outcome of a started request; none while it is still running.
  virtual std::optional<OperationOutcome> operation_failure(const RequestId& id, bool cancel);

  // ---- frames ----
  [[nodiscard]] virtual bool wants_pointer_capture() const { return false; }
  // True while the person is in the middle of something with this control that a view built
  // anew would drop (a drag, a chord being recorded): a host holds its rebuild until it ends.
  [[nodiscard]] virtual bool holds_view() const { return wants_pointer_capture(); }
  [[nodiscard]] virtual bool needs_animation_frame() const;
  [[nodiscard]] virtual std::optional<Deadline> next_wake_deadline() const;
  virtual bool take_structure_dirty() { return false; }
  // Looks at work due at this widget's wake deadline that may change nothing on screen (work whose
  // end wakes nobody, looked at on a tick). True when all that was due was looked at and nothing
  // changed, so the loop need not sync, lay out or draw; false asks for the full pass.
  virtual bool settle_due_work() { return false; }
  // Takes work that ended between passes without asking for one (its worker poked the loop): true
  // when what it took changed something on screen, so a pass is due.
  virtual bool take_quiet_work() { return false; }
  // Non-const: these walks use the mutable child list.
  virtual bool needs_redraw();
  virtual void collect_damage(std::vector<Rect>& damage);
  virtual void mark_drawn();
  virtual void release_scene_cache();
  virtual bool is_layout_dirty();
  virtual bool layout_needs_measure();
  virtual void draw_with_presence(const draw::DrawArgs& args, const PresenceContext& presence);
  virtual void draw_overlay(const draw::DrawArgs& args, Rect rect);
};

using WidgetBox = std::unique_ptr<Widget>;

// The control action bindings that an accessibility node implies: one binding for a node that
// carries a label or an id, with the action part when the node names an action address.
std::vector<ControlActionBinding> semantic_action_bindings(const AccessNode& node);

// Splits "<resource>#<action>" as encoded by the action host; none for another form.
std::optional<BoundAction> decode_action_address(std::string_view address);
std::string encode_action_address(const BoundAction& action);

// The concrete type behind a widget, when it answers `as_concrete` with that type.
template <typename T>
T* as(Widget& w) {
  auto ref = w.as_concrete();
  if (!ref || ref->type != std::type_index(typeid(T))) return nullptr;
  return static_cast<T*>(ref->widget);
}

}  // namespace zorv_ui::widget
