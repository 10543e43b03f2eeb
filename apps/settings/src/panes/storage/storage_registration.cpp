#include "panes/storage/storage_registration.hpp"

#include "panes/storage/storage_pane.hpp"
#include "panes/storage/storage_section.hpp"

namespace panes::storage {
namespace {

actions::Resource storage_pane_section(const actions::SectionContext&) { return actions::storage_section(); }

zorv_ui::widget::WidgetBox load_storage_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Storage,
          .section = &storage_pane_section,
          .load = &load_storage_pane,
          .performs_intents = true};
}

}  // namespace panes::storage
