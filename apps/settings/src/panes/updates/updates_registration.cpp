/*
 * Ties the Updates pane to the settings program through one registration: its section builder, its
 * loader and two backend probes. A probe tests whether its service is there, installs the backend
 * it chose for the process, and returns that backend's name or the reason there is none. The
 * loader builds the pane first and then attaches the application's intent cell and status cell to
 * it.
 */
#include "panes/updates/updates_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "os_actions/firmware.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/updates/update_host.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/updates/updates_section.hpp"

namespace panes::updates {
namespace {

constexpr std::string_view kUpdatesSubject = "updates";
constexpr std::string_view kFirmwareSubject = "firmware";

// Installs a host either way: without bootc under systemd it is an absent host that carries the
// same reason the probe returns.
settings_app::backend_choice::Found probe_updates_service() {
  if (!system_host_available()) {
    std::string reason = "this system is not managed by bootc under systemd";
    // Has to come before the return, which moves `reason` away.
    install_host(std::make_shared<AbsentUpdateHost>(reason));
    return std::unexpected(std::move(reason));
  }
  install_host(std::make_shared<SystemUpdateHost>());
  return std::string("bootc and systemd");
}

// Unlike the updates probe, a failure here installs nothing and only reports the reason.
settings_app::backend_choice::Found probe_firmware_service() {
  if (!os_actions::firmware::fwupd_answers(os_actions::firmware::fwupd_runner())) {
    return std::unexpected(std::string("fwupd does not answer"));
  }
  os_actions::firmware::install(std::make_shared<os_actions::firmware::FwupdFirmware>());
  return std::string("fwupd");
}

constexpr std::array<settings_app::backend_choice::Probe, 2> kUpdatesProbes = {{
    {.backend = settings_app::backend_choice::Backend::updates,
     .subject = kUpdatesSubject,
     .choose = &probe_updates_service},
    {.backend = settings_app::backend_choice::Backend::firmware,
     .subject = kFirmwareSubject,
     .choose = &probe_firmware_service},
}};

actions::Resource updates_pane_section(const actions::SectionContext&) { return actions::updates_section(); }

zorv_ui::widget::WidgetBox load_updates_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return UpdatesPane::with_operation_status_cell(
      UpdatesPane::with_operation_intent_cell(UpdatesPane::load(), cells.intent), cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Updates,
          .section = &updates_pane_section,
          .load = &load_updates_pane,
          .performs_intents = true,
          .probes = kUpdatesProbes};
}

}  // namespace panes::updates
