/*
 * Builds the single record through which the shell reaches the Network pane. Its two probes each
 * look for a service backend and install the one they find, while the loader and the section
 * function only forward to the pane's own code. A request takes the path through perform_network,
 * which narrows the shell's general intent to a NetworkOperation and hands it on with the system
 * providers.
 */
#include "panes/network/network_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "os_actions/modem_mmcli.hpp"
#include "os_actions/network_nmcli.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/network/network_backend.hpp"
#include "panes/network/network_pane.hpp"
#include "panes/network/network_section.hpp"

namespace panes::network {
namespace {

constexpr std::string_view kNetworkSubject = "network";
constexpr std::string_view kModemSubject = "modem";

// The backend is moved into install before the name is returned, so a returned name means it has
// been handed over; a null backend installs nothing and gives the error text instead.
settings_app::backend_choice::Found probe_network_service() {
  auto network = settings_app::machine_network_backend(false, os_actions::network::c_locale_runner());
  if (!network) return std::unexpected(std::string("NetworkManager does not answer"));
  os_actions::network::install(std::move(network));
  return std::string("NetworkManager");
}

settings_app::backend_choice::Found probe_modem_service() {
  auto modem = settings_app::machine_modem_backend(false, os_actions::network::c_locale_runner());
  if (!modem) return std::unexpected(std::string("ModemManager does not answer"));
  os_actions::modem::install(std::move(modem));
  return std::string("ModemManager");
}

constexpr std::array<settings_app::backend_choice::Probe, 2> kNetworkProbes = {{
    {.backend = settings_app::backend_choice::Backend::network,
     .subject = kNetworkSubject,
     .choose = &probe_network_service},
    {.backend = settings_app::backend_choice::Backend::modem, .subject = kModemSubject, .choose = &probe_modem_service},
}};

actions::Resource network_pane_section(const actions::SectionContext&) { return actions::network_section(); }

zorv_ui::widget::WidgetBox load_network_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.status);
}

// The runner's Network requests are carried out in the pane's work place, shown pane or not.
void perform_network(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work,
                     const settings_app::PaneCells& cells) {
  // Both alternatives must match: an intent of another kind, or a device-local one that holds no
  // NetworkOperation, ends as a null operation and is dropped without an answer in the status
  // cell.
  const auto* local = std::get_if<settings_app::DeviceLocalIntent>(&intent);
  const auto* operation = local != nullptr ? std::get_if<records::NetworkOperation>(local) : nullptr;
  if (operation == nullptr) return;
  // This must be the status cell in which the runner marked the request running, because perform
  // ignores a request whose key is not marked there.
  perform(*operation, work, cells.status, NetworkProviders::system());
}

}  // namespace

actions::PaneRegistration registration() {
  // Designated initializers must keep the order in which PaneRegistration declares its fields.
  return {.pane = settings_app::Pane::Network,
          .section = &network_pane_section,
          .load = &load_network_pane,
          .performs_intents = true,
          .perform = &perform_network,
          .probes = kNetworkProbes};
}

}  // namespace panes::network
