#pragma once
// The time-zone map: every zone tzdata places on the globe as a dot on a plain longitude/latitude
// grid. A pick with the pointer or the keyboard does not change the zone here; it queues an
// invocation of the catalogue's time-zone action, which the runner carries out, after which the
// pane is built again from the new state.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panes/time_date/time_date_state.hpp"
#include "zorv_ui/widget/action_emitter.hpp"
#include "zorv_ui/widget/base.hpp"

namespace panes::time_date {

inline constexpr std::string_view kMapWidgetId = "time.timezone-map";
inline constexpr double kHitRadius = 11.0;

using zorv_ui::widget::ActionEmitter;
inline constexpr std::size_t kMaxWaitingInvocations = ActionEmitter::kMaxWaitingInvocations;

class TimeZoneMap final : public zorv_ui::widget::LeafWidget {
 public:
  // The cursor starts on the selected zone's entry (none when the table lacks it).
  TimeZoneMap(std::vector<ZoneEntry> zones, std::string selected, ActionEmitter emitter);

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::time_date::TimeZoneMap"; }
  std::string_view type_name() const override { return "TimeZoneMap"; }
  std::optional<std::string> control_id() const override { return std::string(kMapWidgetId); }
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override;
  void draw(const zorv_ui::draw::DrawArgs& args) override;
  void handle_event(const zorv_ui::widget::Event& event, double scale, zorv_ui::widget::EventContext& ctx) override;
  [[nodiscard]] bool is_focusable() const override { return m_enabled && !m_zones.empty(); }
  // A disabled map shows its zones and takes no pick.
  void set_enabled(bool enabled) { m_enabled = enabled; }
  [[nodiscard]] bool is_enabled() const override { return m_enabled; }
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] std::optional<zorv_ui::widget::AccessNode> accessibility() const override;
  bool perform_action(zorv_ui::widget::Action action, const zorv_ui::widget::ActionData& data,
                      zorv_ui::widget::ActionOrigin origin) override;
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override { return m_emitter.take(); }
  [[nodiscard]] std::vector<zorv_ui::widget::ControlActionBinding> control_action_bindings() const override;
  [[nodiscard]] bool needs_commit() const override { return false; }
  void on_commit() override {}
  [[nodiscard]] std::optional<std::string> tooltip_text() const override;
  [[nodiscard]] std::optional<zorv_ui::widget::CursorShape> cursor_at(double x, double y) const override;

  // ---- Own operations ----
  [[nodiscard]] std::optional<std::size_t> selected_index() const;
  [[nodiscard]] std::optional<std::size_t> zone_at(zorv_ui::Point point) const;
  void move_cursor(int dx, int dy);
  void commit_selection(std::size_t index);

  // Geometry: the map's own rectangle inside the widget, and where a zone lies on it ((0, 0) for
  // an index outside the table).
  [[nodiscard]] zorv_ui::Rect map_rect() const;
  [[nodiscard]] zorv_ui::Point zone_point(std::size_t index) const;
  [[nodiscard]] double distance_to_zone(std::size_t index, zorv_ui::Point point) const;

  // ---- what tests look at ----
  void set_rect(zorv_ui::Rect rect) { m_rect = rect; }
  [[nodiscard]] const std::vector<ZoneEntry>& zones() const { return m_zones; }
  [[nodiscard]] const std::string& selected() const { return m_selected; }
  [[nodiscard]] std::optional<std::size_t> cursor() const { return m_cursor; }
  [[nodiscard]] std::optional<std::size_t> hovered() const { return m_hovered; }
  [[nodiscard]] std::size_t waiting_invocations() const { return m_emitter.waiting(); }
  // The caption under the map as it would be drawn now.
  [[nodiscard]] std::string caption() const;

 private:
  std::optional<std::size_t> m_cursor;
  std::optional<std::size_t> m_hovered;
  std::vector<ZoneEntry> m_zones;
  std::string m_selected;
  ActionEmitter m_emitter;
  zorv_ui::Point m_pointer;
  bool m_focused = false;
  bool m_enabled = true;
};

}  // namespace panes::time_date
