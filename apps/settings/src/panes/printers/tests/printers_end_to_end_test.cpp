// Printer requests inside the real root widget: another program's request travels the catalogue,
// the executor, the root's device-local runner and the Printers pane to a print service held in
// memory, while the list the pane shows and the one the runner checked differ. Every request
// ends with its own text, and the runner takes the next one.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os_actions/printing.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/printers/printer_listing.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/text.hpp"

namespace printers_end_to_end_test {

namespace fs = std::filesystem;
namespace printing = os_actions::printing;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;
using Window = settings_app::testing::RootWindow;

bool on_thread(std::string_view name) {
  char buf[16] = {};
  (void)pthread_getname_np(pthread_self(), buf, sizeof buf);
  return name.substr(0, 15) == buf;
}

// A print service in memory whose changes take effect in its lists. The pane's status readings
// and its changes can each be held at a gate the test opens.
class HeldService final : public printing::PrintingService {
 public:
  std::expected<std::vector<printing::PrintQueue>, std::string> queues() override {
    std::unique_lock lock(m);
    // A status reading is one of the pane's own: not the program's listing, nor the lists a change
    // reads right after it on its worker (each worker is a thread of its own).
    if (!changed_on_this_thread && !on_thread("zorv-printer-list")) wait_at(lock, hold_status);
    return queue_list;
  }
  std::expected<std::vector<printing::PrintJob>, std::string> jobs() override {
    std::lock_guard lock(m);
    return job_list;
  }
  std::expected<std::vector<printing::DiscoveredPrinter>, std::string> discover_driverless() override {
    std::lock_guard lock(m);
    return found;
  }
  std::expected<std::vector<printing::Scanner>, std::string> scanners() override {
    return std::vector<printing::Scanner>{};
  }
  // An added printer is a new queue under the name it was offered with.
  std::expected<void, std::string> add_driverless(std::string_view identifier, std::string_view name) override {
    return change("add", identifier, [&](auto& self) {
      self.queue_list.push_back(printing::PrintQueue{.name = std::string(name), .accepting_jobs = true});
    });
  }
  std::expected<void, std::string> set_default(std::string_view queue) override {
    return change("default", queue, [&](auto& self) {
      for (auto& q : self.queue_list) q.is_default = q.name == queue;
    });
  }
  std::expected<void, std::string> set_enabled(std::string_view queue, bool enabled) override {
    return change(enabled ? "resume" : "pause", queue, [&](auto& self) {
      for (auto& q : self.queue_list) {
        if (q.name == queue) q.state = enabled ? printing::QueueState::ready : printing::QueueState::paused;
      }
    });
  }
  std::expected<void, std::string> remove_queue(std::string_view queue) override {
    return change("remove", queue, [&](auto& self) { std::erase_if(self.queue_list, [&](auto& q) { return q.name == queue; }); });
  }
  std::expected<void, std::string> cancel_job(std::string_view id) override {
    return change("cancel", id, [&](auto& self) { std::erase_if(self.job_list, [&](auto& j) { return j.id == id; }); });
  }
  std::expected<void, std::string> retry_job(std::string_view id) override {
    return change("retry", id, [](auto&) {});
  }

  // Sets or opens a gate; the count of readings or changes waiting at it.
  void hold(bool HeldService::*gate, bool held) {
    std::lock_guard lock(m);
    this->*gate = held;
    opened.notify_all();
  }
  // Lets the status reading that has waited longest at the shut gate go on; the others wait.
  void let_first_status_through() {
    std::lock_guard lock(m);
    if (!status_tickets.empty()) status_through = *status_tickets.begin() + 1;
    opened.notify_all();
  }
  // How many status readings have come to the gate, shut or open.
  int status_arrivals() {
    std::lock_guard lock(m);
    return next_status_ticket;
  }
  int waiting_at_status() {
    std::lock_guard lock(m);
    return status_waiting;
  }
  int waiting_at_change() {
    std::lock_guard lock(m);
    return change_waiting;
  }
  template <class F>
  void edit(F f) {
    std::lock_guard lock(m);
    f(*this);
  }
  std::vector<std::string> taken_calls() {
    std::lock_guard lock(m);
    return std::exchange(calls, {});
  }

  std::mutex m;
  std::condition_variable opened;
  bool hold_status = false;
  bool hold_changes = false;
  int status_waiting = 0;
  int change_waiting = 0;
  std::vector<printing::PrintQueue> queue_list;
  std::vector<printing::PrintJob> job_list;
  std::vector<printing::DiscoveredPrinter> found;
  std::vector<std::string> calls;
  // The change `what` ("add", "pause", …) is answered with this error and not made.
  std::map<std::string, std::string> refusals;

