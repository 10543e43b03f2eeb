/*
 * Supplies the shell with one registration record that ties the Agent Models pane to its catalogue
 * section, item prefixes, loader and request handler. The section is built through one callback,
 * while a request from another program goes through a second that needs only the work place and
 * the status cell, not a pane instance.
 */
#include "panes/agent_models/agent_models_registration.hpp"

#include <array>

#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/agent_models/agent_models_section.hpp"
#include "panes/agent_models/model_calls.hpp"
#include "panes/agent_models/model_service.hpp"

namespace panes::agent_models {
namespace {

// Each prefix ends in the colon that item ids put after their kind, so "settings.agent-model:"
// does not also match "settings.agent-model-recommendation:" ids.
constexpr std::array<actions::PaneItem, 3> kAgentModelsPaneItems = {{
    {"settings.agent-model-recommendation:", "settings.agent-model-package"},
    {"settings.agent-model:", "settings.agent-model"},
    // Providers come from the desktop's provider file, read when asked for.
    {"settings.agent-provider:", "settings.agent-provider", true},
}};

actions::Resource agent_models_pane_section(const actions::SectionContext&) { return actions::agent_models_section(); }

// Another program's request, carried out in the pane's place whether or not the pane is shown.
void perform_agent_models(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work,
                          const settings_app::PaneCells& cells) {
  // The intent is unwrapped in two steps, device-local first and then model operation; an intent
  // holding anything else is dropped without a status line.
  const auto* local = std::get_if<settings_app::DeviceLocalIntent>(&intent);
  const auto* operation = local != nullptr ? std::get_if<records::AgentModelOperation>(local) : nullptr;
  if (operation == nullptr) return;
  perform_model_request(work, *operation, cells.status);
}

zorv_ui::widget::WidgetBox load_agent_models_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::AgentModels,
          .section = &agent_models_pane_section,
          .items = kAgentModelsPaneItems,
          .load = &load_agent_models_pane,
          .performs_intents = true,
          .perform = &perform_agent_models,
          .prefetch = &refresh_snapshot_for_actions,
          .items_service = kModelServiceName,
          .items_answered = &snapshot_answered};
}

}  // namespace panes::agent_models
