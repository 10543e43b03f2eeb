#pragma once
// Stands in for a pane while the system service it reads is still being chosen, or when that
// service is absent: one line saying so, nothing read and nothing performed. An absent service's
// stand-in offers Refresh, which asks the service again on a worker; the line then says it is
// looking. The root puts the pane itself in its place once a choice is made and the service
// answers.
#include <memory>
#include <string>

#include "pane_support/pane.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::placeholder {

// The control id of the Refresh button of an absent service.
inline constexpr std::string_view kRefreshId = "settings.service.refresh";

class LoadingPane final : public settings_app::PaneWidget {
 public:
  LoadingPane(settings_app::Pane pane, std::string text, bool absent = false)
      : m_pane(pane), m_text(std::move(text)), m_absent(absent) {}
  [[nodiscard]] static std::unique_ptr<LoadingPane> make(settings_app::Pane pane, std::string text) {
    return std::make_unique<LoadingPane>(pane, std::move(text));
  }
  // The form of a pane whose service is absent: `text` says why, and Refresh asks again.
  [[nodiscard]] static std::unique_ptr<LoadingPane> unavailable(settings_app::Pane pane, std::string text) {
    return std::make_unique<LoadingPane>(pane, std::move(text), true);
  }

  [[nodiscard]] settings_app::Pane pane() const { return m_pane; }
  [[nodiscard]] const std::string& text() const { return m_text; }
  [[nodiscard]] bool absent() const { return m_absent; }

  std::string_view widget_type_name() const override { return "settings::panes::placeholder::LoadingPane"; }
  std::string_view type_name() const override { return "LoadingPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void refresh();

  settings_app::Pane m_pane;
  std::string m_text;
  bool m_absent = false;
};

}  // namespace panes::placeholder
