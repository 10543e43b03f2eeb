/*
 * Supplies the default behaviour of a widget in the tree, which mostly works by recursion over the
 * children. Notifications are passed down to each child, questions are answered by combining the
 * children's answers, and requests go to the children in order until one gives a real answer. A
 * widget that overrides one of these replaces the recursion too, so one with children has to
 * forward the call itself. The free functions at the end translate between action addresses,
 * accessibility nodes and control bindings.
 */
#include "zorv_ui/widget/widget.hpp"

#include <charconv>

namespace zorv_ui::widget {

void Widget::broadcast_flag_a(bool flag) {
  for (Widget& c : children_mut()) c.broadcast_flag_a(flag);
}

void Widget::set_interaction_environment(const InteractionEnvironment& env) {
  for (Widget& c : children_mut()) c.set_interaction_environment(env);
}

void Widget::broadcast_flag_b(bool flag) {
  for (Widget& c : children_mut()) c.broadcast_flag_b(flag);
}

bool Widget::adjust_layout_with_measure(layout::LayoutContext& ctx, layout::NodeId node, Size measured) {
  (void)measured;
  return adjust_layout_style(ctx, node);
}

void Widget::for_each_child(FunctionRef<void(const Widget&)> visit) const {
  for (const Widget& c : children()) visit(c);
}

std::set<std::string> Widget::resource_operation_handlers() const {
  std::set<std::string> kinds;
  for (auto& k : operation_kinds()) kinds.insert(std::move(k));
  // A kind handled in several places appears once, since the set drops duplicates.
  for_each_child([&](const Widget& c) { kinds.merge(c.resource_operation_handlers()); });
  return kinds;
}

// Searches depth first by object identity. The widget itself is not compared, so passing it as its
// own target gives false unless a descendant matches.
bool Widget::reveal_descendant(const Widget* target) {
  for (Widget& c : children_mut()) {
    if (&c == target) return true;
    if (c.reveal_descendant(target)) return true;
  }
  return false;
}

std::optional<Tooltip> Widget::tooltip_at(double x, double y) const {
  const Rect r = get_rect();
  if (!r.contains(x, y)) return std::nullopt;
  auto text = tooltip_text();
  if (!text || text->empty()) return std::nullopt;
  // The tooltip is anchored to the whole widget rectangle, not to the pointer position.
  return Tooltip{r, std::move(*text)};
}

bool Widget::perform_addressed_action(Action action, std::string_view address, const ActionData& data,
                                      ActionOrigin origin) {
  (void)address;
  return perform_action(action, data, origin);
}

namespace {

// A decimal whole number within 64 unsigned bits, with an optional leading "+".
bool is_key_index(std::string_view piece) {
  // from_chars does not accept a leading plus, so one is removed here: "+7" passes, while "+" and
  // "++7" fail.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return false;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits alone are not enough: 18446744073709551616 is one past the 64-bit maximum and is
  // refused here.
  return ec == std::errc() && end == piece.data() + piece.size();
}

}  // namespace

// Accepts the prefix, a part up to the next colon, then indices separated by slashes.
// "zorv.key-action:list:0/3" passes with the indices 0 and 3; "zorv.key-action:list:0//3" fails on
// the empty piece. The indices are checked for form, and the action is then performed on this
// widget.
bool Widget::perform_key_action(std::string_view address, Action action, const ActionData& data,
                                ActionOrigin origin) {
  constexpr std::string_view kPrefix = "zorv.key-action:";
  if (!address.starts_with(kPrefix)) return false;
  std::string_view rest = address.substr(kPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view indices = rest.substr(colon + 1);
  std::size_t count = 0;
  while (true) {
    const auto slash = indices.find('/');
    // On the last piece slash is npos, and substr then takes the whole remainder.
    if (!is_key_index(indices.substr(0, slash))) return false;
    ++count;
    if (slash == std::string_view::npos) break;
    indices.remove_prefix(slash + 1);
  }
  if (count == 0) return false;
  return perform_action(action, data, origin);
}

bool Widget::needs_commit() const {
  bool any = false;
  for_each_child([&](const Widget& c) {
    // The visit cannot be stopped early, so the flag spares the remaining children the question
    // once one has said yes.
    if (!any && c.needs_commit()) any = true;
  });
  return any;
}

std::optional<CommitTarget> Widget::commit_target() {
  for (Widget& c : children_mut()) {
    if (auto t = c.commit_target()) return t;
  }
  return std::nullopt;
}

std::optional<ControlInvocation> Widget::take_control_invocation() {
  for (Widget& c : children_mut()) {
    // Stops at the first child that has one; invocations of later siblings stay with them, so a
    // caller has to repeat the call until it gets nothing to collect them all.
    if (auto inv = c.take_control_invocation()) return inv;
  }
  return std::nullopt;
}

std::vector<ControlActionBinding> Widget::control_action_bindings() const {
  std::vector<ControlActionBinding> out;
  // The widget's own binding comes first, followed by those of its subtree in child order.
  if (auto node = accessibility()) out = semantic_action_bindings(*node);
  for_each_child([&](const Widget& c) {
    auto more = c.control_action_bindings();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  });
  return out;
}

bool Widget::has_action_control_bindings() const {
  for (const auto& b : control_action_bindings()) {
    if (b.action) return true;
  }
  return false;
}

void Widget::refresh_control_action_availability(const ActionAvailability& availability) {
  for (Widget& c : children_mut()) c.refresh_control_action_availability(availability);
}

void Widget::on_commit() {
  for (Widget& c : children_mut()) c.on_commit();
}

ValidationAnswer Widget::validate_operation(const OperationBody& request) {
  // Mode 0 is the unset default of a request body, and this default turns it away before asking
  // the children.
  if (request.mode == 0) return NotMine{};
  for (Widget& c : children_mut()) {
    auto answer = c.validate_operation(request);
    if (!std::holds_alternative<NotMine>(answer)) return answer;
  }
  return NotMine{};
}

// Turns validation into an answer: a verdict becomes a failure with its message, acceptance
// becomes a handled answer with an empty outcome, and NotMine becomes NotHandled.
InvokeAnswer Widget::invoke_resource_operation_v2(const OperationBody& request) {
  auto verdict = validate_operation(request);
  if (auto* v = std::get_if<Verdict>(&verdict)) return Failed{std::move(v->message)};
  if (std::holds_alternative<Accepted>(verdict)) return Handled{};
  return NotHandled{};
}

RouteAnswer Widget::route_operation(const OperationRequest& request) {
  // Children get the request before the widget itself, so the deepest handler on the first
  // matching branch answers.
  for (Widget& c : children_mut()) {
    auto answer = c.route_operation(request);
    if (!std::holds_alternative<NotHandled>(answer)) return answer;
  }
  auto own = invoke_resource_operation_v2(request.body);
  // The invocation variant has no Started alternative, so its contents are moved one by one into
  // the wider routing variant.
  if (auto* f = std::get_if<Failed>(&own)) return std::move(*f);
  if (auto* h = std::get_if<Handled>(&own)) return std::move(*h);
  return NotHandled{};
}

RouteAnswer Widget::start_resource_operation_with_document(const OperationRequest& request) {
  return route_operation(request);
}

std::optional<OperationOutcome> Widget::operation_failure(const RequestId& id, bool cancel) {
  for (Widget& c : children_mut()) {
    if (auto o = c.operation_failure(id, cancel)) return o;
  }
  return std::nullopt;
}

bool Widget::needs_animation_frame() const {
  bool any = false;
  for_each_child([&](const Widget& c) {
    if (!any && c.needs_animation_frame()) any = true;
  });
  return any;
}

std::optional<Deadline> Widget::next_wake_deadline() const {
  std::optional<Deadline> held;
  for_each_child([&](const Widget& c) {
    auto d = c.next_wake_deadline();
    // Keeps the earliest deadline: children reporting 5 s, nothing and 3 s give 3 s.
    if (d && (!held || *d < *held)) held = d;
  });
  return held;
}

bool Widget::needs_redraw() {
  bool has_children = false;
  bool any = false;
  for (Widget& c : children_mut()) {
    has_children = true;
    if (!any && c.needs_redraw()) any = true;
  }
  // Without children there is nobody to ask, so the answer is yes; a leaf that can be idle must
  // override this, as Text does.
  return has_children ? any : true;
}

void Widget::collect_damage(std::vector<Rect>& damage) {
  // Damage is reported as the full rectangle of this widget, even when a single child asked for
  // the redraw.
  if (needs_redraw()) damage.push_back(get_rect());
}

void Widget::mark_drawn() {
  for (Widget& c : children_mut()) c.mark_drawn();
}

void Widget::release_scene_cache() {
  for (Widget& c : children_mut()) c.release_scene_cache();
}

bool Widget::is_layout_dirty() {
  bool has_children = false;
  bool any = false;
  for (Widget& c : children_mut()) {
    has_children = true;
    if (!any && c.is_layout_dirty()) any = true;
  }
  // A childless widget counts as dirty here too, unless it overrides this.
  return has_children ? any : true;
}

bool Widget::layout_needs_measure() {
  bool has_children = false;
  bool any = false;
  for_each_child([&](const Widget& c) {
    has_children = true;
    // The visitor hands out shared references; the children themselves are not const objects,
    // and asking one may update its own measuring marks.
    if (!any && const_cast<Widget&>(c).layout_needs_measure()) any = true;
  });
  // A leaf has no separate measuring mark by default, so its layout flag decides.
  return has_children ? any : is_layout_dirty();
}

void Widget::draw_with_presence(const draw::DrawArgs& args, const PresenceContext& presence) {
  const Rect own = get_rect();
  // Skips drawing when nothing of the widget lies inside the clip; without a clip it is drawn
  // regardless.
  if (presence.clip && own.clipped_to(*presence.clip).area() == 0) return;
  draw(args);
}

void Widget::draw_overlay(const draw::DrawArgs& args, Rect rect) {
  for (Widget& c : children_mut()) {
    const Rect own_copy = rect;
    c.draw_overlay(args, own_copy);
  }
}

std::optional<BoundAction> decode_action_address(std::string_view address) {
  // Splits at the last hash, so the resource may contain one: "a#b#c" gives resource "a#b" and
  // action "c". An empty part on either side is rejected.
  const auto hash = address.rfind('#');
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == address.size()) return std::nullopt;
  return BoundAction{std::string(address.substr(0, hash)), std::string(address.substr(hash + 1)), {}};
}

// The title is not encoded, so decoding returns it empty. An action id containing a hash would be
// split differently on the way back.
std::string encode_action_address(const BoundAction& action) { return action.resource + "#" + action.action; }

std::vector<ControlActionBinding> semantic_action_bindings(const AccessNode& node) {
  std::vector<ControlActionBinding> out;
  // Only nodes a person can act on become control bindings; plain texts do not.
  if (node.actions.empty() && !node.action_address) return out;
  // With neither a label nor an id there is nothing to name the control by.
  if (!node.label && !node.string_id) return out;
  ControlActionBinding b;
  // Id and label stand in for each other: a node with the id "save" and no label gets "save" for
  // both.
  b.control_id = node.string_id.value_or(node.label.value_or(""));
  b.label = node.label.value_or(b.control_id);
  if (node.action_address) {
    // An address that does not parse still yields a binding, just without an action.
    if (auto a = decode_action_address(*node.action_address)) {
      a->title = b.label;
      b.action = std::move(*a);
    }
  }
  out.push_back(std::move(b));
  return out;
}

}  // namespace zorv_ui::widget
