/*
 * Offers print queues, jobs, discovery and scanners through a replaceable backend, and implements
 * the one that works on the simulated device. Reading methods convert JSON entries into plain
 * structs with queue_from and job_from; changing methods edit the section inside an update
 * callback and return an error text when the target is unknown. Discovery has to come before
 * adding a printer: discover_driverless stores its result in the object under a mutex, and
 * add_driverless accepts only an identifier from that stored list. The stored list belongs to one
 * backend object, so a newly installed backend starts without it.
 */
#include "os_actions/printing.hpp"

#include <algorithm>

#include <cstdlib>

#include "base/environment.hpp"
#include "base/text.hpp"
#include "os_actions/backend_slot.hpp"
#include "os_actions/cups_printing.hpp"
#include "sim_device/access.hpp"

namespace os_actions::printing {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;
using Result = std::expected<void, std::string>;

constexpr const char* kSection = "printing";

// A machine's own print service when its scheduler answers; the simulated device when one is
// named, or when no scheduler answers.
std::shared_ptr<PrintingService> default_backend() {
  // Naming a simulated device decides the matter before the scheduler is probed, so such a run
  // neither waits for a real print service nor touches it.
  const bool simulated_device = base::environment::non_empty_value(sim_device::kPathEnv).has_value();
  if (!simulated_device && CupsPrinting::scheduler_answers(std::chrono::milliseconds(500))) {
    return std::make_shared<CupsPrinting>();
  }
  return std::make_shared<SimulatedPrinting>();
}

// Allocated once and never deleted, so printing calls made during static destruction still find
// the slot.
BackendSlot<PrintingService>& slot() {
  static auto& s = *new BackendSlot<PrintingService>(&default_backend);
  return s;
}

// Gives a reference into the section, so edits to the list are edits to the section. A missing
// entry, or one of another type, is replaced by an empty array, which lets callers iterate and
// append without further checks.
Json& list_of(Json& section, const char* key) {
  Json& list = section[key];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Returns the first entry whose key equals the value exactly, case included, or null. The pointer
// leads into the list and is good only until the list gains or loses entries.
Json* find_named(Json& list, const char* key, std::string_view value) {
  for (Json& entry : list) {
    if (entry.at(key).get<std::string>() == value) return &entry;
  }
  return nullptr;
}

// Only the name is mandatory; the other fields fall back to defaults. A state above 3 is cut to 3,
// so a stored 9 reads as offline and the cast yields a declared QueueState.
PrintQueue queue_from(const Json& q) {
  PrintQueue queue{
      .name = q.at("name").get<std::string>(),
      .state_texts = shown_reasons(member_or(q, "state_texts", std::vector<std::string>{})),
      .live_details = member_or(q, "live_details", false),
      .message = optional_member<std::string>(q, "message"),
      .is_default = member_or(q, "default", false),
      .accepting_jobs = member_or(q, "accepting_jobs", false),
      .state = static_cast<QueueState>(std::min<std::uint8_t>(member_or<std::uint8_t>(q, "state", 0), 3)),
      .device_uri = member_or<std::string>(q, "device_uri", ""),
  };
  // An empty "supplies" array gives an engaged but empty list, while a missing one leaves the
  // optional unset. This keeps "no supplies listed" apart from "levels not reported".
  if (auto it = q.find("supplies"); it != q.end() && it->is_array()) {
    queue.supplies.emplace();
    for (const Json& s : *it) {
      queue.supplies->push_back(Supply{.name = member_or<std::string>(s, "name", ""),
                                       .level = optional_member<std::uint8_t>(s, "level")});
    }
  }
  return queue;
}

PrintJob job_from(const Json& j) {
  PrintJob job{
      .id = j.at("id").get<std::string>(),
      .leading = member_or<std::string>(j, "leading", ""),
      .trailing = member_or<std::string>(j, "trailing", ""),
      .queue = member_or<std::string>(j, "queue", ""),
      .state_texts = shown_reasons(member_or(j, "state_texts", std::vector<std::string>{})),
      .completed_impressions = optional_member<std::uint32_t>(j, "completed_impressions"),
      .total_impressions = optional_member<std::uint32_t>(j, "total_impressions"),
      .size_bytes = member_or<std::uint64_t>(j, "size_bytes", 0),
  };
  // A missing state stays unset, which differs from JobState::unknown; numbers above 7 are cut to
  // 7 and do become unknown.
  if (auto s = optional_member<std::uint8_t>(j, "state")) job.state = static_cast<JobState>(std::min<std::uint8_t>(*s, 7));
  return job;
}

}  // namespace

bool same_queue_name(std::string_view a, std::string_view b) { return base::text::equals_ascii_no_case(a, b); }

std::string queue_taken_text(std::string_view queue) { return "a printer named " + std::string(queue) + " already exists"; }

std::vector<std::string> shown_reasons(std::vector<std::string> reasons) {
  std::erase(reasons, kNoReason);
  return reasons;
}

std::optional<std::uint8_t> PrintJob::progress_percent() const {
  if (!completed_impressions || !total_impressions || *total_impressions == 0) return std::nullopt;
  // The product is widened to 64 bits because 50,000,000 impressions times 100 no longer fits in
  // 32. The limit is applied before narrowing: 6 of 2 gives 300, which would turn into 44 in eight
  // bits but is returned as 100.
  std::uint64_t pct = std::uint64_t{*completed_impressions} * 100 / *total_impressions;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(pct, 100));
}

