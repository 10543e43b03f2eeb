#pragma once
// A dropdown over a list of option texts. Built from the options and a choice, or bound to a
// text cell (`from_state`) holding the chosen option's text. A click, Enter, Space or an arrow
// opens the list, which is drawn over everything else (`draw_overlay`); while it is open the
// dropdown holds the pointer capture, so a click anywhere either picks an option or closes the
// list. Choosing publishes the option's text to the cell and leaves a control invocation.
//
// The open list is at most `kMaxRows` rows tall and always inside the window; a longer list
// scrolls with the wheel, and opens scrolled to the highlighted entry. Typed text finds an entry
// (see DropdownModel); the list's last line, kept for it whether or not anything was typed so no
// row moves, says what was typed and whether it found anything. Faces follow the text scale like
// every other text.
#include <optional>
#include <string>
#include <vector>

#include "zorv_ui/dropdown/dropdown_model.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/text_render/text_style.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::text_render {
class TextRenderer;
}

namespace zorv_ui::widget::dropdown {

class Dropdown : public LeafWidget {
 public:
  static constexpr double kRowHeight = 28;
  static constexpr double kPadX = 10;  // text inset from the box's and each row's left edge
  static constexpr float kTextSize = 13.0F;  // before the text scale
  static constexpr std::size_t kMaxRows = 12;
  static constexpr double kSearchLineHeight = 26;
  static constexpr float kSearchTextSize = 12.0F;  // before the text scale
  static constexpr std::string_view kSearchHint = "Type to search";

  Dropdown(std::vector<std::string> options, std::optional<std::size_t> chosen = std::nullopt);
  static std::unique_ptr<Dropdown> from_state(std::vector<std::string> options,
                                              local_state::LocalStateHandle<std::string> state);

  Dropdown& with_id(std::string id);
  // Shown in the box while no option is chosen.
  Dropdown& with_placeholder(std::string placeholder);
  Dropdown& with_document_key(std::string key);
  Dropdown& on_action(BoundAction action);
  // Faces of the form "<name><separator><tail>" that do not fit keep the tail whole and cut the
  // name: the tail is what tells such entries apart (an application's id after its name).
  Dropdown& with_kept_tail(std::string separator);
  void set_enabled(bool enabled);
  [[nodiscard]] const zorv_ui::dropdown::DropdownModel& model() const { return m_model; }
  [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }
  [[nodiscard]] const std::optional<std::string>& document_key() const { return m_document_key; }
  // The list's rectangle while open (window coordinates).
  [[nodiscard]] Rect list_rect() const;
  // Where option `index` is drawn in the open list as it is scrolled now; outside `list_rect`
  // when it is scrolled out of view.
  [[nodiscard]] Rect option_rect(std::size_t index) const;
  // Where the box draws its face (the chosen entry), left of the chevron.
  [[nodiscard]] Rect face_rect() const;
  // The open list's search line: where it is drawn, and what it says ("No match for “Kiev”").
  [[nodiscard]] Rect search_line_rect() const;
  [[nodiscard]] std::string search_line() const;
  // The search line as it is drawn: on a list too narrow for the sentence, what was typed stays
  // readable (the sentence gives way first, then the start of the typed text).
  [[nodiscard]] std::string search_line_as_drawn(text_render::TextRenderer& text) const;

  std::string_view widget_type_name() const override { return "zorv_ui::widget::dropdown::Dropdown"; }
  std::string_view type_name() const override { return "Dropdown"; }
  void sync(SyncContext& ctx) override;
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  // As wide as the longest option (within what is available), at least the minimum.
  Size measure(const layout::MeasureArgs& args) override;
  void draw(const draw::DrawArgs& args) override;
  void draw_overlay(const draw::DrawArgs& args, Rect rect) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;
  std::optional<ControlInvocation> take_control_invocation() override;
  [[nodiscard]] std::vector<ControlActionBinding> control_action_bindings() const override;
  void refresh_control_action_availability(const ActionAvailability& availability) override;

  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id.value_or("dropdown"); }
  [[nodiscard]] bool is_focusable() const override { return true; }
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] bool is_enabled() const override;
  [[nodiscard]] std::optional<Rect> ime_cursor_rect() const override;
  [[nodiscard]] std::optional<std::uint8_t> entry_kind() const override { return 0; }
  [[nodiscard]] bool wants_pointer_capture() const override { return m_model.is_open(); }
  void set_interaction_environment(const InteractionEnvironment& env) override;

 private:
  [[nodiscard]] std::optional<std::size_t> option_at(double x, double y) const;
  void apply(zorv_ui::dropdown::Outcome outcome, EventContext* ctx);
  [[nodiscard]] double max_scroll() const;
  // The part of the open list that shows entries (above the search line).
  [[nodiscard]] Rect rows_rect() const;
  void scroll_to(double offset);
  // Scrolls the open list so the highlighted entry is in view (in the middle when `centre`).
  void reveal_highlight(bool centre);
  void draw_search_line(const draw::DrawArgs& args) const;
  void draw_face(const draw::DrawArgs& args, const std::string& text, Rect box, const text_render::TextStyle& style,
                 theme::Color color) const;

  zorv_ui::dropdown::DropdownModel m_model;
  std::optional<local_state::LocalStateHandle<std::string>> m_state;
  std::uint64_t m_state_version = 0;
  std::optional<std::string> m_id;
  std::string m_placeholder;
  std::optional<std::string> m_document_key;
  std::optional<std::string> m_doc_seen;  // the document's value when last read; only a change of it moves the control
  std::optional<BoundAction> m_action;
  std::optional<std::string> m_kept_tail;
  double m_scroll = 0;  // how far the open list's rows are scrolled up
  bool m_action_available = true;
  bool m_enabled = true;
  bool m_focused = false;
  bool m_hovered = false;
  std::optional<Rect> m_bounds;  // the window, as the last overlay pass gave it
  double m_list_width = 0;       // what the open list needs for its longest entry, from the last measure
  // The widest entry, plain and bold, as the renderer last measured them. The entries never change
  // and the placeholder forgets it, so a layout pass does not look up every entry again; a list of
  // a few hundred applications is otherwise measured several times in each pass.
  const text_render::TextRenderer* m_widest_by = nullptr;
  float m_widest_scale = 0;  // the text scale the widths were measured at
  double m_widest = 0;
  double m_widest_bold = 0;
  std::optional<ControlInvocation> m_pending;
};

}  // namespace zorv_ui::widget::dropdown

namespace zorv_ui::widget {
using dropdown::Dropdown;
}
