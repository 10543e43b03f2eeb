#include "panes/storage/storage_registration.hpp"

#include <array>

#include "pane_support/backend_choice.hpp"
#include "panes/storage/storage_pane.hpp"
#include "panes/storage/storage_section.hpp"
#include "runtime_fs/storage_service.hpp"

namespace panes::storage {
namespace {

// The synced-storage source is chosen once, here, and logged; every snapshot and eviction of the
// session then goes to it. With a device named this starts the simulated service.
void choose_storage_source() { (void)runtime_fs::storage::session_service_socket(); }

constexpr std::array<settings_app::backend_choice::Probe, 1> kStorageProbes = {{
    {.backend = settings_app::backend_choice::Backend::storage,
     .subject = "storage",
     .body = &choose_storage_source,
     .chooses_simulated_itself = true},
}};

actions::Resource storage_pane_section(const actions::SectionContext&) { return actions::storage_section(); }

zorv_ui::widget::WidgetBox load_storage_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Storage,
          .section = &storage_pane_section,
          .load = &load_storage_pane,
          .performs_intents = true,
          .perform = &perform,
          .probes = kStorageProbes};
}

}  // namespace panes::storage
