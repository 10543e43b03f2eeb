/*
 * Carries out printing operations by building IPP requests and sending them to a CUPS scheduler.
 * Requests go through exchange, which opens a connection for that one request and turns a failure
 * into text; the exception is the probe scheduler_answers, which sends its own. Listing calls walk
 * the flat attribute list of the answer and gather it into queues or jobs, while changes look only
 * at the status. Printer discovery and scanner listing are left to the two functions given at
 * construction. The last discovery is the only state kept between calls, and add_driverless
 * accepts nothing that is not in it.
 */
#include "os_actions/cups_printing.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/interface_thread.hpp"
#include "base/programs.hpp"
#include "base/text.hpp"

namespace os_actions::printing {
namespace {

using Result = std::expected<void, std::string>;

// These deleters let unique_ptr own the C handles of libcups, so early returns close the
// connection and free the answer.
struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The clause of the error of an exchange that reached its time limit, which `names_time_limit`
// recognises.
constexpr std::string_view kDidNotAnswer = " did not answer within ";

// Whole seconds are written as seconds and anything else as milliseconds: a limit of 10000 ms ends
// in "10 seconds", one of 1500 ms in "1500 ms".
std::string time_limit_text(std::chrono::milliseconds timeout) {
  // A scheduler on a local socket has no port.
  const std::string_view server = cupsServer();
  const std::string where = server.starts_with('/') ? std::string(server) : fmt::format("{}:{}", server, ippPort());
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return fmt::format("print service at {}{}{} seconds", where, kDidNotAnswer, ms / 1000);
  return fmt::format("print service at {}{}{} ms", where, kDidNotAnswer, ms);
}

std::expected<Http, std::string> connect(std::chrono::milliseconds timeout) {
  // Stands ahead of the connect because that call can block the calling thread for as long as the
  // time limit.
  base::interface_thread::refuse_wait("os_actions::CupsPrinting: connecting to the print service");
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              static_cast<int>(timeout.count()), nullptr);
  if (!http) return std::unexpected(fmt::format("print service at {} is not answering", cupsServer()));
  // The limit given to httpConnect2 covers connecting only; this one covers the reads and writes
  // that follow. The first is in milliseconds and this one in seconds, so 1500 becomes 1.5.
  httpSetTimeout(http, static_cast<double>(timeout.count()) / 1000.0, nullptr, nullptr);
  return Http(http);
}

// Builds the URI that names a queue inside a request. It says "localhost" whatever server is
// configured, since the connection decides where the request goes and the URI only picks the
// queue. The name is percent-encoded on the way: "Front Desk" ends as "/printers/Front%20Desk".
std::string printer_uri(std::string_view queue) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   std::string(queue).c_str());
  return uri;
}

// libcups answers an authentication challenge by default with a password prompt on the
// controlling terminal, where a desktop program started from one would wait unseen, and every
// later printer change behind it. Nothing here asks for a password: a refusal ends the request.
const char* never_prompt(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/, const char* /*resource*/,
                         void* /*data*/) {
  return nullptr;
}

// Sends one request; a failure is the scheduler's own text.
// libcups gives no error of its own for an answer that never came: an exchange that failed once
// its time limit had passed counts as the service not answering.
std::expected<Ipp, std::string> exchange(std::chrono::milliseconds timeout, ipp_t* request, const char* resource) {
  // Taken before connecting, so the time spent on the connection counts towards the limit tested
  // below.
  const auto begun = std::chrono::steady_clock::now();
  auto http = connect(timeout);
  if (!http) {
    // Ownership of the request passes to this function. cupsDoRequest frees it once called, so
    // this early way out has to free it itself.
    ippDelete(request);
    return std::unexpected(http.error());
  }
  // The callback is kept per thread by libcups, so it is set on the thread that sends.
  cupsSetPasswordCB2(&never_prompt, nullptr);
  Ipp response(cupsDoRequest(http->get(), request, resource));
  // The success codes of IPP are the lowest ones and end at OK_CONFLICTING, so anything above it
  // is a failure. The status is the one libcups keeps for the calling thread, which is why it can
  // be read after the call, here and by the callers of exchange.
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    if (std::chrono::steady_clock::now() - begun >= timeout) return std::unexpected(time_limit_text(timeout));
    return std::unexpected(std::string(cupsLastErrorString() ? cupsLastErrorString() : "print service request failed"));
  }
  if (!response) return std::unexpected(std::string("print service sent no answer"));
  return response;
}

