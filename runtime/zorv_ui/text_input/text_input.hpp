#pragma once
// A one-line text field. Its value comes from one of three places:
//   - `local()`: the field keeps it (with `with_initial_value`), or
//   - `from_state(cell)`: a shared text cell, read in `sync` when its version moves and written
//     after every edit, or
//   - `with_external_buffer(buffer)`: a `base::SecretBuffer` the field edits in place.
// A password field (kind 8 or 9) or a field over a secret buffer is concealed: it shows one
// bullet per character and never lets its text out through `get_state`, `text_review`, its
// accessibility value, undo history, the clipboard or a control invocation.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/secret_buffer.hpp"
#include "zorv_ui/layout/flex.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/text_input/line_layout.hpp"
#include "zorv_ui/text_input/text_model.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::widget::text_input {

// What a field holds; decides nothing but the concealing and the accessibility description.
enum class InputKind : std::uint8_t {
  plain = 0,
  name = 1,
  search = 2,
  username = 3,
  email = 4,
  url = 5,
  number = 6,
  phone = 7,
  pin = 8,
  password = 9,
};

[[nodiscard]] constexpr bool is_concealed_kind(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(InputKind::pin) || kind == static_cast<std::uint8_t>(InputKind::password);
}

class TextInput final : public Widget {
 public:
  static constexpr std::string_view kDefaultId = "text_input";

  // A field whose value the host exchanges through its change path (`with_on_change_path`).
  static std::unique_ptr<TextInput> create();
  static std::unique_ptr<TextInput> from_state(local_state::LocalStateHandle<std::string> cell);
  static std::unique_ptr<TextInput> local();

  TextInput& with_external_buffer(base::SecretBuffer buffer);
  TextInput& with_id(std::string id);
  TextInput& with_initial_value(std::string_view value);
  TextInput& with_kind(std::uint8_t kind);
  TextInput& with_kind(InputKind kind) { return with_kind(static_cast<std::uint8_t>(kind)); }
  TextInput& with_on_change_path(std::string path);
  TextInput& with_placeholder(std::string placeholder);
  TextInput& with_size(float size);
  TextInput& with_disabled(bool disabled);
  TextInput& on_action(BoundAction action);

  [[nodiscard]] bool concealed() const { return m_model.concealed(); }
  [[nodiscard]] const std::optional<std::string>& change_path() const { return m_change_path; }
  // The editing model, for hosts and tests that drive the field directly.
  [[nodiscard]] const text_edit::TextEditModel& model() const { return m_model; }

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "zorv_ui::widget::text_input::TextInput"; }
  std::string_view type_name() const override { return "TextInput"; }
  void sync(SyncContext& ctx) override;
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] Rect get_rect() const override { return m_rect; }

  void set_interaction_environment(const InteractionEnvironment& env) override;
  [[nodiscard]] std::optional<std::string> control_id() const override;
  [[nodiscard]] std::optional<CursorShape> cursor_at(double x, double y) const override;
  [[nodiscard]] bool is_focusable() const override;
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] bool text_entry_flag() const override { return !m_disabled; }
  [[nodiscard]] std::optional<std::uint8_t> entry_kind() const override { return m_kind; }
  [[nodiscard]] std::optional<Rect> ime_cursor_rect() const override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;
  [[nodiscard]] bool needs_commit() const override { return m_pending_change.has_value(); }
  std::optional<ControlInvocation> take_control_invocation() override;
  void refresh_control_action_availability(const ActionAvailability& availability) override;
  void on_commit() override { m_pending_change.reset(); }
  [[nodiscard]] std::optional<std::string> get_state() const override;
  void set_state(std::string_view state) override;
  [[nodiscard]] std::optional<TextReview> text_review() const override;
  [[nodiscard]] bool wants_pointer_capture() const override { return m_capture; }
  bool needs_redraw() override { return m_dirty; }
  void mark_drawn() override { m_dirty = false; }
  bool is_layout_dirty() override { return m_rect.is_unset() || m_remeasure; }
  bool layout_needs_measure() override;

 private:
  TextInput() = default;
  [[nodiscard]] bool usable() const;
  [[nodiscard]] Rect text_area() const;
  [[nodiscard]] float text_size() const;
  // After an edit: publish the value, remember the change, redraw.
  void edited();
  bool handle_key(const Key& key);
  void place_caret_at(double x, bool extend);
  [[nodiscard]] std::vector<std::size_t> caret_stops() const;
  [[nodiscard]] std::size_t stop_index_of(std::size_t offset) const;

  text_edit::TextEditModel m_model;
  std::optional<local_state::LocalStateHandle<std::string>> m_cell;
  std::uint64_t m_cell_version = 0;
  std::optional<std::string> m_change_path;
  std::optional<std::string> m_doc_seen;  // the document's value when last read; only a change of it moves the control
  std::optional<std::string> m_id;
  std::string m_placeholder;
  std::uint8_t m_kind = 0;
  std::optional<float> m_size;
  float m_layout_size = 14.0F;
  bool m_disabled = false;
  std::optional<BoundAction> m_action;
  bool m_action_available = true;
  InteractionEnvironment m_env;

  // Value the host has not yet taken (plain fields only).
  std::optional<std::string> m_pending_change;
  bool m_invocation_ready = false;

  Rect m_rect;
  layout::NodeId m_node = layout::kNoNode;
  bool m_focused = false;
  bool m_focus_fresh = false;  // gained focus since the last draw: scroll the caret into view
  bool m_hovered = false;
  bool m_capture = false;  // selecting by dragging
  std::chrono::steady_clock::time_point m_last_press{};
  Point m_last_press_at;
  bool m_dirty = true;
  bool m_remeasure = true;
  double m_scroll_x = 0;
  text_edit::LineLayout m_line;
  std::uint64_t m_line_revision = UINT64_MAX;
  bool m_line_placeholder = false;
  float m_line_size = 0;  // the text size the line was set at
};

}  // namespace zorv_ui::widget::text_input

namespace zorv_ui::widget {
using text_input::TextInput;
}
