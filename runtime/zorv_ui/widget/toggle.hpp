#pragma once
// An on/off switch. Built from a value, or bound to a flag cell (`from_state`): the switch shows
// the cell's value after every `sync` and publishes the new value when flipped. Each flip also
// leaves a control invocation carrying the new value for the host.
#include <optional>
#include <string>

#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/widget/base.hpp"
#include "zorv_ui/widget/press.hpp"

namespace zorv_ui::widget::toggle {

class Toggle : public LeafWidget {
 public:
  explicit Toggle(bool on);
  static std::unique_ptr<Toggle> from_state(local_state::LocalStateHandle<bool> state);
  // A switch whose state was never read: drawn disabled with its knob in the middle, neither on
  // nor off, and read out as "unknown". It takes no flip.
  static std::unique_ptr<Toggle> unknown();

  Toggle& with_id(std::string id);
  // Where the pane keeps the value in effect; the switch shows it after every `sync`, so a flip
  // that was refused or failed goes back.
  Toggle& with_document_key(std::string key);
  Toggle& on_action(BoundAction action);
  void set_enabled(bool enabled);
  [[nodiscard]] bool value() const { return m_on; }
  [[nodiscard]] bool state_unknown() const { return m_unknown; }
  [[nodiscard]] const std::optional<std::string>& document_key() const { return m_document_key; }
  void set_value(bool on);
  // Flips the switch as a click would (nothing while disabled).
  void flip();

  std::string_view widget_type_name() const override { return "zorv_ui::widget::toggle::Toggle"; }
  std::string_view type_name() const override { return "Toggle"; }
  void sync(SyncContext& ctx) override;
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;
  std::optional<ControlInvocation> take_control_invocation() override;
  [[nodiscard]] std::vector<ControlActionBinding> control_action_bindings() const override;
  void refresh_control_action_availability(const ActionAvailability& availability) override;

  void set_interaction_environment(const InteractionEnvironment& env) override;
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id.value_or("toggle"); }
  [[nodiscard]] bool is_focusable() const override { return true; }
  void set_focus(bool focused) override { m_focused = focused; }
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] bool is_enabled() const override;

 private:
  bool m_on = false;
  std::optional<local_state::LocalStateHandle<bool>> m_state;
  std::optional<std::string> m_id;
  std::optional<std::string> m_document_key;
  std::optional<BoundAction> m_action;
  bool m_action_available = true;
  bool m_enabled = true;
  bool m_unknown = false;
  bool m_focused = false;
  PressTracker m_press;
  InteractionEnvironment m_env;
  std::optional<ControlInvocation> m_pending;
};

}  // namespace zorv_ui::widget::toggle

namespace zorv_ui::widget {
using toggle::Toggle;
}