// Starts a request about one queue, with the operation attributes that name the queue and the
// asking user. The caller may add more, and must then hand the request to exchange, which sees to
// freeing it.
ipp_t* queue_request(ipp_op_t op, std::string_view queue) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Serves the changes that need nothing but the queue's name. The body of the answer is dropped,
// because success or the error text is all the callers report.
Result admin(std::chrono::milliseconds timeout, ipp_op_t op, std::string_view queue) {
  auto response = exchange(timeout, queue_request(op, queue), "/admin/");
  if (!response) return std::unexpected(response.error());
  return {};
}

// ippGetString gives null for an index out of range or a value that is not text; both become an
// empty string here, so callers need no null check.
std::string text_of(ipp_attribute_t* attr, int i = 0) {
  const char* s = ippGetString(attr, i, nullptr);
  return s ? s : "";
}

// Sends an operation on one job. The id is parsed before a request is made, so a malformed one is
// refused without contacting the scheduler. The job number identifies the job alone, which is why
// the printer URI is the server's root and not a queue.
Result job_request(std::chrono::milliseconds timeout, ipp_op_t op, std::string_view id) {
  auto number = parse_job_number(id);
  if (!number) return std::unexpected(std::string(kBadJobId));
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(*number));
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  auto response = exchange(timeout, request, "/jobs/");
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace

bool names_time_limit(std::string_view error_text) { return error_text.find(kDidNotAnswer) != std::string_view::npos; }

// Contacts nothing. Either function may be empty: discovery then reports that it is not available,
// and the scanner list is empty.
CupsPrinting::CupsPrinting(Browser browser, ScannerLister scanners, std::chrono::milliseconds timeout)
    : m_browser(std::move(browser)), m_scanners(std::move(scanners)), m_timeout(timeout) {}

namespace {

// Whether lpstat, in a process of its own, finds no scheduler at the configured address. Loading
// the print library brings TLS, Kerberos and PKCS#11 with it, 3.5 MB resident for the rest of
// the program's life, which a machine without a print service should not pay. Any other answer
// (a scheduler, no lpstat, a time-out) leaves the question to the library.
bool no_scheduler_runs(std::chrono::milliseconds timeout) {
  // The C locale keeps the answer untranslated, because the line below compares it with the
  // English sentence. The trim removes the line break that follows it.
  const auto out = bounded_command::run(programs::path("lpstat"), {"-r"}, std::nullopt, 4096, timeout,
                                        {{"LC_ALL", "C"}});
  return out && out->status.success() && base::text::trim(out->stdout_bytes) == "scheduler is not running";
}

}  // namespace

