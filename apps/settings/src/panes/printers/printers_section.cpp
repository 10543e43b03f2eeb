/*
 * Turns a list of print queues and a list of print jobs into one catalogue section. The section
 * carries its own refresh and discover actions, and its children are the queue items followed by
 * the job items. An action pairs its label with a PrinterOperation, which names the queue or job
 * it acts on, if it has one. No state is kept between calls.
 */
#include "panes/printers/printers_section.hpp"

#include <algorithm>
#include <array>

#include "actions/item_specs.hpp"
#include "records/printer_operation.hpp"

namespace actions {
namespace {

using records::PrinterOperation;

constexpr std::array<std::string_view, 2> kSectionTags = {"device-local", "printers"};
constexpr std::array<std::string_view, 3> kQueueTags = {"device-local", "printers", "live-queue"};
constexpr std::array<std::string_view, 3> kJobTags = {"device-local", "printers", "live-job"};

void add_spec(Resource& resource, std::optional<ActionSpec> spec) {
  // A payload that cannot be written leaves the action out rather than publish a broken one.
  if (spec) resource.actions.push_back(std::move(*spec));
}

Resource queue_item(const os_actions::printing::PrintQueue& queue) {
  // The id prefix is repeated in kPrintersPaneItems of the registration, so the two must change
  // together. A queue named "office" gets the id "settings.printer:office".
  Resource item(std::string("settings.printer:") + queue.name, std::string(kPrinterItemKind), queue.name);
  add_spec(item, printer_item_spec("set-default", "Set as default printer",
                              PrinterOperation{PrinterOperation::SetDefault{queue.name}}, kQueueTags));
  // The flag in SetEnabled is the state wanted, not the present one: a stopped queue is offered
  // true.
  if (queue.is_stopped()) {
    add_spec(item, printer_item_spec("enable", "Enable printer",
                                PrinterOperation{PrinterOperation::SetEnabled{queue.name, true}}, kQueueTags));
  } else {
    add_spec(item, printer_item_spec("pause", "Pause printer",
                                PrinterOperation{PrinterOperation::SetEnabled{queue.name, false}}, kQueueTags));
  }
  // Bypasses add_spec because the spec must be marked destructive before it is stored; an empty
  // one is still left out.
  if (auto remove = printer_item_spec("remove", "Remove printer", PrinterOperation{PrinterOperation::Remove{queue.name}},
                                      kQueueTags)) {
    item.actions.push_back(std::move(*remove).destructive());
  }
  return item;
}

Resource job_item(const os_actions::printing::PrintJob& job) {
  Resource item(std::string("settings.print-job:") + job.id, std::string(kPrintJobItemKind), job.id);
  // Cancel and retry are both published whatever the job's state.
  add_spec(item, printer_item_spec("cancel", "Cancel print job", PrinterOperation{PrinterOperation::CancelJob{job.id}},
                              kJobTags));
  add_spec(item, printer_item_spec("retry", "Retry print job", PrinterOperation{PrinterOperation::RetryJob{job.id}},
                              kJobTags));
  return item;
}

}  // namespace

Resource printers_section_from(const std::vector<os_actions::printing::PrintQueue>& queues,
                               const std::vector<os_actions::printing::PrintJob>& jobs) {
  Resource section(std::string(kPrintersSectionId), std::string(kSectionKind), "Printers");
  add_spec(section, printer_item_spec("refresh", "Refresh printers", PrinterOperation{PrinterOperation::Refresh{}},
                                 kSectionTags));
  add_spec(section, printer_item_spec("discover", "Find network printers", PrinterOperation{PrinterOperation::Discover{}},
                                 kSectionTags));
  // The cap applies to each list separately: 300 queues and 10 jobs give 256 + 10 children, and
  // the last 44 queues are dropped silently.
  const std::size_t nq = std::min(queues.size(), kMaxPrinterItems);
  for (std::size_t i = 0; i < nq; ++i) section.children.push_back(queue_item(queues[i]));
  const std::size_t nj = std::min(jobs.size(), kMaxPrinterItems);
  for (std::size_t i = 0; i < nj; ++i) section.children.push_back(job_item(jobs[i]));
  return section;
}

}  // namespace actions
