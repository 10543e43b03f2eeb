#pragma once
// Printing: print queues and the jobs in them.
#include <cstdint>
#include <expected>
#include <memory>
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

  // A paused queue is the stopped one: it keeps jobs but prints none.
  [[nodiscard]] bool is_stopped() const { return state == QueueState::paused; }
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
};

inline constexpr std::string_view kUnknownQueue = "printer queue not found";
inline constexpr std::string_view kUnknownJob = "print job not found";

class PrintingService {
 public:
  virtual ~PrintingService() = default;
  virtual std::expected<std::vector<PrintQueue>, std::string> queues() = 0;
  virtual std::expected<std::vector<PrintJob>, std::string> jobs() = 0;
  virtual std::expected<void, std::string> set_default(std::string_view queue) = 0;
  virtual std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) = 0;
  virtual std::expected<void, std::string> remove(std::string_view queue) = 0;
  virtual std::expected<void, std::string> cancel_job(std::string_view id) = 0;
};

// The simulated device's "printing" section.
class SimulatedPrinting final : public PrintingService {
 public:
  explicit SimulatedPrinting(std::optional<sim_device::Device> device = std::nullopt);
  std::expected<std::vector<PrintQueue>, std::string> queues() override;
  std::expected<std::vector<PrintJob>, std::string> jobs() override;
  std::expected<void, std::string> set_default(std::string_view queue) override;
  std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) override;
  std::expected<void, std::string> remove(std::string_view queue) override;
  std::expected<void, std::string> cancel_job(std::string_view id) override;

 private:
  std::optional<sim_device::Device> m_device;
};

std::shared_ptr<PrintingService> backend();
void install(std::shared_ptr<PrintingService> backend);

std::expected<std::vector<PrintQueue>, std::string> queues();
std::expected<std::vector<PrintJob>, std::string> jobs();
std::expected<void, std::string> set_default(std::string_view queue);
std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled);
std::expected<void, std::string> remove(std::string_view queue);
std::expected<void, std::string> cancel_job(std::string_view id);

}  // namespace os_actions::printing
