#pragma once
// Stands in for a pane while the system service it reads is still being chosen, or when that
// service is absent: one line saying so, nothing read and nothing performed. An absent service's
// stand-in is a pane of one part, the service: the pane base asks it again by the one rule of a
// part (5 s after the last question ended while it is shown, and at its Refresh), and the line
// says why it is absent. The root puts the pane itself in its place once a choice is made and the
// service answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::placeholder {

// The part of a stand-in for the service of a pane made of one part; its Refresh is the control
// "settings.service.refresh". A pane of several parts names each "settings.service.<part>".
inline constexpr std::string_view kServicePart = "settings.service";
inline constexpr std::string_view kRefreshId = "settings.service.refresh";

class LoadingPane final : public settings_app::PaneWidget {
 public:
  LoadingPane(settings_app::Pane pane, std::string text, bool absent = false);
  [[nodiscard]] static std::unique_ptr<LoadingPane> make(settings_app::Pane pane, std::string text) {
    return std::make_unique<LoadingPane>(pane, std::move(text));
  }
  // The form of a pane whose service is absent: `text` says why, and the service is asked again.
  [[nodiscard]] static std::unique_ptr<LoadingPane> unavailable(settings_app::Pane pane, std::string text) {
    return std::make_unique<LoadingPane>(pane, std::move(text), true);
  }

  [[nodiscard]] settings_app::Pane pane() const { return m_pane; }
  [[nodiscard]] const std::string& text() const { return m_text; }
  [[nodiscard]] bool absent() const { return m_absent; }

  std::string_view widget_type_name() const override { return "settings::panes::placeholder::LoadingPane"; }
  std::string_view type_name() const override { return "LoadingPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  settings_app::Pane m_pane;
  std::string m_text;
  bool m_absent = false;
  // The parts standing for the pane's services, in the order of its parts.
  std::vector<std::string> m_parts;
  // What the lines said when the view was built.
  std::vector<std::optional<std::string>> m_said;
};

}  // namespace panes::placeholder
