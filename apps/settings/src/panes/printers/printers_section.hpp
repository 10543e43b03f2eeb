#pragma once
// The Printers section "settings.section:printers": refresh and discovery, one item per print
// queue and one per print job, each action a printer request the Printers pane performs. Read
// from the live print service at every build, so titles such as "Pause printer" or "Enable
// printer" follow the queue's state.
#include <cstddef>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "os_actions/printing.hpp"

namespace actions {

inline constexpr std::string_view kPrintersSectionId = "settings.section:printers";
inline constexpr std::string_view kPrinterItemKind = "settings.printer";
inline constexpr std::string_view kPrintJobItemKind = "settings.print-job";
inline constexpr std::size_t kMaxPrinterItems = 256;

// The section from the given lists (the catalogue passes the last lists a worker read).
[[nodiscard]] Resource printers_section_from(const std::vector<os_actions::printing::PrintQueue>& queues,
                                             const std::vector<os_actions::printing::PrintJob>& jobs);

}  // namespace actions
