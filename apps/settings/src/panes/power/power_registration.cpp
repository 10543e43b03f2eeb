/*
 * Joins the pane's section, loader, performer and service probe into one registration entry,
 * keeping no state of its own.
 */
#include "panes/power/power_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "pane_support/backend_choice.hpp"
#include "panes/power/power_backend.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/power/power_section.hpp"

namespace panes::power {
namespace {

// A reason for unavailability is tested first and becomes the error; a simulated backend still
// counts as found, under its own name.
settings_app::backend_choice::Found probe_power_service() {
  const auto choice = settings_app::choose_power_backends();
  if (choice.profiles_unavailable) return std::unexpected(*choice.profiles_unavailable);
  return std::string(choice.profiles_real ? "power-profile service" : settings_app::backend_choice::kSimulatedDevice);
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kPowerProbes = {{
    {.backend = settings_app::backend_choice::Backend::power,
     .subject = "power",
     .choose = &probe_power_service,
     .chooses_simulated_itself = true},
}};

// Reads the battery's charge capability at each call, so the charge-cap action appears only when
// one is reported.
actions::Resource power_pane_section(const actions::SectionContext&) { return actions::power_section(); }

// Each attach step takes ownership of the pane and hands it back, hence the nesting; the optional
// float is ignored.
zorv_ui::widget::WidgetBox load_power_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return PowerPane::with_operation_status_cell(PowerPane::with_operation_intent_cell(PowerPane::load(), cells.intent),
                                               cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Power,
          .section = &power_pane_section,
          .load = &load_power_pane,
          .performs_intents = true,
          .perform = &perform,
          .probes = kPowerProbes};
}

}  // namespace panes::power
