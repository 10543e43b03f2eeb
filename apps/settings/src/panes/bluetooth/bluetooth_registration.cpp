/*
 * Hands the shell one registration record for the Bluetooth pane, built from constant tables and
 * plain functions. The probe installs a BlueZ backend and starts the first device reading, and the
 * cached result later feeds both the published section and the device names used for requests.
 * Requests reach `perform_bluetooth`, which acts through the work place and a status cell, so it
 * needs no drawn pane.
 */
#include "panes/bluetooth/bluetooth_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "os_actions/bluez_busctl.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/bluetooth/bluetooth_backend.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/bluetooth/bluetooth_section.hpp"

namespace panes::bluetooth {
namespace {

constexpr std::string_view kBluetoothSubject = "bluetooth";

settings_app::backend_choice::Found probe_bluetooth_service() {
  auto bluetooth = settings_app::machine_bluetooth_backend(false, os_actions::bluez::bounded_bus_runner());
  // Leaving here installs nothing and starts no reading; the error text is the probe's whole
  // result.
  if (!bluetooth) return std::unexpected(std::string("BlueZ does not answer on the system bus"));
  os_actions::bluez::install(std::move(bluetooth));
  // The first listing is read from the backend just chosen, never from the one it replaced.
  actions::prefetch_bluetooth_devices();
  return std::string("BlueZ");
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kBluetoothProbes = {{
    {.backend = settings_app::backend_choice::Backend::bluetooth,
     .subject = kBluetoothSubject,
     .choose = &probe_bluetooth_service,
     .simulated_reading = &actions::prefetch_bluetooth_devices},
}};

// The prefix must match the ids `device_item` builds, kind plus ":" plus object path:
// "/org/bluez/hci0/dev_X" is published as "settings.bluetooth-device:/org/bluez/hci0/dev_X".
constexpr std::array<actions::PaneItem, 1> kBluetoothPaneItems = {{
    {"settings.bluetooth-device:", "settings.bluetooth-device"},
}};

actions::Resource bluetooth_pane_section(const actions::SectionContext&) { return actions::bluetooth_section(); }

zorv_ui::widget::WidgetBox load_bluetooth_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.status);
}

// The runner's Bluetooth requests are carried out in the pane's work place, shown pane or not. A
// device is named as the shown instance lists it, else as the section last listed it.
void perform_bluetooth(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work,
                       const settings_app::PaneCells& cells) {
  // The operation sits two variants deep, so an intent of another kind, or a device-local one for
  // another pane, ends as a null pointer and is ignored.
  const auto* local = std::get_if<settings_app::DeviceLocalIntent>(&intent);
  const auto* operation = local != nullptr ? std::get_if<records::BluetoothOperation>(local) : nullptr;
  if (operation == nullptr) return;
  const DeviceNames names = [&work](std::string_view path) -> std::optional<std::string> {
    // The cast gives null when no pane is shown, and the lookup then falls through to the cached
    // list, which starts no reading.
    if (const auto* shown = dynamic_cast<const BluetoothPane*>(work.instance())) {
      if (const BluetoothDevice* device = shown->find_device(path)) return device->name;
    }
    if (const auto listed = actions::bluetooth_device_list()) {
      for (const BluetoothDevice& device : *listed) {
        if (device.path == path) return device.name;
      }
    }
    return std::nullopt;
  };
  // A new `SystemBluez` will do, since its calls forward to the process-wide service.
  perform(*operation, work, cells.status, std::make_shared<SystemBluez>(), names);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Bluetooth,
          .section = &bluetooth_pane_section,
          .items = kBluetoothPaneItems,
          .load = &load_bluetooth_pane,
          .performs_intents = true,
          .perform = &perform_bluetooth,
          .probes = kBluetoothProbes,
          .items_service = "Bluetooth",
          .items_answered = &actions::bluetooth_devices_answered};
}

}  // namespace panes::bluetooth
