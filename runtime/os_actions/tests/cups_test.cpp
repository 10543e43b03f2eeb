// The CUPS backend against a private scheduler and a driverless printer, both started here on
// loopback and stopped by their process ids.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/bounded_command.hpp"
#include "os_actions/cups_printing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace printing = os_actions::printing;
using namespace std::chrono_literals;

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

pid_t start(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

bounded_command::Output run(const std::string& program, const std::vector<std::string>& args) {
  auto out = bounded_command::run(program, args, std::nullopt, 1 << 20, 20s);
  EXPECT_TRUE(out) << program << ": " << (out ? "" : out.error().text());
  return out ? *out : bounded_command::Output{};
}

class CupsScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/sbin/ippeveprinter")) {
      GTEST_SKIP() << "needs root and the cups-daemon and cups-ipp-utils packages";
    }
    char tmpl[] = "/tmp/zorv-cups-XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    for (auto sub : {"spool", "spool/tmp", "cache", "state", "state/certs", "log", "ppd", "ssl", "eve"}) {
      fs::create_directories(dir / sub);
    }
    port = free_port();
    std::ofstream(dir / "cupsd.conf") << "Listen 127.0.0.1:" << port << "\n"
                                      << "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                      << "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                                      << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                      << "</Policy>\n";
    std::ofstream(dir / "cups-files.conf") << "ServerRoot " << dir.string() << "\n"
                                           << "RequestRoot " << (dir / "spool").string() << "\n"
                                           << "TempDir " << (dir / "spool/tmp").string() << "\n"
                                           << "CacheDir " << (dir / "cache").string() << "\n"
                                           << "StateDir " << (dir / "state").string() << "\n"
                                           << "AccessLog " << (dir / "log/access_log").string() << "\n"
                                           << "ErrorLog " << (dir / "log/error_log").string() << "\n"
                                           << "PageLog " << (dir / "log/page_log").string() << "\n"
                                           << "FileDevice Yes\nSystemGroup root\n";
    server = "127.0.0.1:" + std::to_string(port);
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(server.c_str());
    cupsd = start({"/usr/sbin/cupsd", "-f", "-c", (dir / "cupsd.conf").string(), "-s",
                   (dir / "cups-files.conf").string()},
                  dir / "log/cupsd.out");
    ASSERT_GT(cupsd, 0);
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      auto out = bounded_command::run("/usr/bin/lpstat", {"-r"}, std::nullopt, 4096, 5s);
      ready = out && out->stdout_bytes.find("scheduler is running") != std::string::npos &&
              out->stdout_bytes.find("not") == std::string::npos;
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << "the private scheduler did not come up";
    eve_port = free_port();
    eve = start({"/usr/sbin/ippeveprinter", "-n", "localhost", "-p", std::to_string(eve_port), "-r", "off", "-d",
                 (dir / "eve").string(), "Office Printer 2"},
                dir / "log/eve.out");
    ASSERT_GT(eve, 0);
    // ippeveprinter needs an mDNS responder and ends without one; the scheduler still creates an
    // IPP Everywhere queue for its URI, so the queue operations are checked either way.
    for (int i = 0; i < 30 && !port_answers(eve_port); ++i) std::this_thread::sleep_for(100ms);
    eve_running = port_answers(eve_port);
  }

  void TearDown() override {
    stop(eve);
    stop(cupsd);
    unsetenv("CUPS_SERVER");
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  std::optional<printing::PrintQueue> listed(printing::CupsPrinting& service, const std::string& name) {
    auto queues = service.queues();
    EXPECT_TRUE(queues) << queues.error();
    if (!queues) return std::nullopt;
    for (auto& q : *queues) {
      if (q.name == name) return q;
    }
    return std::nullopt;
  }

  fs::path dir;
  int port = 0;
  int eve_port = 0;
  std::string server;
  pid_t cupsd = -1;
  pid_t eve = -1;
  bool eve_running = false;
};

TEST_F(CupsScheduler, AddsTheDriverlessPrinterAndChangesItsQueue) {
  const std::string uri = "ipp://localhost:" + std::to_string(eve_port) + "/ipp/print";
  printing::CupsPrinting service(
      [&]() -> std::expected<std::vector<printing::DiscoveredPrinter>, std::string> {
        return std::vector<printing::DiscoveredPrinter>{{uri, "Office Printer/2", "ippeveprinter"}};
      },
      [] { return std::vector<printing::Scanner>{}; });
  auto found = service.discover_driverless();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(service.add_driverless("ipp://localhost:1/ipp/print", "Other").error(), printing::kUnknownPrinter);
  auto added = service.add_driverless(uri, "Office Printer/2");
  ASSERT_TRUE(added) << added.error();

  if (!eve_running) std::fprintf(stderr, "note: the driverless printer is not answering (no mDNS responder)\n");
  auto queue = listed(service, "Office_Printer_2");
  ASSERT_TRUE(queue);
  EXPECT_TRUE(queue->accepting_jobs);
  EXPECT_NE(queue->state, printing::QueueState::paused);
  EXPECT_TRUE(queue->live_details);

  ASSERT_TRUE(service.set_default("Office_Printer_2"));
  EXPECT_TRUE(listed(service, "Office_Printer_2")->is_default);
  ASSERT_TRUE(service.set_enabled("Office_Printer_2", false));
  EXPECT_EQ(listed(service, "Office_Printer_2")->state, printing::QueueState::paused);
  ASSERT_TRUE(service.set_enabled("Office_Printer_2", true));
  EXPECT_NE(listed(service, "Office_Printer_2")->state, printing::QueueState::paused);

  ASSERT_TRUE(service.remove_queue("Office_Printer_2"));
  EXPECT_FALSE(listed(service, "Office_Printer_2"));
  EXPECT_FALSE(service.set_default("Office_Printer_2"));
}

TEST_F(CupsScheduler, ListsAHeldJobThenCancelsAndRestartsIt) {
  const auto added = run("/usr/sbin/lpadmin", {"-p", "Office_Test", "-E", "-v", "file:///dev/null"});
  ASSERT_TRUE(added.status.success()) << added.stderr_bytes;
  std::ofstream(dir / "page.txt") << "hello\n";
  const auto queued = run("/usr/bin/lp", {"-d", "Office_Test", "-o", "raw", "-H", "hold", (dir / "page.txt").string()});
  ASSERT_TRUE(queued.status.success()) << queued.stderr_bytes;

  printing::CupsPrinting service({}, {});
  auto jobs = service.jobs();
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  const auto job = jobs->at(0);
  EXPECT_EQ(job.queue, "Office_Test");
  EXPECT_EQ(job.state, printing::JobState::held);
  EXPECT_TRUE(job.id.starts_with("Office_Test-")) << job.id;

  ASSERT_TRUE(service.cancel_job(job.id));
  EXPECT_TRUE(service.jobs()->empty());
  auto restarted = service.retry_job(job.id);
  EXPECT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(service.cancel_job("Office_Test-x").error(), printing::kBadJobId);
}

}  // namespace
