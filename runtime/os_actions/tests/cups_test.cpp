// The CUPS backend against a private print scheduler on loopback, and against a driverless
// printer that announces itself over mDNS inside a private network namespace, where the backend
// finds it with ippfind and the scheduler reaches it by its ".local" name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "harness/daemon.hpp"
#include "harness/driverless_printer.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/cups_printing.hpp"

namespace cups_test {

namespace fs = std::filesystem;
namespace printing = os_actions::printing;

std::optional<printing::PrintQueue> listed(printing::CupsPrinting& service, const std::string& name) {
  auto queues = service.queues();
  EXPECT_TRUE(queues) << queues.error();
  if (!queues) return std::nullopt;
  for (auto& q : *queues) {
    if (q.name == name) return q;
  }
  return std::nullopt;
}

std::expected<std::vector<printing::Scanner>, std::string> no_scanners() { return std::vector<printing::Scanner>{}; }

class CupsScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_ROOT("to start a private print scheduler");
    char tmpl[] = "/tmp/zorv-cups-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::chmod(dir.c_str(), 0755);
    auto started = harness::PrivateScheduler::start(dir);
    ZORV_REQUIRE_PEER(started, started.error());
    scheduler = std::move(*started);
    cupsSetServer(scheduler->server().c_str());
  }

  void TearDown() override {
    scheduler.reset();
    cupsSetServer(nullptr);
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  fs::path dir;
  std::unique_ptr<harness::PrivateScheduler> scheduler;
};

// The whole path a person takes: the printer is found by the search, added by what the search
// returned, and its queue is ready, accepting jobs and reads its device's details. The scheduler
// builds the queue from the printer's own answers, so an added queue shows the device answered.
TEST(CupsDriverless, FindsTheAnnouncedPrinterAddsItAndChangesItsQueue) {
  ZORV_REQUIRE_ROOT("to make a private network namespace");
  const auto tools = harness::driverless_printer_tools();
  ZORV_REQUIRE_PEER(tools, tools.error());
  const auto run = harness::run_in_private_namespace(harness::driverless_printer_namespace(), [] {
    auto printer = harness::DriverlessPrinter::start("Office Printer 2");
    if (!printer) throw harness::PeerMissing{printer.error()};
    cupsSetServer((*printer)->scheduler().server().c_str());
    printing::CupsPrinting service(&printing::discover_with_ippfind, &no_scanners);

    EXPECT_EQ(service.add_driverless("ipp://localhost:1/ipp/print", "Other").error(), printing::kUnknownPrinter)
        << "a printer the search did not return is refused";
    auto found = service.discover_driverless();
    ASSERT_TRUE(found) << found.error();
    const auto announced = std::find_if(found->begin(), found->end(),
                                        [](const printing::DiscoveredPrinter& p) { return p.name == "Office Printer 2"; });
    ASSERT_NE(announced, found->end()) << "ippfind did not find the announced printer";
    EXPECT_NE(announced->identifier.find(":" + std::to_string((*printer)->printer_port()) + "/"), std::string::npos)
        << announced->identifier;

    auto added = service.add_driverless(announced->identifier, announced->name);
    ASSERT_TRUE(added) << added.error();
    auto queue = listed(service, "Office_Printer_2");
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->accepting_jobs);
    EXPECT_EQ(queue->state, printing::QueueState::ready);
    EXPECT_TRUE(queue->live_details);
    // The scheduler answers the add before it has finished preparing the queue from the
    // printer's answers, and a pause sent in that window is undone moments later. A person pauses
    // a queue they have seen listed; the test waits for the queue to stay ready as long.
    ASSERT_TRUE(harness::wait_until(
        [&, steady = 0]() mutable {
          const auto q = listed(service, "Office_Printer_2");
          steady = q && q->state == printing::QueueState::ready && q->accepting_jobs ? steady + 1 : 0;
          return steady >= 30;
        },
        std::chrono::seconds(10)));

    ASSERT_TRUE(service.set_default("Office_Printer_2"));
    EXPECT_TRUE(listed(service, "Office_Printer_2")->is_default);
    ASSERT_TRUE(service.set_enabled("Office_Printer_2", false));
    EXPECT_EQ(listed(service, "Office_Printer_2")->state, printing::QueueState::paused);
    ASSERT_TRUE(service.set_enabled("Office_Printer_2", true));
    EXPECT_EQ(listed(service, "Office_Printer_2")->state, printing::QueueState::ready);

    ASSERT_TRUE(service.remove_queue("Office_Printer_2"));
    EXPECT_FALSE(listed(service, "Office_Printer_2"));
    EXPECT_FALSE(service.set_default("Office_Printer_2"));
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

bool print_library_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcups.so") != std::string::npos) return true;
  }
  return false;
}

