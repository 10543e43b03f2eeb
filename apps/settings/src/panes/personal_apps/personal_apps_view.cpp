// The Apps & Files pane's view: the card on personal and workspace choices, and one dropdown per
// kind of file or link listing the applications that open it.
#include "base/log.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "os_actions/tool_intent.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/button.hpp"

namespace panes::personal_apps {

namespace w = zorv_ui::widget;

namespace text {
constexpr std::string_view kRowDescription = "Your choice follows you unless this workspace chooses another app.";
constexpr std::string_view kEmpty =
    "No installed application currently declares a supported file or link type. Defaults appear here as apps are "
    "installed.";
constexpr std::string_view kWorkspaceNote =
    "A workspace may set a shared choice. In Workspace Settings you can follow it, return to this personal choice, "
    "or select a different app for that workspace.";
}  // namespace text

constexpr float kButtonWidth = 236.0F;
constexpr float kButtonHeight = 40.0F;

w::WidgetBox PersonalAppsPane::build_view() {
  ui::WidgetList rows;
  for (const KindRow& kind : m_table.rows()) {
    auto dropdown = std::make_unique<w::Dropdown>(kind.labels);
    dropdown->with_id(std::string(kWidgetPrefix) + kind.kind.text())
        .with_document_key(kind.edit_key)
        .with_placeholder(m_table.in_force(kind, m_defaults, Fallback::first_offered))
        .with_kept_tail(std::string(kDetailSeparator));
    rows.push_back(ui::setting_row_with_description_fixed(kind.display_label, std::string(text::kRowDescription),
                                                          std::move(dropdown)));
  }
  if (!apps_read()) {
    rows.push_back(ui::info_row("Applications", std::string(settings_app::kNotRead)));
    rows.push_back(part_line(kAppsPart));
  } else if (rows.empty()) {
    rows.push_back(ui::text(std::string(text::kEmpty)));
  }

  ui::WidgetList personal;
  personal.push_back(ui::info_row("Applies to", "Your identity on every device"));
  personal.push_back(ui::text(std::string(text::kWorkspaceNote)));
  auto button = std::make_unique<w::Button>("open-workspace-app-defaults", "Open current workspace app rules");
  button->with_fixed_size(kButtonWidth, kButtonHeight);
  // Workspace rules are edited in the workspace tool, which this program hands over to.
  personal.push_back(ui::bind_control_button(std::move(button), [this] { open_workspace_rules(); }));
  // Why the tool did not open, right under the button; a kept line, so nothing below it moves.
  personal.push_back(settings_app::outcome_slot(outcomes(), std::string(kWorkspaceSlot),
                                                {"open-workspace-app-defaults"}, "open-workspace-app-defaults.status"));

  ui::WidgetList cards;
  cards.push_back(ui::card_plain("Personal", ui::stack(std::move(personal))));
  cards.push_back(ui::card_plain("Open files and links with", ui::stack(std::move(rows))));
  return ui::section_stack(std::move(cards));
}

void PersonalAppsPane::open_workspace_rules() {
  // Opening the tool starts another program (on the simulated device, a change of the device): a
  // task of the pane's work place. A tool that cannot be opened answers the press: the window says
  // why beside the button, whichever instance of the pane is shown by then.
  work().task<PersonalAppsPane>(
      [] { return os_actions::tool_intent::open_tool(os_actions::tool_intent::ToolIntent::workspace_app_rules()); },
      [](os_actions::tool_intent::Result opened, PersonalAppsPane& pane, collab_doc::Document&) {
        if (opened) return;
        base::log::warn("could not open the workspace app rules", {.op = "open_tool", .error = opened.error()});
        pane.outcomes()->put(std::string(kWorkspaceSlot),
                             settings_app::StatusLine::error(settings_app::as_sentence(opened.error())));
        pane.request_rebuild();
      });
}

}  // namespace panes::personal_apps
