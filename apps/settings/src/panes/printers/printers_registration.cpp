#include "panes/printers/printers_registration.hpp"

#include <array>

#include "panes/printers/printer_listing.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/printers/printers_section.hpp"

namespace panes::printers {
namespace {

constexpr std::array<actions::PaneItem, 2> kPrintersPaneItems = {{
    {"settings.printer:", "settings.printer"},
    {"settings.print-job:", "settings.print-job"},
}};

actions::Resource printers_pane_section(const actions::SectionContext&) {
  // The catalogue is read on the UI thread: the lists come from the cache a worker keeps.
  auto listing = settings_app::printer_listing::listed();
  return actions::printers_section_from(listing.queues, listing.jobs);
}

zorv_ui::widget::WidgetBox load_printers_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

void prefetch_printers_listing() { settings_app::printer_listing::process_cache().refresh(); }

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Printers,
          .section = &printers_pane_section,
          .items = kPrintersPaneItems,
          .load = &load_printers_pane,
          .performs_intents = true,
          .prefetch = &prefetch_printers_listing};
}

}  // namespace panes::printers