 private:
  void wait_at(std::unique_lock<std::mutex>& lock, const bool& gate) {
    const bool status = &gate == &hold_status;
    int& count = status ? status_waiting : change_waiting;
    const int ticket = status ? next_status_ticket++ : 0;
    if (status) status_tickets.insert(ticket);
    ++count;
    opened.wait(lock, [&] { return !gate || (status && ticket < status_through); });
    --count;
    if (status) status_tickets.erase(ticket);
  }
  template <class Apply>
  std::expected<void, std::string> change(std::string_view what, std::string_view target, Apply apply) {
    changed_on_this_thread = true;
    std::unique_lock lock(m);
    wait_at(lock, hold_changes);
    calls.push_back(std::string(what) + " " + std::string(target));
    if (const auto refused = refusals.find(std::string(what)); refused != refusals.end()) {
      return std::unexpected(refused->second);
    }
    apply(*this);
    return {};
  }

  static thread_local bool changed_on_this_thread;
  int next_status_ticket = 0;
  int status_through = 0;
  std::set<int> status_tickets;
};

thread_local bool HeldService::changed_on_this_thread = false;

printing::PrintQueue queue(std::string name, printing::QueueState state = printing::QueueState::ready) {
  return printing::PrintQueue{.name = std::move(name), .accepting_jobs = true, .state = state};
}

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

class PrintersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    service->queue_list = {queue("Office"), queue("Lab")};
    service->job_list = {printing::PrintJob{.id = "Office-7", .queue = "Office", .state = printing::JobState::printing}};
    printing::install(service);
  }
  void TearDown() override {
    service->hold(&HeldService::hold_status, false);
    service->hold(&HeldService::hold_changes, false);
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    printing::install(nullptr);
  }

  std::shared_ptr<HeldService> service = std::make_shared<HeldService>();
  settings_app::testing::TempHome m_home{"printers-e2e"};
  fs::path m_dir = m_home.dir();
};

// What the runner last read is what the catalogue offers and the checks judge on.
void read_listing() { ASSERT_TRUE(settings_app::printer_listing::process_cache().settle(5s)); }

// What the line kept with that id says now; empty when it says nothing or is not drawn.
std::string line_of(Window& window, std::string_view id) {
  auto* line = dynamic_cast<w::Text*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  return line != nullptr ? line->text() : std::string();
}

// The label of the button with that control id; empty when there is none.
std::string label_of(Window& window, std::string_view id) {
  auto* button = dynamic_cast<w::Button*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  return button != nullptr ? button->label() : std::string();
}

// An outside request and the outcome it ends with.
std::optional<w::OperationOutcome> ask(Window& window, std::string resource, std::string action) {
  const auto answer = window.invoke_from_outside(std::move(resource), std::move(action));
  if (!answer || !std::holds_alternative<w::Started>(*answer)) {
    ADD_FAILURE() << "not started: " << window.refusal().value_or("(the root did not start it)");
    return std::nullopt;
  }
  return window.outcome();
}

