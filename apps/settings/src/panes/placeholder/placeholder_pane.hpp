#pragma once
// Stands in for a pane whose own widget has not been built yet, or whose earlier instance's work
// still runs: one line saying so. The pane factory puts the usual content header above it.
#include <memory>

#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::placeholder {

inline constexpr std::string_view kPlaceholderText = "This section is not available in this build yet.";
inline constexpr std::string_view kStillRunningText =
    "A change started here is still being carried out. This section shows again once it has finished.";

class PlaceholderPane final : public settings_app::PaneWidget {
 public:
  explicit PlaceholderPane(settings_app::Pane pane, std::string_view text = kPlaceholderText)
      : m_pane(pane), m_text(text) {}
  [[nodiscard]] static std::unique_ptr<PlaceholderPane> make(settings_app::Pane pane) {
    return std::make_unique<PlaceholderPane>(pane);
  }
  // Shown while work an earlier instance of the pane started still runs: the pane starts no
  // change of its own until that work has ended, and is read anew then.
  [[nodiscard]] static std::unique_ptr<PlaceholderPane> still_running(settings_app::Pane pane) {
    return std::make_unique<PlaceholderPane>(pane, kStillRunningText);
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
