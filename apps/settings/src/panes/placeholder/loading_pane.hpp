#pragma once
// Stands in for a pane while the system service it reads is still being chosen: one line saying
// so, nothing read and nothing performed. The root puts the pane itself in its place once the
// choice is made.
#include <memory>
#include <string>

#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::placeholder {

class LoadingPane final : public settings_app::PaneWidget {
 public:
  LoadingPane(settings_app::Pane pane, std::string text) : m_pane(pane), m_text(std::move(text)) {}
  [[nodiscard]] static std::unique_ptr<LoadingPane> make(settings_app::Pane pane, std::string text) {
    return std::make_unique<LoadingPane>(pane, std::move(text));
  }

  [[nodiscard]] settings_app::Pane pane() const { return m_pane; }
  [[nodiscard]] const std::string& text() const { return m_text; }

  std::string_view widget_type_name() const override { return "settings::panes::placeholder::LoadingPane"; }
  std::string_view type_name() const override { return "LoadingPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  settings_app::Pane m_pane;
  std::string m_text;
};

}  // namespace panes::placeholder