TEST_F(PrintersEndToEnd, ARequestWhoseItemChangesUnderItEndsWithItsTextAndTheNextOneRuns) {
  struct Case {
    std::string_view name;
    // Brings the request's item out of step with the lists and sends the request; its outcome.
    std::function<std::optional<w::OperationOutcome>(Window&, HeldService&)> provoke;
    w::OperationOutcome::Kind kind;
    std::string message;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a job that vanishes in the pass its request arrives in",
       [](Window& window, HeldService& s) -> std::optional<w::OperationOutcome> {
         s.hold(&HeldService::hold_status, true);
         // The pane's next periodic reading waits at the gate.
         if (!window.until([&] { return s.waiting_at_status() > 0; })) return std::nullopt;
         const auto answer = window.invoke_from_outside("settings.print-job:Office-7", "cancel");
         if (!answer || !std::holds_alternative<w::Started>(*answer)) return std::nullopt;
         s.edit([](HeldService& self) { self.job_list.clear(); });
         s.hold(&HeldService::hold_status, false);
         // The reading, without the job, is sent before the window's next pass takes the request.
         if (!eventually([&] { return s.waiting_at_status() == 0; })) return std::nullopt;
         std::this_thread::sleep_for(50ms);
         return window.outcome();
       },
       w::OperationOutcome::Kind::failed, "print job is no longer available", {}},
      {"a queue removed while a change runs",
       [](Window& window, HeldService& s) -> std::optional<w::OperationOutcome> {
         s.hold(&HeldService::hold_changes, true);
         if (!window.click("settings.printers.remove.lab") || !window.click("settings.printers.confirm_remove.lab")) {
           ADD_FAILURE() << "no removal buttons";
           return std::nullopt;
         }
         if (!eventually([&] { return s.waiting_at_change() > 0; })) return std::nullopt;
         const auto answer = window.invoke_from_outside("settings.printer:Lab", "set-default");
         if (!answer || !std::holds_alternative<w::Started>(*answer)) return std::nullopt;
         window.pass();
         s.hold(&HeldService::hold_changes, false);
         return window.outcome();
       },
       w::OperationOutcome::Kind::failed, "printer queue is no longer available", {"remove Lab"}},
      {"a resume against a pane that still lists the queue ready",
       [](Window& window, HeldService& s) -> std::optional<w::OperationOutcome> {
         // Another program paused the queue; the runner read it, the pane's reading waits.
         s.hold(&HeldService::hold_status, true);
         if (!window.until([&] { return s.waiting_at_status() > 0; })) return std::nullopt;
         s.edit([](HeldService& self) { self.queue_list[0].state = printing::QueueState::paused; });
         read_listing();
         auto out = ask(window, "settings.printer:Office", "enable");
         s.hold(&HeldService::hold_status, false);
         return out;
       },
       w::OperationOutcome::Kind::succeeded, "Printer operation completed.", {"resume Office"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->edit([](HeldService& s) {
      s.queue_list = {queue("Office"), queue("Lab")};
      s.job_list = {printing::PrintJob{.id = "Office-7", .queue = "Office", .state = printing::JobState::printing}};
      s.calls.clear();
    });
    read_listing();
    {
      Window window;
      window.app().select_pane(settings_app::Pane::Printers);
      ASSERT_TRUE(window.until([&] { return window.shows("Office-7"); }));

      const auto out = c.provoke(window, *service);
      ASSERT_TRUE(out.has_value()) << "the request did not end";
      EXPECT_EQ(out->kind, c.kind) << out->message;
      EXPECT_EQ(out->message, c.message);
      EXPECT_EQ(service->taken_calls(), c.calls);

      // The runner takes the next request, and it runs.
      read_listing();
      const auto next = ask(window, "settings.printer:Office", "set-default");
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->kind, w::OperationOutcome::Kind::succeeded) << next->message;
      EXPECT_EQ(service->taken_calls(), std::vector<std::string>{"default Office"});
    }
    // The pane is gone with its window, and its readings have ended.
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

// Every control of the pane, as a person uses it in the window: the calls the print service took
// and its lists read afterwards, and what the next frame shows.
TEST_F(PrintersEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  using panes::printers::job_control_id;
  using panes::printers::queue_control_id;
  namespace control = panes::printers::control;
  service->edit([](HeldService& s) {
    s.job_list.push_back(printing::PrintJob{.id = "Lab-9", .queue = "Lab", .state = printing::JobState::stopped});
    s.found = {printing::DiscoveredPrinter{.identifier = "ipp-basement", .name = "Basement", .model = "LaserJet M404"}};
  });
  const auto office = [&] {
    std::lock_guard lock(service->m);
    return service->queue_list.front();
  };
  const auto called = [&](std::string call) {
    return [&, call] {
      std::lock_guard lock(service->m);
      return std::ranges::find(service->calls, call) != service->calls.end();
    };
  };
  Window window;
  window.app().select_pane(settings_app::Pane::Printers);
  ASSERT_TRUE(window.until([&] { return window.shows("Office-7"); }));

  // Buttons that stay where they are.
  const std::string pause = queue_control_id(control::kEnabled, "office");
  const std::string retry = job_control_id(control::kRetry, "lab_9");
  const ControlRow rows[] = {
      {pause, Input::click, {}, {}, [&] { return office().state == printing::QueueState::paused; }, ""},
      {pause, Input::click, {}, {}, [&] { return office().state == printing::QueueState::ready; }, ""},
      {retry, Input::click, {}, {}, called("retry Lab-9"), ""},
      {control::kDiscover, Input::click, {}, {}, [&] { return window.shows("LaserJet M404"); }, ""},
  };
  for (const auto& row : rows) settings_app::testing::drive(window, row);
  auto* resumed = zorv_ui::testing::find_by_control_id(window.root(), pause);
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->accessibility()->label, "Pause") << "the resumed queue is drawn paused";

  // Buttons that give way to another once they acted: what the service holds afterwards, and
  // the control that shows next (none when the row is gone).
  struct Press {
    std::string control;
    std::function<bool()> stored;
    std::string next;
    std::string gone;
  };
  const Press presses[] = {
      {queue_control_id(control::kDefault, "office"), [&] { return office().is_default; },
       queue_control_id(control::kDefault, "lab"), queue_control_id(control::kDefault, "office")},
      {queue_control_id(control::kRemove, "lab"), [&] { return window.shows("Lab") && !called("remove Lab")(); },
       panes::printers::confirm_remove_control_id("lab"), queue_control_id(control::kRemove, "lab")},
      {panes::printers::confirm_remove_control_id("lab"), called("remove Lab"), {},
       queue_control_id(control::kEnabled, "lab")},
      {job_control_id(control::kCancel, "office_7"), called("cancel Office-7"), {},
       job_control_id(control::kCancel, "office_7")},
      {panes::printers::add_control_id("ipp_basement"), called("add ipp-basement"),
       queue_control_id(control::kEnabled, "basement"), {}},
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.control);
    ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), press.control); }))
        << "not offered";
    ASSERT_TRUE(window.click(press.control));
    EXPECT_TRUE(window.until(press.stored)) << "the service never followed";
    if (!press.next.empty()) {
      EXPECT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), press.next); }))
          << "does not offer " << press.next;
    }
    if (!press.gone.empty()) {
      EXPECT_TRUE(window.until([&] { return !zorv_ui::testing::find_by_control_id(window.root(), press.gone); }))
          << "still offers " << press.gone;
    }
  }

  // Refresh shows what another program changed meanwhile.
  service->edit([](HeldService& s) { s.queue_list.push_back(queue("Annex")); });
  const ControlRow refresh[] = {
      {control::kRefresh, Input::click, {}, {}, [&] { return window.shows("Annex"); }, ""},
  };
  for (const auto& row : refresh) settings_app::testing::drive(window, row);
}

