#pragma once
// A private print scheduler on loopback for one test: the shared harness's scheduler (its own
// folder with spool, cache, state and logs, a free port, stopped by its process id) in a folder
// of the test's own. Needs root and the cups-daemon package; `started()` says whether it came up
// and `why_not_started()` why not, for the guard:
//
//   PrivateCupsd cupsd;
//   ZORV_REQUIRE_PEER(cupsd.started(), cupsd.why_not_started());
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness/driverless_printer.hpp"
#include "harness/peer_guard.hpp"
#include "process.hpp"

namespace e2e {

class PrivateCupsd {
 public:
  // `limits` goes into the scheduler's default policy (see PrivateScheduler::start), for a test
  // that needs some operations refused.
  explicit PrivateCupsd(std::string_view limits = {}) {
    if (!harness::is_root()) {
      m_why = "needs root to start a private print scheduler";
      return;
    }
    char tmpl[] = "/tmp/zorv-e2e-cups-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      m_why = "no temporary folder";
      return;
    }
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);
    auto started = harness::PrivateScheduler::start(m_dir, limits);
    if (!started) {
      m_why = started.error();
      return;
    }
    m_scheduler = std::move(*started);
  }
  ~PrivateCupsd() {
    m_scheduler.reset();
    if (!m_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_dir, ec);
    }
  }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  [[nodiscard]] bool started() const { return m_scheduler != nullptr; }
  [[nodiscard]] const std::string& why_not_started() const { return m_why; }
  [[nodiscard]] std::string server() const { return m_scheduler ? m_scheduler->server() : std::string(); }
  [[nodiscard]] Env env() const { return {{"CUPS_SERVER", server()}}; }
  void signal(int sig) const {
    if (m_scheduler) m_scheduler->signal(sig);
  }
  // Adds a queue of each name, printing to /dev/null, enabled and accepting jobs.
  void add_queues(std::initializer_list<std::string_view> names) const {
    for (const auto name : names) (void)tool({"lpadmin", "-p", std::string(name), "-E", "-v", "file:///dev/null"});
  }
  // Runs one of the CUPS tools against this scheduler; what it wrote, or why it failed.
  [[nodiscard]] std::string tool(const std::vector<std::string>& argv) const {
    if (!m_scheduler) return {};
    auto out = m_scheduler->tool(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
    return out ? *out : out.error();
  }

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<harness::PrivateScheduler> m_scheduler;
  std::string m_why;
};

// What has the program print through the scheduler at `server`, with the machine's services named
// in `machine`, and find no scanners: SANE reads its configuration from an empty folder in `home`.
inline Env on_scheduler(const std::filesystem::path& home, Env machine, const std::string& server) {
  const auto no_scanners = home / "no-scanners";
  std::filesystem::create_directories(no_scanners);
  std::ofstream(no_scanners / "dll.conf") << "";
  machine.insert(machine.end(), {{"CUPS_SERVER", server}, {"SANE_CONFIG_DIR", no_scanners.string()}});
  return machine;
}

}  // namespace e2e
