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

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Printers,
          .section = &printers_pane_section,
          .items = kPrintersPaneItems,
          .load = &load_printers_pane,
          // No reading at start: the print service's client library and what it loads (TLS,
          // Kerberos, PKCS#11) are 3.8 MB resident, and the first listing of the section starts
          // the reading as it does after every change.
          .performs_intents = true};
}

}  // namespace panes::printers