// A click whose change fails says why in the row of what it acted on, and says it until the
// person's next press or a Refresh: neither the reading that follows the change nor a periodic
// reading that began before the change ended (and is dropped as stale) takes it away.
TEST_F(PrintersEndToEnd, AFailedClickStaysInItsRowThroughTheReadingsAfterIt) {
  const std::string limit = "print service at 127.0.0.1:631 did not answer within 10 seconds";
  struct Click {
    std::string_view name;
    std::string refused;  // the change the service refuses
    std::string error;
    bool found;           // the control is a found printer's: a search comes first
    std::string control;
    std::string line_id;  // the line kept in the row
    std::string line;
  };
  const Click clicks[] = {
      {"a refused add", "add", "a printer named Basement already exists", true, "settings.printers.add.ipp_basement",
       "settings.printers.outcome.found.ipp_basement", "Could not add: a printer named Basement already exists"},
      {"a change past its time limit", "pause", limit, false, "settings.printers.enabled.office",
       "settings.printers.outcome.queue.office", "Could not pause: " + limit + "; the change may still be applied"},
  };
  for (const Click& click : clicks) {
    for (const bool stale : {false, true}) {
      SCOPED_TRACE(std::string(click.name) + (stale ? ", a stale periodic reading" : ", the reading after it"));
      service->edit([&](HeldService& s) {
        s.queue_list = {queue("Office"), queue("Lab")};
        s.found = {printing::DiscoveredPrinter{.identifier = "ipp-basement", .name = "Basement"}};
        s.refusals = {{click.refused, click.error}};
      });
      read_listing();
      {
        Window window;
        window.app().select_pane(settings_app::Pane::Printers);
        ASSERT_TRUE(window.until([&] { return window.shows("Office-7"); }));
        if (click.found) {
          ASSERT_TRUE(window.click(panes::printers::control::kDiscover));
          ASSERT_TRUE(window.until([&] { return window.shows("Basement"); }));
        }
        if (stale) {
          // The next periodic reading begins, and waits.
          service->hold(&HeldService::hold_status, true);
          ASSERT_TRUE(window.until([&] { return service->waiting_at_status() > 0; }));
        }
        ASSERT_TRUE(window.click(click.control));
        ASSERT_TRUE(window.until([&] { return line_of(window, click.line_id) == click.line; }))
            << "the row says: " << line_of(window, click.line_id);
        // What every reading from now on finds.
        service->edit([](HeldService& s) { s.queue_list.push_back(queue("Annex")); });
        if (stale) {
          // The periodic reading goes on, and is drawn over nothing; the reading that follows the
          // change starts once it has ended, and waits in turn.
          const int arrived = service->status_arrivals();
          service->let_first_status_through();
          ASSERT_TRUE(window.until([&] {
            return service->status_arrivals() > arrived && service->waiting_at_status() > 0;
          }));
          window.pass();
          EXPECT_FALSE(window.shows("Annex")) << "a reading begun before the change ended was drawn";
          EXPECT_EQ(line_of(window, click.line_id), click.line) << "the stale reading changed the row";
          service->let_first_status_through();
        }
        EXPECT_TRUE(window.until([&] { return window.shows("Annex"); })) << "no reading came after the change";
        EXPECT_EQ(line_of(window, click.line_id), click.line) << "the reading after the change took the line away";
        service->hold(&HeldService::hold_status, false);

        // The next press is the person's answer: the line has been seen.
        ASSERT_TRUE(window.click(panes::printers::control::kRefresh));
        EXPECT_TRUE(window.until([&] { return line_of(window, click.line_id).empty(); }))
            << "the row still says: " << line_of(window, click.line_id);
      }
      ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    }
  }
}

