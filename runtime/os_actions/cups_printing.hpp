#pragma once
// The print service of a CUPS scheduler, spoken to over IPP through libcups. The scheduler is the
// one CUPS_SERVER (or the client configuration) names. Discovery runs ippfind and scanners come
// from scanimage, each through a replaceable function.
#include <chrono>
#include <functional>

#include "os_actions/printing.hpp"

namespace os_actions::printing {

class CupsPrinting final : public PrintingService {
 public:
  using Browser = std::function<std::expected<std::vector<DiscoveredPrinter>, std::string>()>;
  using ScannerLister = std::function<std::expected<std::vector<Scanner>, std::string>()>;

  // ippfind and scanimage by default; a time limit for each IPP exchange.
  explicit CupsPrinting(Browser browser = &discover_with_ippfind, ScannerLister scanners = &scanners_from_scanimage,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True when a scheduler answers at the configured address within `timeout`.
  [[nodiscard]] static bool scheduler_answers(std::chrono::milliseconds timeout);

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
  Browser m_browser;
  ScannerLister m_scanners;
  std::chrono::milliseconds m_timeout;
  std::mutex m_mutex;
  std::vector<DiscoveredPrinter> m_last_discovery;
};

}  // namespace os_actions::printing