SimulatedPrinting::SimulatedPrinting(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<std::vector<PrintQueue>, std::string> SimulatedPrinting::queues() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<PrintQueue>, std::string> {
    std::vector<PrintQueue> out;
    for (const Json& q : member_or(*section, "queues", Json::array())) out.push_back(queue_from(q));
    return out;
  });
}

std::expected<std::vector<PrintJob>, std::string> SimulatedPrinting::jobs() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<PrintJob>, std::string> {
    std::vector<PrintJob> out;
    for (const Json& j : member_or(*section, "jobs", Json::array())) out.push_back(job_from(j));
    return out;
  });
}

Result SimulatedPrinting::set_default(std::string_view queue) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json& queues = list_of(section, "queues");
    // Existence is checked before any flag changes, so an unknown name does not leave the device
    // without a default. The loop that follows rewrites the flag on all queues, which clears the
    // former default in the same update.
    if (!find_named(queues, "name", queue)) return std::unexpected(std::string(kUnknownQueue));
    for (Json& q : queues) q["default"] = q.at("name").get<std::string>() == queue;
    return {};
  });
}

// State, acceptance of jobs and reason text change together so that they cannot contradict each
// other. Enabling always writes ready, whatever the state was before, and the "none" reason it
// stores is filtered out again by shown_reasons on reading.
Result SimulatedPrinting::set_enabled(std::string_view queue, bool enabled) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* q = find_named(list_of(section, "queues"), "name", queue);
    if (!q) return std::unexpected(std::string(kUnknownQueue));
    (*q)["state"] = static_cast<int>(enabled ? QueueState::ready : QueueState::paused);
    (*q)["accepting_jobs"] = enabled;
    (*q)["state_texts"] = enabled ? Json::array({"none"}) : Json::array({"paused"});
    return {};
  });
}

Result SimulatedPrinting::remove_queue(std::string_view queue) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json& queues = list_of(section, "queues");
    auto it = std::find_if(queues.begin(), queues.end(),
                           [&](const Json& q) { return q.at("name").get<std::string>() == queue; });
    if (it == queues.end()) return std::unexpected(std::string(kUnknownQueue));
    queues.erase(it);
    // A removed queue takes its jobs with it.
    Json& jobs = list_of(section, "jobs");
    Json kept = Json::array();
    // Jobs of other queues are moved out, which leaves emptied entries behind in the old array.
    // The whole array therefore has to be replaced by the kept one, which also preserves the order
    // of the surviving jobs.
    for (Json& j : jobs) {
      if (member_or<std::string>(j, "queue", "") != queue) kept.push_back(std::move(j));
    }
    jobs = std::move(kept);
    return {};
  });
}

// The id's form is checked before the device is opened, so a malformed id gets its own error even
// when no device is available. A cancelled job is erased from the list, so jobs() no longer
// reports it and a second cancel answers that the job is not found.
Result SimulatedPrinting::cancel_job(std::string_view id) {
  if (!parse_job_number(id)) return std::unexpected(std::string(kBadJobId));
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json& jobs = list_of(section, "jobs");
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const Json& j) { return j.at("id").get<std::string>() == id; });
    if (it == jobs.end()) return std::unexpected(std::string(kUnknownJob));
    jobs.erase(it);
    return {};
  });
}