// A pause the service did not answer in time may still be carried out: once a reading draws the
// row "Paused" after all, the line saying it could not pause goes with no press.
TEST_F(PrintersEndToEnd, ACouldNotPauseGoesOnceTheRowIsReadPaused) {
  const std::string limit = "print service at 127.0.0.1:631 did not answer within 10 seconds";
  const std::string line_id = "settings.printers.outcome.queue.office";
  const std::string control = "settings.printers.enabled.office";
  service->edit([&](HeldService& s) { s.refusals = {{"pause", limit}}; });
  read_listing();
  Window window;
  window.app().select_pane(settings_app::Pane::Printers);
  ASSERT_TRUE(window.until([&] { return window.shows("Office-7"); }));
  ASSERT_EQ(label_of(window, control), "Pause");
  service->hold(&HeldService::hold_changes, true);
  ASSERT_TRUE(window.click(control));
  ASSERT_TRUE(window.until([&] { return service->waiting_at_change() > 0; }));
  // The service pauses the queue after all, and answers too late.
  service->edit([](HeldService& s) { s.queue_list = {queue("Office", printing::QueueState::paused), queue("Lab")}; });
  service->hold(&HeldService::hold_changes, false);
  EXPECT_TRUE(window.until([&] { return label_of(window, control) == "Resume"; })) << "the row never read paused";
  EXPECT_TRUE(window.until([&] { return line_of(window, line_id).empty(); }))
      << "the row is read paused and still says: " << line_of(window, line_id);
}

// Nothing a person points at moves while a change is held, nor when its outcome is drawn: its
// "Checking…" and its failure take a line its row keeps, and the header buttons keep their width
// whatever they say.
TEST_F(PrintersEndToEnd, NoControlMovesWhileAChangeIsHeldOrWhenItEnds) {
  const std::string limit = "print service at 127.0.0.1:631 did not answer within 10 seconds";
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> refusals;
    std::string control;
    std::string line_id;
    std::string outcome;  // what the row's line says once the change has ended
  };
  const Case cases[] = {
      {"a pause past its time limit", {{"pause", limit}}, "settings.printers.enabled.office",
       "settings.printers.outcome.queue.office", "Could not pause: " + limit + "; the change may still be applied"},
      {"a retry that goes through", {}, "settings.printers.job.retry.lab_9", "settings.printers.outcome.job.lab_9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->edit([&](HeldService& s) {
      s.queue_list = {queue("Office"), queue("Lab")};
      s.job_list = {printing::PrintJob{.id = "Office-7", .queue = "Office", .state = printing::JobState::printing},
                    printing::PrintJob{.id = "Lab-9", .queue = "Lab", .state = printing::JobState::stopped}};
      s.refusals = c.refusals;
    });
    read_listing();
    {
      Window window;
      window.app().select_pane(settings_app::Pane::Printers);
      ASSERT_TRUE(window.until([&] { return window.shows("Lab-9") && label_of(window, "settings.printers.refresh") == "Refresh"; }));
      const auto before = window.control_rects();

      service->hold(&HeldService::hold_changes, true);
      ASSERT_TRUE(window.click(c.control));
      ASSERT_TRUE(window.until([&] { return service->waiting_at_change() > 0; }));
      ASSERT_TRUE(window.until([&] { return line_of(window, c.line_id) == "Checking\u2026"; }));
      EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{}) << "while the change runs";

      service->hold(&HeldService::hold_changes, false);
      ASSERT_TRUE(window.until([&] { return line_of(window, c.line_id) == c.outcome; }))
          << "the row says: " << line_of(window, c.line_id);
      EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{}) << "when the outcome came";
      // The reading that follows the change, drawn.
      ASSERT_TRUE(window.until([&] { return label_of(window, "settings.printers.refresh") == "Refresh"; }));
      EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{}) << "after the reading";
    }
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