// Asks the cheap question first and goes to libcups only when lpstat has not already settled it
// with a no.
bool CupsPrinting::scheduler_answers(std::chrono::milliseconds timeout) {
  if (no_scheduler_runs(timeout)) return false;
  auto http = connect(timeout);
  if (!http) return false;
  Ipp response(cupsDoRequest(http->get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
  // "Not found" still proves that a scheduler is there: it is the reply when no default printer is
  // set.
  return cupsLastError() <= IPP_STATUS_OK_CONFLICTING || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
}

// Makes two exchanges, one for the name of the default queue and one for all queues, and joins
// them by name. The attributes of a printer are gathered in `current` until its group ends, when
// close() puts it in the list.
std::expected<std::vector<PrintQueue>, std::string> CupsPrinting::queues() {
  std::string default_name;
  // A failure other than a time-out is not passed on: default_name stays empty and the queues are
  // listed with none marked as default.
  if (auto d = exchange(m_timeout, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/")) {
    if (ipp_attribute_t* a = ippFindAttribute(d->get(), "printer-name", IPP_TAG_NAME)) default_name = text_of(a);
  } else if (names_time_limit(d.error())) {
    // The scheduler hangs: asking it for the queues would wait out the limit again.
    return std::unexpected(d.error());
  }
  static const char* const kAttributes[] = {"printer-name",       "printer-state",  "printer-state-reasons",
                                            "printer-state-message", "printer-is-accepting-jobs",
                                            "marker-names",       "marker-levels",  "device-uri"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  auto response = exchange(m_timeout, request, "/");
  if (!response) {
    // A scheduler without queues answers "not found".
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrintQueue>{};
    // The test above reads the status left by the exchange just made, so no other libcups request
    // may come between the two on this thread.
    return std::unexpected(response.error());
  }
  std::vector<PrintQueue> out;
  PrintQueue current;
  bool open = false;
  std::vector<std::string> marker_names;
  std::vector<int> marker_levels;
  // Finishes the printer being gathered and clears everything for the next one. It does nothing
  // when none is open, so several separators in a row are harmless.
  auto close = [&] {
    if (!open) return;
    if (!marker_names.empty()) {
      current.supplies.emplace();
      for (std::size_t i = 0; i < marker_names.size(); ++i) {
        Supply s{.name = marker_names[i], .level = std::nullopt};
        // Names and levels are separate lists matched by position. A level that is missing or
        // outside 0 to 100 leaves the supply listed without one: names black and cyan with levels
        // 80 and -1 give black at 80 and cyan with no level. IPP uses negative levels for amounts
        // the printer cannot state.
        if (i < marker_levels.size() && marker_levels[i] >= 0 && marker_levels[i] <= 100) {
          s.level = static_cast<std::uint8_t>(marker_levels[i]);
        }
        current.supplies->push_back(std::move(s));
      }
    }
    // The check for an empty name keeps a queue without a name from matching a default that was
    // not found.
    current.is_default = !default_name.empty() && current.name == default_name;
    if (!current.name.empty()) out.push_back(std::move(current));
    // The old value may have been moved from, so it is replaced whole. That also resets
    // live_details, which is why it is set again here as well as before the loop.
    current = PrintQueue{};
    current.live_details = true;
    marker_names.clear();
    marker_levels.clear();
    open = false;
  };
  current.live_details = true;
  for (ipp_attribute_t* attr = ippFirstAttribute(response->get()); attr; attr = ippNextAttribute(response->get())) {
    const char* name = ippGetName(attr);
    // An answer has no nesting: groups follow one another in one list, with nameless separators
    // between them. A separator, or an attribute of another group, therefore marks the end of the
    // current printer.
    if (!name || ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
      close();
      continue;
    }
    open = true;
    const std::string_view n = name;
    if (n == "printer-name") {
      current.name = text_of(attr);
    } else if (n == "printer-state") {
      // Idle falls under the default, as does any value outside the IPP states named here.
      switch (ippGetInteger(attr, 0)) {
        case IPP_PSTATE_PROCESSING: current.state = QueueState::printing; break;
        case IPP_PSTATE_STOPPED: current.state = QueueState::paused; break;
        default: current.state = QueueState::ready; break;
      }
    } else if (n == "printer-state-reasons") {
      for (int i = 0; i < ippGetCount(attr); ++i) {
        std::string reason = text_of(attr, i);
        // Overrides the state read before it, so a stopped queue that also reports this reason
        // shows as offline and not as paused. The reason itself stays in the list of texts.
        if (reason == "offline-report") current.state = QueueState::offline;
        if (reason != kNoReason) current.state_texts.push_back(std::move(reason));
      }
    } else if (n == "printer-state-message") {
      if (auto m = text_of(attr); !m.empty()) current.message = std::move(m);
    } else if (n == "printer-is-accepting-jobs") {
      current.accepting_jobs = ippGetBoolean(attr, 0) != 0;
    } else if (n == "device-uri") {
      current.device_uri = text_of(attr);
    } else if (n == "marker-names") {
      for (int i = 0; i < ippGetCount(attr); ++i) marker_names.push_back(text_of(attr, i));
    } else if (n == "marker-levels") {
      for (int i = 0; i < ippGetCount(attr); ++i) marker_levels.push_back(ippGetInteger(attr, i));
    }
  }
  // The list can end without a separator after the last group; without this call the last printer
  // would be lost.
  close();
  return out;
}

// Lists the unfinished jobs of all users, gathering each from its attribute group in the same way
// as queues().
std::expected<std::vector<PrintJob>, std::string> CupsPrinting::jobs() {
  static const char* const kAttributes[] = {"job-id",         "job-name",         "job-printer-uri",
                                            "job-state",      "job-state-reasons", "job-impressions-completed",
                                            "job-impressions", "job-k-octets",    "job-originating-user-name"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  // Zero asks for everybody's jobs, not just those of the user named below.
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 0);
  // Named, the person is the owner of their own jobs: the scheduler keeps a job's name and owner
  // private from anybody else, an unnamed asker included.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  auto response = exchange(m_timeout, request, "/");
  if (!response) {
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<PrintJob>{};
    return std::unexpected(response.error());
  }
  std::vector<PrintJob> out;
  PrintJob current;
  int number = 0;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    // A group that brought no positive job number is dropped, since no later request could address
    // it. The id is put together only here because it needs two attributes that may arrive in
    // either order: queue "Office" and number 12 give "Office-12", and without a queue the id is
    // "12".
    if (number > 0) {
      current.id = current.queue.empty() ? std::to_string(number) : fmt::format("{}-{}", current.queue, number);
      out.push_back(std::move(current));
    }
    current = PrintJob{};
    number = 0;
    open = false;
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response->get()); attr; attr = ippNextAttribute(response->get())) {
    const char* name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) {
      close();
      continue;
    }
    open = true;
    const std::string_view n = name;
    if (n == "job-id") {
      number = ippGetInteger(attr, 0);
    } else if (n == "job-name") {
      current.leading = text_of(attr);
    } else if (n == "job-originating-user-name") {
      current.trailing = text_of(attr);
    } else if (n == "job-printer-uri") {
      const std::string uri = text_of(attr);
      if (auto slash = uri.rfind('/'); slash != std::string::npos) current.queue = uri.substr(slash + 1);
    } else if (n == "job-state") {
      switch (ippGetInteger(attr, 0)) {
        case IPP_JSTATE_PENDING: current.state = JobState::waiting; break;
        case IPP_JSTATE_HELD: current.state = JobState::held; break;
        case IPP_JSTATE_PROCESSING: current.state = JobState::printing; break;
        case IPP_JSTATE_STOPPED: current.state = JobState::stopped; break;
        case IPP_JSTATE_CANCELED: current.state = JobState::canceled; break;
        case IPP_JSTATE_ABORTED: current.state = JobState::failed; break;
        case IPP_JSTATE_COMPLETED: current.state = JobState::completed; break;
        default: current.state = JobState::unknown; break;
      }
    } else if (n == "job-state-reasons") {
      for (int i = 0; i < ippGetCount(attr); ++i) {
        if (auto r = text_of(attr, i); r != kNoReason) current.state_texts.push_back(std::move(r));
      }
    } else if (n == "job-impressions-completed") {
      // A negative count is taken as not known and leaves the field unset; the same holds for the
      // total and the size below.
      if (int v = ippGetInteger(attr, 0); v >= 0) current.completed_impressions = static_cast<std::uint32_t>(v);
    } else if (n == "job-impressions") {
      if (int v = ippGetInteger(attr, 0); v >= 0) current.total_impressions = static_cast<std::uint32_t>(v);
    } else if (n == "job-k-octets") {
      // The unit is 1024 bytes, so 3 becomes 3072. Widening comes before the multiplication, as a
      // job of 4 GiB or more would not fit in 32 bits.
      if (int v = ippGetInteger(attr, 0); v >= 0) current.size_bytes = static_cast<std::uint64_t>(v) * 1024;
    }
  }
  close();
  return out;
}

// Runs the browser and keeps only the printers with a driverless address. The result replaces the
// remembered list instead of adding to it, so a printer absent from the latest search can no
// longer be added. A failed search leaves the earlier list in place.
std::expected<std::vector<DiscoveredPrinter>, std::string> CupsPrinting::discover_driverless() {
  if (!m_browser) return std::unexpected(std::string("printer discovery is not available"));
  auto found = m_browser();
  if (!found) return found;
  std::vector<DiscoveredPrinter> kept;
  for (auto& p : *found) {
    if (is_driverless_uri(p.identifier)) kept.push_back(std::move(p));
  }
  // Locked only now, so a slow search does not hold up an add_driverless call on another thread.
  std::lock_guard lock(m_mutex);
  m_last_discovery = kept;
  return kept;
}

std::expected<std::vector<Scanner>, std::string> CupsPrinting::scanners() {
  if (!m_scanners) return std::vector<Scanner>{};
  return m_scanners();
}

// Creates a queue for a printer from the last discovery. The checks run in order of cost: the
// remembered list first, then the names of the existing queues, and only then the request that
// changes anything.
Result CupsPrinting::add_driverless(std::string_view identifier, std::string_view name) {
  {
    // The lock ends with this block, before the exchanges below, which may each wait for the full
    // time limit.
    std::lock_guard lock(m_mutex);
    const bool found = std::any_of(m_last_discovery.begin(), m_last_discovery.end(),
                                   [&](const DiscoveredPrinter& p) { return p.identifier == identifier; });
    if (!found || !is_driverless_uri(identifier)) return std::unexpected(std::string(kUnknownPrinter));
  }
  const std::string queue = queue_name_for(name);
  // The add operation also modifies: sent for a name already taken it would rewrite a queue the
  // person did not pick (two advertised names can give one queue name).
  auto existing = queues();
  // Without the list of queues a clash of names cannot be ruled out, so the printer is not added.
  if (!existing) return std::unexpected(existing.error());
  for (const auto& q : *existing) {
    if (same_queue_name(q.name, queue)) return std::unexpected(queue_taken_text(queue));
  }
  ipp_t* request = queue_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue);
  // The scheduler makes the IPP Everywhere description from the printer's own attributes. The
  // operation group must be complete before the printer group starts, or the request is refused.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, "everywhere");
  // The views are copied into strings because libcups needs a terminating null. The temporaries
  // may die at the end of the line, as ippAddString keeps its own copy.
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, std::string(identifier).c_str());
  // Holds the name as it was given, while the queue itself goes by the name derived from it.
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, std::string(name).c_str());
  // Together with the idle state below, this asks for a queue that takes jobs and is ready to
  // print them.
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  auto response = exchange(m_timeout, request, "/admin/");
  if (!response) return std::unexpected(response.error());
  return {};
}

Result CupsPrinting::set_default(std::string_view queue) { return admin(m_timeout, IPP_OP_CUPS_SET_DEFAULT, queue); }

// Pausing stops the printing, not the queue's intake: whether it accepts new jobs is a separate
// attribute, reported as accepting_jobs.
Result CupsPrinting::set_enabled(std::string_view queue, bool enabled) {
  return admin(m_timeout, enabled ? IPP_OP_RESUME_PRINTER : IPP_OP_PAUSE_PRINTER, queue);
}

Result CupsPrinting::remove_queue(std::string_view queue) {
  return admin(m_timeout, IPP_OP_CUPS_DELETE_PRINTER, queue);
}

Result CupsPrinting::cancel_job(std::string_view id) { return job_request(m_timeout, IPP_OP_CANCEL_JOB, id); }

// Asks for the same job to be printed again under its own number. The scheduler decides whether
// that is possible, and its refusal comes back as the error text.
Result CupsPrinting::retry_job(std::string_view id) { return job_request(m_timeout, IPP_OP_RESTART_JOB, id); }

}  // namespace os_actions::printing
