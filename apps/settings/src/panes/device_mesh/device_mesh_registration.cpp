/*
 * Ties the Devices & Sync pane to the shell through one registration record: how its catalogue
 * section is built, how the pane is loaded and how an intent is performed. Performing takes the
 * work place and the status cell rather than a pane, so it needs no loaded instance.
 */
#include "panes/device_mesh/device_mesh_registration.hpp"

#include <array>

#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/devices_sync_section.hpp"
#include "panes/device_mesh/mesh_work.hpp"

namespace panes::device_mesh {
namespace {

constexpr std::array<actions::PaneItem, 1> kDevicesSyncPaneItems = {{
    {"settings.device-mesh-workspace:", "settings.device-mesh-workspace"},
}};

actions::Resource device_mesh_pane_section(const actions::SectionContext&) { return actions::devices_sync_section(); }

// Another program's request, carried out in the pane's place whether or not the pane is shown.
void perform_device_mesh(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work,
                         const settings_app::PaneCells& cells) {
  // The intent can hold other kinds of request; one that is not a DeviceMeshOperation is ignored
  // and leaves the status cell untouched.
  if (const auto* operation = std::get_if<records::DeviceMeshOperation>(&intent)) {
    perform_mesh_request(work, *operation, cells.status);
  }
}

// The loader has no use for the optional float, so it stays unnamed.
zorv_ui::widget::WidgetBox load_device_mesh_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.mesh_intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::DevicesSync,
          .section = &device_mesh_pane_section,
          .items = kDevicesSyncPaneItems,
          .load = &load_device_mesh_pane,
          .performs_intents = true,
          .perform = &perform_device_mesh};
}

}  // namespace panes::device_mesh