// A pause clicked in the window runs on when the person opens another pane, and so does a press
// made before the person moved on, which waits its turn. The Printers pane opened again meanwhile
// draws the row as asked and checking, and a press on it waits too rather than starting a second
// change; once the changes ended, the pane reads the lists again by itself and draws the paused
// row with its line, or why it could not pause, with no input.
TEST_F(PrintersEndToEnd, APauseLeftForAnotherPaneIsReadAgainWithItsLineOnceItEnds) {
  struct Case {
    std::string_view name;
    std::string refused;  // why the service refuses the pause; empty: it pauses
    std::string label;    // Office's button once the changes ended
    std::string line;     // Office's row once the changes ended
  };
  const Case cases[] = {
      {"it pauses", "", "Resume", ""},
      {"it refuses", "not allowed", "Pause", "Could not pause: not allowed"},
  };
  const std::string control = "settings.printers.enabled.office";
  const std::string line_id = "settings.printers.outcome.queue.office";
  const auto printers_shown = [](Window& window) {
    return zorv_ui::testing::find_first<panes::printers::PrintersPane>(window.root()) != nullptr;
  };
  const auto calls = [&] {
    std::lock_guard lock(service->m);
    return service->calls;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->edit([](HeldService& s) {
      s.queue_list = {queue("Office"), queue("Lab")};
      s.job_list = {printing::PrintJob{.id = "Office-7", .queue = "Office", .state = printing::JobState::printing}};
      s.refusals.clear();
      s.calls.clear();
    });
    read_listing();
    {
      Window window;
      window.app().select_pane(settings_app::Pane::Printers);
      ASSERT_TRUE(window.until([&] { return window.shows("Office-7"); }));
      ASSERT_EQ(label_of(window, control), "Pause");
      // An earlier change, ended: what it came to is no word on the one that runs next.
      ASSERT_TRUE(window.click("settings.printers.enabled.lab"));
      ASSERT_TRUE(window.until([&] { return label_of(window, "settings.printers.enabled.lab") == "Resume"; }));
      service->edit([&](HeldService& s) {
        if (!c.refused.empty()) s.refusals = {{"pause", c.refused}};
      });
      service->hold(&HeldService::hold_changes, true);
      ASSERT_TRUE(window.click(control));
      ASSERT_TRUE(window.until([&] { return service->waiting_at_change() == 1; }));
      // Lab resumed while the pause runs: it waits its turn.
      ASSERT_TRUE(window.click("settings.printers.enabled.lab"));
      window.pass();

      ASSERT_TRUE(window.click("Bluetooth"));
      ASSERT_TRUE(window.until([&] { return !printers_shown(window); }));
      ASSERT_TRUE(window.click("Printers"));
      ASSERT_TRUE(window.until([&] { return printers_shown(window) && window.shows("Office-7"); }));
      EXPECT_EQ(line_of(window, line_id), "Checking\u2026");
      EXPECT_EQ(label_of(window, control), "Resume") << "the row is not drawn as asked";
      // A press on the new pane waits for the change that runs.
      ASSERT_TRUE(window.click("settings.printers.job.cancel.office_7"));
      for (int i = 0; i < 20; ++i) window.pass();
      EXPECT_EQ(service->waiting_at_change(), 1) << "a second change started beside the running one";

      service->hold(&HeldService::hold_changes, false);
      EXPECT_TRUE(window.until([&] { return !window.shows("Office-7"); })) << "the press made meanwhile never ran";
      EXPECT_TRUE(window.until([&] {
        return label_of(window, control) == c.label && line_of(window, line_id) == c.line &&
               label_of(window, "settings.printers.enabled.lab") == "Pause";
      })) << "Office's row says " << label_of(window, control) << " / " << line_of(window, line_id);
      EXPECT_EQ(calls(), (std::vector<std::string>{"pause Lab", "pause Office", "resume Lab", "cancel Office-7"}));
    }
    ASSERT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

}  // namespace printers_end_to_end_test
