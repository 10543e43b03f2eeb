#include "panes/printers/printers_registration.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "os_actions/cups_printing.hpp"
#include "os_actions/printing.hpp"
#include "pane_support/backend_choice.hpp"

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

settings_app::backend_choice::Found probe_print_scheduler() {
  if (!os_actions::printing::CupsPrinting::scheduler_answers(std::chrono::milliseconds(500))) {
    return std::unexpected(std::string("the print scheduler (CUPS) does not answer"));
  }
  os_actions::printing::install(std::make_shared<os_actions::printing::CupsPrinting>());
  // The listing is read anew from the scheduler just chosen; a listing read before the choice,
  // or still running, says nothing of its queues.
  settings_app::printer_listing::process_cache().renew();
  return std::string("CUPS");
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kPrintersProbes = {{
    {.backend = settings_app::backend_choice::Backend::printers,
     .subject = "printers",
     .choose = &probe_print_scheduler},
}};

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Printers,
          .section = &printers_pane_section,
          .items = kPrintersPaneItems,
          .load = &load_printers_pane,
          .performs_intents = true,
          .probes = kPrintersProbes,
          .prefetch = &prefetch_printers_listing,
          .items_service = "printing",
          .items_answered = [] { return settings_app::printer_listing::process_cache().answered(); }};
}

}  // namespace panes::printers
