#pragma once
// A driverless printer that the print service can find and add, all on loopback inside a private
// network and mount namespace (see run_in_private_namespace with driverless_printer_namespace()):
// a permissive private system bus, avahi-daemon answering mDNS on loopback only (with
// libnss-mdns the printer's ".local" name then resolves), a private print scheduler (cupsd) of
// the test's own, and ippeveprinter announcing itself through avahi. Started only inside that
// namespace: /run there is an empty tmpfs holding the bus's and avahi's sockets, so neither
// reaches the host's.
//
//   const auto run = harness::run_in_private_namespace(harness::driverless_printer_namespace(), [] {
//     auto printer = harness::DriverlessPrinter::start("Office Printer 2");
//     if (!printer) throw harness::PeerMissing{printer.error()};
//     ...  // CUPS_SERVER names the private scheduler; ippfind finds the printer
//   });
//   ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/daemon.hpp"
#include "harness/private_namespace.hpp"

namespace harness {

// A network namespace of its own and an empty /run.
[[nodiscard]] NamespaceOptions driverless_printer_namespace();

// The tools the printer needs; the guard's reason names the first missing one.
[[nodiscard]] std::expected<void, std::string> driverless_printer_tools();

// A private print scheduler on 127.0.0.1 with its own folder (spool, cache, state, logs). Works in
// or out of a namespace; needs root. The process's CUPS_SERVER names it while it lives.
class PrivateScheduler {
 public:
  // `limits` goes into the default policy ahead of its open "<Limit All>", for a test that needs
  // some operations to ask who is asking.
  static std::expected<std::unique_ptr<PrivateScheduler>, std::string> start(const std::filesystem::path& dir,
                                                                             std::string_view limits = {});
  ~PrivateScheduler();
  PrivateScheduler(const PrivateScheduler&) = delete;
  PrivateScheduler& operator=(const PrivateScheduler&) = delete;

  [[nodiscard]] const std::string& server() const { return m_server; }
  // Sends a signal to the scheduler (SIGSTOP freezes it, SIGCONT thaws it).
  void signal(int sig) const;
  // Runs one of the CUPS client tools (lpadmin, lp, lpstat) against this scheduler.
  [[nodiscard]] std::expected<std::string, std::string> tool(const std::string& name,
                                                             const std::vector<std::string>& args) const;

 private:
  PrivateScheduler() = default;
  std::string m_server;
  std::optional<std::string> m_old_server;
  std::optional<Daemon> m_cupsd;
};

class DriverlessPrinter {
 public:
  static std::expected<std::unique_ptr<DriverlessPrinter>, std::string> start(const std::string& name);
  ~DriverlessPrinter();
  DriverlessPrinter(const DriverlessPrinter&) = delete;
  DriverlessPrinter& operator=(const DriverlessPrinter&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
  [[nodiscard]] std::uint16_t printer_port() const { return m_port; }
  [[nodiscard]] const std::string& printer_name() const { return m_name; }
  [[nodiscard]] PrivateScheduler& scheduler() { return *m_scheduler; }

 private:
  DriverlessPrinter() = default;
  std::expected<void, std::string> boot();

  std::filesystem::path m_dir;
  std::string m_name;
  std::uint16_t m_port = 0;
  std::optional<Daemon> m_bus;
  std::optional<Daemon> m_avahi;
  std::unique_ptr<PrivateScheduler> m_scheduler;
  std::optional<Daemon> m_printer;
};

// A 127.0.0.1 port nothing listens on (just freed).
[[nodiscard]] std::uint16_t free_loopback_port();
[[nodiscard]] bool loopback_port_answers(std::uint16_t port);

}  // namespace harness
