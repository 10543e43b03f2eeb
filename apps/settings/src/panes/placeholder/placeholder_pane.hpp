#pragma once
// Stands in for a pane whose own widget has not been built yet: one line saying so. The pane
// factory puts the usual content header above it.
#include <memory>

#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::placeholder {

inline constexpr std::string_view kPlaceholderText = "This section is not available in this build yet.";

class PlaceholderPane final : public settings_app::PaneWidget {
 public:
  explicit PlaceholderPane(settings_app::Pane pane, std::string_view text = kPlaceholderText)
      : m_pane(pane), m_text(text) {}
  [[nodiscard]] static std::unique_ptr<PlaceholderPane> make(settings_app::Pane pane) {
    return std::make_unique<PlaceholderPane>(pane);
  }

  [[nodiscard]] settings_app::Pane pane() const { return m_pane; }

  std::string_view widget_type_name() const override { return "settings::panes::placeholder::PlaceholderPane"; }
  std::string_view type_name() const override { return "PlaceholderPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  settings_app::Pane m_pane;
  std::string_view m_text;
};

}  // namespace panes::placeholder
