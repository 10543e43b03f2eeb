#pragma once
// A push button with a control id and a label. A press becomes a control invocation that the
// host takes with `take_control_invocation`: it carries the document key the press is recorded
// under and the bound action, if any. A control button also owns a handler that runs once for
// every "zorv.ui.control.invoke" operation naming its control id.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/widget/base.hpp"
#include "zorv_ui/widget/press.hpp"
#include "zorv_ui/widget/press_guard.hpp"

namespace zorv_ui::widget::button {

inline constexpr std::string_view kControlInvokeKind = "zorv.ui.control.invoke";

enum class ButtonStyle : std::uint8_t { secondary, primary, destructive };

class Button : public LeafWidget {
 public:
  Button(std::string control_id, std::string label, std::optional<std::string> document_key = std::nullopt);

  Button& on_action(BoundAction action);
  Button& with_accessible_name(std::string name);
  Button& with_tooltip(std::string tooltip);
  Button& with_style(ButtonStyle style);
  // A size kept whatever room the parent has; a label that needs more width widens the button,
  // so no label is ever cut.
  Button& with_fixed_size(float width, float height);
  // Other labels the button shows in turn ("Saving…" while its work runs, "Enable" once it has
  // disabled): it is as wide as the widest, so a change of label moves nothing beside it.
  Button& with_label_room(std::vector<std::string> labels);
  // A destructive confirmation: it takes no pointer or key press that began before it was drawn
  // or within `PressGuard::kSettle` of that (see PressGuard).
  Button& with_press_guard();
  [[nodiscard]] bool press_guarded() const { return m_guard.has_value(); }
  void set_enabled(bool enabled);
  // The handler of a control button, run on the UI thread for each invocation.
  void set_handler(std::function<void()> handler);
  // A handler that may fail: its failure text answers the invocation as a failure, so the press
  // is answered where the person made it rather than only in the log.
  void set_checked_handler(std::function<std::expected<void, std::string>()> handler);
  // The action resource the button publishes (a control button's synthesized resource).
  void set_resource(std::shared_ptr<const zorv_actions::Resource> resource) { m_resource = std::move(resource); }
  [[nodiscard]] const std::string& label() const { return m_label; }
  [[nodiscard]] const std::optional<BoundAction>& bound_action() const { return m_action; }
  void set_label(std::string label);
  // Activates the button as a click would (nothing while disabled).
  void press();

  std::string_view widget_type_name() const override { return "zorv_ui::widget::button::Button"; }
  std::string_view type_name() const override { return "Button"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  void set_interaction_environment(const InteractionEnvironment& env) override;
  [[nodiscard]] std::set<std::string> resource_operation_handlers() const override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;
  std::optional<ControlInvocation> take_control_invocation() override;
  [[nodiscard]] std::vector<ControlActionBinding> control_action_bindings() const override;
  void refresh_control_action_availability(const ActionAvailability& availability) override;
  [[nodiscard]] std::vector<std::shared_ptr<const zorv_actions::Resource>> resources() const override;
  InvokeAnswer invoke_resource_operation_v2(const OperationBody& request) override;
  bool needs_redraw() override { return m_dirty || m_label_dirty; }
  bool is_layout_dirty() override { return m_layout_dirty; }

  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id; }
  [[nodiscard]] std::optional<CursorShape> cursor_at(double x, double y) const override;
  [[nodiscard]] std::optional<std::string> tooltip_text() const override { return m_tooltip; }
  [[nodiscard]] bool is_focusable() const override { return true; }
  [[nodiscard]] bool refuses_press(const Event& event, double scale) const override {
    return refused_by_guard(event, scale);
  }
  [[nodiscard]] bool inherits_focus() const override { return !m_guard.has_value(); }
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] bool is_enabled() const override;
  [[nodiscard]] bool has_action_control_bindings() const override { return m_action.has_value(); }
  void mark_drawn() override {
    m_dirty = false;
    m_label_dirty = false;
  }

 private:
  // A press the guard does not let through: one that begins (pointer down on the button, or
  // Enter or Space on it) too soon after the button was first drawn.
  [[nodiscard]] bool refused_by_guard(const Event& event, double scale) const;

  std::string m_id;
  std::string m_label;
  std::optional<std::string> m_document_key;
  std::optional<std::string> m_accessible_name;
  std::optional<std::string> m_tooltip;
  std::optional<BoundAction> m_action;
  bool m_action_available = true;
  bool m_enabled = true;
  bool m_focused = false;
  ButtonStyle m_style = ButtonStyle::secondary;
  std::optional<Size> m_fixed_size;
  std::vector<std::string> m_room_labels;
  PressTracker m_press;
  std::optional<PressGuard> m_guard;
  std::shared_ptr<const std::function<void()>> m_handler;
  std::shared_ptr<const std::function<std::expected<void, std::string>()>> m_checked_handler;
  std::shared_ptr<const zorv_actions::Resource> m_resource;
  std::optional<ControlInvocation> m_pending;
  InteractionEnvironment m_env;
  bool m_dirty = true;
  bool m_label_dirty = true;
  bool m_layout_dirty = true;
};

// Makes the button `box` holds (the box itself, or else the first button inside it) a guarded
// destructive confirmation, and hands the box back.
WidgetBox press_guarded(WidgetBox box);

}  // namespace zorv_ui::widget::button

namespace zorv_ui::widget {
using button::Button;
using button::press_guarded;
}
