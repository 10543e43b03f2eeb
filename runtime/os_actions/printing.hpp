#pragma once
// Printing: print queues and the jobs in them.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::printing {

enum class QueueState : std::uint8_t { ready = 0, printing = 1, paused = 2, offline = 3 };

struct Supply {
  std::string name;
  std::optional<std::uint8_t> level;  // percent
  bool operator==(const Supply&) const = default;
};

struct PrintQueue {
  std::string name;
  std::vector<std::string> state_texts;
  std::optional<std::vector<Supply>> supplies;  // none when the queue reports no levels
  bool live_details = false;
  std::optional<std::string> message;
  bool is_default = false;
  bool accepting_jobs = false;
  QueueState state = QueueState::ready;
  // Where the queue sends its jobs; empty when the service did not say. A found printer whose
  // address a queue already uses is that queue's printer.
  std::string device_uri;

  // A paused queue is the stopped one: it keeps jobs but prints none.
  [[nodiscard]] bool is_stopped() const { return state == QueueState::paused; }
  bool operator==(const PrintQueue&) const = default;
};

enum class JobState : std::uint8_t {
  waiting = 0, held = 1, printing = 2, stopped = 3, canceled = 4, failed = 5, completed = 6, unknown = 7
};

struct PrintJob {
  std::string id;
  std::string leading;   // shown before the size, e.g. the document's name
  std::string trailing;  // shown after the size
  std::string queue;
  std::vector<std::string> state_texts;
  std::optional<std::uint32_t> completed_impressions;
  std::optional<std::uint32_t> total_impressions;
  std::uint64_t size_bytes = 0;
  std::optional<JobState> state;

  // Completed impressions as a percentage of the total (at most 100); none when either count is
  // missing or the total is 0.
  [[nodiscard]] std::optional<std::uint8_t> progress_percent() const;
  bool operator==(const PrintJob&) const = default;
};

// A driverless IPP printer found on the network. `identifier` is the device URI the discovery
// gave (ipp, ipps or dnssd scheme); `add_driverless` accepts only one the last discovery returned.
struct DiscoveredPrinter {
  std::string identifier;
  std::string name;
  std::optional<std::string> model;
  bool operator==(const DiscoveredPrinter&) const = default;
};

// A scanner as SANE lists it: a title ("HP ScanJet Pro") and a detail (its device name).
struct Scanner {
  std::string title;
  std::string detail;
  bool operator==(const Scanner&) const = default;
};

// IPP's state reason for "nothing to report": it is not a state text, and no backend lists it.
inline constexpr std::string_view kNoReason = "none";
// The reasons worth showing, in their order.
[[nodiscard]] std::vector<std::string> shown_reasons(std::vector<std::string> reasons);

// The scheduler compares queue names without regard to ASCII case: "Lab" and "lab" are one queue.
[[nodiscard]] bool same_queue_name(std::string_view a, std::string_view b);
// Why a found printer is not added under a queue name already taken.
[[nodiscard]] std::string queue_taken_text(std::string_view queue);

inline constexpr std::string_view kUnknownQueue = "printer queue not found";
inline constexpr std::string_view kUnknownJob = "print job not found";
inline constexpr std::string_view kUnknownPrinter = "printer was not found by the last discovery";
inline constexpr std::string_view kBadJobId = "print job id is not valid";

// True when a print service's error says it did not answer within its time limit: the service
// hangs, so a caller about to ask it again for another list can stop there instead of waiting out
// the limit once more.
[[nodiscard]] bool names_time_limit(std::string_view error_text);

class PrintingService {
 public:
  virtual ~PrintingService() = default;
  virtual std::expected<std::vector<PrintQueue>, std::string> queues() = 0;
  virtual std::expected<std::vector<PrintJob>, std::string> jobs() = 0;
  virtual std::expected<std::vector<DiscoveredPrinter>, std::string> discover_driverless() = 0;
  virtual std::expected<std::vector<Scanner>, std::string> scanners() = 0;
  virtual std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name) = 0;
  virtual std::expected<void, std::string> set_default(std::string_view queue) = 0;
  virtual std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) = 0;
  virtual std::expected<void, std::string> remove_queue(std::string_view queue) = 0;
  virtual std::expected<void, std::string> cancel_job(std::string_view id) = 0;
  virtual std::expected<void, std::string> retry_job(std::string_view id) = 0;
};