std::expected<std::vector<DiscoveredPrinter>, std::string> SimulatedPrinting::discover_driverless() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  auto found = sim_device::guarded([&]() -> std::expected<std::vector<DiscoveredPrinter>, std::string> {
    std::vector<DiscoveredPrinter> out;
    for (const Json& f : member_or(*section, "found", Json::array())) {
      DiscoveredPrinter printer{.identifier = f.at("identifier").get<std::string>(),
                                .name = f.at("name").get<std::string>(),
                                .model = optional_member<std::string>(f, "model")};
      // The simulated network is outside input as much as a real one.
      if (is_driverless_uri(printer.identifier)) out.push_back(std::move(printer));
    }
    return out;
  });
  // Only a successful discovery replaces the remembered list; after a failed one the earlier
  // printers can still be added. The list holds just the entries that passed the URI check, and
  // the lock covers only the copy, not the device read.
  if (found) {
    std::lock_guard lock(m_mutex);
    m_last_discovery = *found;
  }
  return found;
}

std::expected<std::vector<Scanner>, std::string> SimulatedPrinting::scanners() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<Scanner>, std::string> {
    std::vector<Scanner> out;
    for (const Json& s : member_or(*section, "scanners", Json::array())) {
      out.push_back(Scanner{.title = member_or<std::string>(s, "title", ""),
                            .detail = member_or<std::string>(s, "detail", "")});
    }
    return out;
  });
}

// The block ends the lock before the device is opened, so a slow update does not hold up a
// discovery in another thread. Before the first discovery the remembered list is empty and each
// identifier is refused.
Result SimulatedPrinting::add_driverless(std::string_view identifier, std::string_view name) {
  {
    std::lock_guard lock(m_mutex);
    const bool found = std::any_of(m_last_discovery.begin(), m_last_discovery.end(),
                                   [&](const DiscoveredPrinter& p) { return p.identifier == identifier; });
    if (!found || !is_driverless_uri(identifier)) return std::unexpected(std::string(kUnknownPrinter));
  }
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  // Collisions are judged on the derived queue name, not the advertised one. "Lab Printer" becomes
  // "Lab_Printer" and is refused if "lab_printer" exists, because the comparison ignores ASCII
  // case.
  const std::string queue = queue_name_for(name);
  return device->update(kSection, [&](Json& section) -> Result {
    Json& queues = list_of(section, "queues");
    for (const Json& q : queues) {
      if (same_queue_name(q.at("name").get<std::string>(), queue)) return std::unexpected(queue_taken_text(queue));
    }
    // The new queue starts ready and accepting jobs but not as the default, so the present default
    // is kept. No "supplies" entry is written, so queue_from reports its levels as not given.
    queues.push_back(Json{{"name", queue},
                          {"state_texts", Json::array({"none"})},
                          {"live_details", true},
                          {"message", nullptr},
                          {"default", false},
                          {"accepting_jobs", true},
                          {"state", 0},
                          {"device_uri", std::string(identifier)}});
    return {};
  });
}

// The job is reset in place, keeping its id, queue and total. With the completed count back at 0,
// progress_percent gives 0 for a job with a nonzero total. The current state is not examined, so a
// job that is already waiting or completed is reset in the same way.
Result SimulatedPrinting::retry_job(std::string_view id) {
  if (!parse_job_number(id)) return std::unexpected(std::string(kBadJobId));
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* job = find_named(list_of(section, "jobs"), "id", id);
    if (!job) return std::unexpected(std::string(kUnknownJob));
    (*job)["state"] = static_cast<int>(JobState::waiting);
    (*job)["state_texts"] = Json::array({"job-restartable"});
    (*job)["completed_impressions"] = 0;
    return {};
  });
}

// Hands out shared ownership, so a caller that keeps the pointer goes on using that backend even
// after another is installed.
std::shared_ptr<PrintingService> backend() { return slot().get(); }
void install(std::shared_ptr<PrintingService> b) { slot().install(std::move(b)); }

// These wrappers fetch the backend anew on each call. Two successive calls can therefore reach
// different backends if install runs between them, which matters for a discovery followed by
// add_driverless.
std::expected<std::vector<PrintQueue>, std::string> queues() { return backend()->queues(); }
std::expected<std::vector<PrintJob>, std::string> jobs() { return backend()->jobs(); }
Result set_default(std::string_view queue) { return backend()->set_default(queue); }
Result set_enabled(std::string_view queue, bool enabled) { return backend()->set_enabled(queue, enabled); }
Result remove_queue(std::string_view queue) { return backend()->remove_queue(queue); }
std::expected<std::vector<DiscoveredPrinter>, std::string> discover_driverless() {
  return backend()->discover_driverless();
}
std::expected<std::vector<Scanner>, std::string> scanners() { return backend()->scanners(); }
Result add_driverless(std::string_view identifier, std::string_view name) {
  return backend()->add_driverless(identifier, name);
}
Result retry_job(std::string_view id) { return backend()->retry_job(id); }
Result cancel_job(std::string_view id) { return backend()->cancel_job(id); }

}  // namespace os_actions::printing
