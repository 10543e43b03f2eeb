#pragma once
// A horizontal slider over a number (0 to 1 unless given a range). Built from a value or bound
// to a number cell (`from_state`): it shows the cell's value after every `sync` and publishes
// each change it makes. Dragging holds the pointer capture; arrows step, Page keys jump, Home
// and End go to the ends while it has the focus. Each change leaves a control invocation with
// the new value for the host (the latest one while the host has not taken it yet).
#include <optional>
#include <string>

#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/slider/slider_model.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::slider {

class Slider : public LeafWidget {
 public:
  explicit Slider(double value = 0.0, zorv_ui::slider::SliderRange range = {});
  static std::unique_ptr<Slider> from_state(local_state::LocalStateHandle<double> state,
                                            zorv_ui::slider::SliderRange range = {});

  Slider& with_id(std::string id);
  // Where the host records the value in the pane's control document.
  Slider& with_document_key(std::string key);
  Slider& on_action(BoundAction action);
  void set_enabled(bool enabled);
  [[nodiscard]] double value() const { return m_model.value(); }
  void set_value(double value);
  [[nodiscard]] const std::optional<std::string>& document_key() const { return m_document_key; }

  std::string_view widget_type_name() const override { return "zorv_ui::widget::slider::Slider"; }
  std::string_view type_name() const override { return "Slider"; }
  void sync(SyncContext& ctx) override;
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;
  std::optional<ControlInvocation> take_control_invocation() override;
  [[nodiscard]] std::vector<ControlActionBinding> control_action_bindings() const override;
  void refresh_control_action_availability(const ActionAvailability& availability) override;

  void set_interaction_environment(const InteractionEnvironment& env) override;
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id.value_or("slider"); }
  [[nodiscard]] bool is_focusable() const override { return true; }
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] bool is_enabled() const override;
  [[nodiscard]] bool wants_pointer_capture() const override { return m_dragging; }

 private:
  [[nodiscard]] Rect track() const;
  void changed();

  zorv_ui::slider::SliderModel m_model;
  std::optional<local_state::LocalStateHandle<double>> m_state;
  std::uint64_t m_state_version = 0;
  std::optional<std::string> m_id;
  std::optional<std::string> m_document_key;
  std::optional<double> m_doc_seen;  // the document's value when last read; only a change of it moves the control
  std::optional<BoundAction> m_action;
  bool m_action_available = true;
  bool m_enabled = true;
  bool m_focused = false;
  bool m_hovered = false;
  bool m_dragging = false;
  InteractionEnvironment m_env;
  std::optional<ControlInvocation> m_pending;
};

}  // namespace zorv_ui::widget::slider

namespace zorv_ui::widget {
using slider::Slider;
}