// The probe at start: a running scheduler answers; where none runs at the configured address,
// the answer comes without loading the print library (and the TLS stack it brings) at all.
TEST_F(CupsScheduler, TheProbeFindsARunningScheduler) {
  EXPECT_TRUE(printing::CupsPrinting::scheduler_answers(std::chrono::milliseconds(500)));
}

TEST(CupsProbe, WithNoSchedulerTheProbeLoadsNoPrintLibrary) {
  // The discard port, which nothing on the test machine listens on. Each test runs in a process
  // of its own, so the variable ends with it.
  ASSERT_EQ(::setenv("CUPS_SERVER", "127.0.0.1:9", 1), 0);
  ASSERT_FALSE(print_library_loaded());
  EXPECT_FALSE(printing::CupsPrinting::scheduler_answers(std::chrono::milliseconds(500)));
  EXPECT_FALSE(print_library_loaded());
}

// A found printer whose queue name is taken, in any ASCII case, is refused with the simulated
// device's text, and the existing queue keeps its device.
TEST_F(CupsScheduler, AFoundPrinterIsNotAddedOverAQueueOfTheSameName) {
  const auto added = scheduler->tool("lpadmin", {"-p", "Lab", "-E", "-v", "file:///dev/null"});
  ASSERT_TRUE(added) << added.error();
  struct Case {
    std::string advertised;
    std::string queue;
  };
  const Case cases[] = {{"Lab", "Lab"}, {"lab", "lab"}, {"LAB", "LAB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advertised);
    const printing::DiscoveredPrinter found{"ipp://127.0.0.1:9/ipp/print", c.advertised, std::nullopt};
    printing::CupsPrinting service(
        [found] { return std::expected<std::vector<printing::DiscoveredPrinter>, std::string>({found}); }, &no_scanners);
    ASSERT_TRUE(service.discover_driverless());
    EXPECT_EQ(service.add_driverless(found.identifier, found.name).error(), printing::queue_taken_text(c.queue));
    const auto uri = scheduler->tool("lpstat", {"-v", "Lab"});
    ASSERT_TRUE(uri) << uri.error();
    EXPECT_NE(uri->find("///dev/null"), std::string::npos) << *uri;
  }
}

TEST_F(CupsScheduler, ListsAHeldJobThenCancelsAndRestartsIt) {
  const auto added = scheduler->tool("lpadmin", {"-p", "Office_Test", "-E", "-v", "file:///dev/null"});
  ASSERT_TRUE(added) << added.error();
  std::ofstream(dir / "page.txt") << "hello\n";
  const auto queued =
      scheduler->tool("lp", {"-d", "Office_Test", "-o", "raw", "-H", "hold", "-t", "Hello page", (dir / "page.txt").string()});
  ASSERT_TRUE(queued) << queued.error();

  printing::CupsPrinting service({}, {});
  auto jobs = service.jobs();
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  const auto job = jobs->at(0);
  EXPECT_EQ(job.queue, "Office_Test");
  EXPECT_EQ(job.state, printing::JobState::held);
  EXPECT_TRUE(job.id.starts_with("Office_Test-")) << job.id;
  // The scheduler shows a job's name and owner only to its owner: the listing asks as the person.
  EXPECT_EQ(job.leading, "Hello page");
  EXPECT_EQ(job.trailing, cupsUser());

  ASSERT_TRUE(service.cancel_job(job.id));
  EXPECT_TRUE(service.jobs()->empty());
  auto restarted = service.retry_job(job.id);
  EXPECT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(service.cancel_job("Office_Test-x").error(), printing::kBadJobId);
}

// A frozen scheduler: the queues end in one time limit, not one per exchange they make, with an
// error that says the service hangs, so a caller asks it for nothing more.
TEST_F(CupsScheduler, AFrozenSchedulerEndsTheQueuesInOneTimeLimit) {
  constexpr auto kLimit = std::chrono::milliseconds(1500);
  printing::CupsPrinting service({}, {}, kLimit);
  scheduler->signal(SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  const auto queues = service.queues();
  const auto took = std::chrono::steady_clock::now() - started;
  scheduler->signal(SIGCONT);
  ASSERT_FALSE(queues);
  EXPECT_TRUE(printing::names_time_limit(queues.error())) << queues.error();
  EXPECT_LT(took, 2 * kLimit);
  EXPECT_FALSE(printing::names_time_limit("Forbidden"));
  // Once the scheduler answers again, so does the backend.
  EXPECT_TRUE(service.queues());
}

// A scheduler that asks who is pausing a queue: the change ends failed with the scheduler's text
// within its time limit, and nothing is written to the terminal the program was started from (a
// password prompt there would hold the change, and every later one, unseen). So for root and for
// a desktop user outside the scheduler's system group (nobody, here), whom the scheduler
// challenges alike.
TEST(CupsAuthentication, ARefusedChangeEndsFailedWithoutPromptingOnTheTerminal) {
  ZORV_REQUIRE_ROOT("to start a private print scheduler");
  char tmpl[] = "/tmp/zorv-cups-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  ::chmod(dir.c_str(), 0755);
  auto started = harness::PrivateScheduler::start(
      dir, "  <Limit Pause-Printer Resume-Printer>\n    AuthType Basic\n    Require user @SYSTEM\n"
           "    Order deny,allow\n  </Limit>\n");
  ZORV_REQUIRE_PEER(started, started.error());
  auto scheduler = std::move(*started);
  const auto added = scheduler->tool("lpadmin", {"-p", "Office_Test", "-E", "-v", "file:///dev/null"});
  ASSERT_TRUE(added) << added.error();

  struct Case {
    std::string_view who;
    uid_t uid;
  };
  for (const Case& c : {Case{"root", 0}, Case{"nobody, outside the system group", 65534}}) {
    SCOPED_TRACE(c.who);
    // The change runs in a child whose controlling terminal is a pseudo-terminal the test reads.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const std::string server = scheduler->server();
    const auto begun = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(result[0]);
      ::setsid();
      const int slave = ::open(terminal.c_str(), O_RDWR);
      if (slave < 0) ::_exit(2);
      for (int fd : {0, 1, 2}) ::dup2(slave, fd);
      // The pseudo-terminal stays the controlling terminal of the user the change runs as.
      if (c.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(c.uid, c.uid, c.uid) != 0 ||
                         ::setresuid(c.uid, c.uid, c.uid) != 0)) {
        ::_exit(3);
      }
      cupsSetServer(server.c_str());
      printing::CupsPrinting service({}, &no_scanners, std::chrono::seconds(5));
      const auto paused = service.set_enabled("Office_Test", false);
      std::string said = paused ? std::string("succeeded") : "failed: " + paused.error();
      // The service takes the next request: the refusal left nothing waiting.
      said += service.queues() ? "\nthen listed" : "\nthen not listed";
      (void)!::write(result[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(result[1]);
    std::string written;
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(15)) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const auto n = ::read(master, buf, sizeof buf);
        if (n > 0) written.append(buf, static_cast<std::size_t>(n));
      }
      if (::waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(result[0]);
    ::close(master);
    EXPECT_TRUE(ended) << "the change still waited after 15 s; the terminal shows: " << written;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(written, "") << "written to the terminal";
    EXPECT_TRUE(said.starts_with("failed: ") && said.size() > 8) << said;
    EXPECT_TRUE(said.ends_with("\nthen listed")) << said;
    const auto state = scheduler->tool("lpstat", {"-p", "Office_Test"});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->find("disabled"), std::string::npos) << *state;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not become " << c.who;
  }
  scheduler.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace cups_test