// The simulated device's "printing" section.
// The simulated device's "printing" section: "queues", "jobs", the printers a discovery finds
// ("found") and the "scanners". A discovery makes the found printers the ones `add_driverless`
// accepts.
class SimulatedPrinting final : public PrintingService {
 public:
  explicit SimulatedPrinting(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<std::vector<PrintQueue>, std::string> queues() override;
  std::expected<std::vector<PrintJob>, std::string> jobs() override;
  std::expected<std::vector<DiscoveredPrinter>, std::string> discover_driverless() override;
  std::expected<std::vector<Scanner>, std::string> scanners() override;
  std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name) override;
  std::expected<void, std::string> set_default(std::string_view queue) override;
  std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) override;
  std::expected<void, std::string> remove_queue(std::string_view queue) override;
  std::expected<void, std::string> cancel_job(std::string_view id) override;
  std::expected<void, std::string> retry_job(std::string_view id) override;

 private:
  std::optional<sim_device::Device> m_device;
  std::mutex m_mutex;
  std::vector<DiscoveredPrinter> m_last_discovery;
};

std::shared_ptr<PrintingService> backend();
void install(std::shared_ptr<PrintingService> backend);

std::expected<std::vector<PrintQueue>, std::string> queues();
std::expected<std::vector<PrintJob>, std::string> jobs();
std::expected<std::vector<DiscoveredPrinter>, std::string> discover_driverless();
std::expected<std::vector<Scanner>, std::string> scanners();
std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name);
std::expected<void, std::string> set_default(std::string_view queue);
std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled);
std::expected<void, std::string> remove_queue(std::string_view queue);
std::expected<void, std::string> cancel_job(std::string_view id);
std::expected<void, std::string> retry_job(std::string_view id);

// ---- outside text made into data ----

// The queue name for an advertised printer name: ASCII letters, digits, "-" and "." kept, every
// run of other bytes one "_", no leading "-" or "_", at most 127 bytes; "Printer" when nothing is
// left.
[[nodiscard]] std::string queue_name_for(std::string_view advertised);
// True for a device URI with the ipp, ipps or dnssd scheme and no control characters or spaces.
[[nodiscard]] bool is_driverless_uri(std::string_view identifier);
// A job id as the service writes it: "<queue>-<number>" or a bare number; gives the number.
[[nodiscard]] std::optional<std::uint32_t> parse_job_number(std::string_view id);
// The printers in `ippfind` output, one "<uri><TAB><name><TAB><model>" line each (the layout
// `ippfind_argv` asks for); lines with another scheme or too few fields are skipped, duplicates
// kept once.
[[nodiscard]] std::vector<DiscoveredPrinter> parse_ippfind(std::string_view output);
// The scanners in `scanimage -L` output ("device `<name>' is a <vendor> <model> <type>").
[[nodiscard]] std::vector<Scanner> parse_scanimage_list(std::string_view output);

// The argv that makes ippfind print that layout, searching for `seconds`.
[[nodiscard]] std::vector<std::string> ippfind_argv(int seconds);
// Runs ippfind with a time limit; its failure (no mDNS responder: exit 2 and "Unable to use
// Bonjour") comes back as the text it wrote.
std::expected<std::vector<DiscoveredPrinter>, std::string> discover_with_ippfind();
// Runs `scanimage -L` with a time limit. No scanimage installed gives no scanners; one that fails
// or reaches its limit gives its failure ("scanimage timed out after 15 seconds"), never an empty
// list that would read as "no scanners".
std::expected<std::vector<Scanner>, std::string> scanners_from_scanimage();

}  // namespace os_actions::printing
