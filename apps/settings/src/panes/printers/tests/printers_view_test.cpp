/*
 * Tests the printers pane from its text-building functions up to a rendered picture. The pane
 * tests fill a Rig's backend, load a pane from it, hand the pane to a harness and then sync
 * repeatedly until its background reading ends, after which widgets are looked up by control id or
 * by text. Where a test needs to see the pane in the middle of its work, it switches the rig to
 * SpawnMode::hold, so that the work waits instead of racing the checks. One test swaps the fake
 * backend for the platform one over a simulated device.
 */
#include <gtest/gtest.h>

#include "panes/printers/tests/printers_fakes.hpp"
#include <cstdlib>
#include <filesystem>

#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"

namespace printers_test {
namespace printers_view_test {

namespace t = zorv_ui::testing;
using panes::printers::PrintersPane;

// A loaded pane and the harness that owns it. The raw pointer lets tests press controls and ask
// about progress, and it is valid only as long as the harness lives.
struct Shown {
  PrintersPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  explicit Shown(Rig& rig) {
    auto owned = rig.load();
    // Taken before the move below, after which owned no longer holds the pane.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned));
  }
  // Syncs before laying out, so the layout is made from the tree as the sync left it.
  void refresh() {
    harness->sync();
    harness->layout();
  }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  // Gives nullopt both when no widget has the id and when the widget is not a Button. Comparing
  // with nullopt therefore proves that no such button is drawn, and comparing with a text checks
  // presence and wording at once.
  std::optional<std::string> label(std::string_view control_id) {
    auto* w = t::find_by_control_id(harness->root(), control_id);
    auto* button = dynamic_cast<zorv_ui::widget::Button*>(w);
    if (!button) return std::nullopt;
    return button->label();
  }
};

TEST(PrintersView, QueueStatusAndSupplyLines) {
  struct Case {
    printing::PrintQueue queue;
    std::string status;
    std::string supplies;
  };
  // The two leading flags are is_default and then accepting, and the last one is live_details; the
  // name is the same for every case because neither line shows it.
  auto q = [](bool is_default, bool accepting, std::optional<std::string> message, std::vector<std::string> texts,
              std::optional<std::vector<printing::Supply>> supplies, bool live) {
    return printing::PrintQueue{.name = "Office", .state_texts = std::move(texts), .supplies = std::move(supplies),
                                .live_details = live, .message = std::move(message), .is_default = is_default,
                                .accepting_jobs = accepting};
  };
  // Supplies have three distinct forms: nullopt means the printer reported nothing, an empty
  // vector means it reported having none, and an entry with a nullopt level is still named.
  // Without live details the supplies line says just that. In the status, a message or readable
  // state text follows "Default" or "Configured", and the last case shows terminal escapes and the
  // trailing line break being stripped, leaving "Ready".
  const Case cases[] = {
      {q(true, true, {}, {}, {}, true), "Default \u00b7 accepting jobs", "Supply levels not reported by this printer"},
      {q(true, false, {}, {}, {}, false), "Not accepting new jobs", "Live IPP details unavailable"},
      {q(false, true, {}, {}, std::vector<printing::Supply>{}, true), "Accepting jobs", "Supplies: none installed"},
      {q(false, false, "Paper jam", {"media-jam"}, {}, true), "Configured \u00b7 Paper jam",
       "Supply levels not reported by this printer"},
      {q(true, true, {}, {"toner-low"}, std::vector<printing::Supply>{{"Black", 40}, {"Cyan", std::nullopt}}, true),
       "Default \u00b7 Toner low", "Supplies: Black 40% \u00b7 Cyan \u2014 level not reported"},
      // A keyword nobody can read is passed over for the next; with none left the plain state shows.
      {q(false, true, {}, {"com.vendor-state", "media-empty-error"}, {}, true), "Configured \u00b7 Out of paper",
       "Supply levels not reported by this printer"},
      {q(true, true, {}, {"com.vendor-state"}, {}, true), "Default \u00b7 accepting jobs",
       "Supply levels not reported by this printer"},
      {q(false, true, "\x1b[1mReady\x1b[0m\r\n", {}, {}, true), "Configured \u00b7 Ready",
       "Supply levels not reported by this printer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panes::printers::queue_status_line(c.queue), c.status);
    EXPECT_EQ(panes::printers::supplies_line(c.queue), c.supplies);
  }
}

TEST(PrintersView, JobLines) {
  struct Case {
    printing::PrintJob job;
    std::string state_line;
  };
  // Only state, progress and state texts vary here; the id, names and size are fixed, and the size
  // check further down reuses them.
  auto j = [](std::optional<printing::JobState> state, std::optional<std::uint32_t> done,
              std::optional<std::uint32_t> total, std::vector<std::string> texts = {}) {
    return printing::PrintJob{.id = "Office-1", .leading = "report.pdf", .trailing = "alice",
                              .state_texts = std::move(texts), .completed_impressions = done,
                              .total_impressions = total, .size_bytes = 482304, .state = state};
  };
  // The percentage comes from the two counts: 3 of 10 gives 30% and 3 of 12 gives 25%. A total of
  // 0 leaves nothing to divide by, so only the completed count is shown, and a missing completed
  // count means no progress even when the total is known. Of several readable state texts only the
  // first is used: "job-queued" with "job-incoming" yields just "Queued".
  const Case cases[] = {
      {j(printing::JobState::printing, 3, 10), "Printing \u00b7 3 of 10 impressions \u00b7 30%"},
      {j(printing::JobState::printing, 3, 0), "Printing \u00b7 3 impressions completed"},
      {j(printing::JobState::held, {}, 10, {"job-hold-until-specified"}),
       "Held \u00b7 Page progress not reported \u00b7 Held until released"},
      // A state word that only repeats the label is left out.
      {j(printing::JobState::printing, 3, 12, {"job-printing"}), "Printing \u00b7 3 of 12 impressions \u00b7 25%"},
      {j(printing::JobState::waiting, {}, {}, {"job-queued", "job-incoming"}),
       "Waiting \u00b7 Page progress not reported \u00b7 Queued"},
      {j(printing::JobState::stopped, {}, {}, {"com.vendor-reason"}), "Stopped \u00b7 Page progress not reported"},
      {j(std::nullopt, {}, {}), "State not reported \u00b7 Page progress not reported"},
  };
  for (const auto& c : cases) EXPECT_EQ(panes::printers::job_state_line(c.job), c.state_line);
  struct SizeCase {
    std::string leading, trailing, line;
  };
  // An empty leading or trailing part disappears together with its separator. The size uses
  // decimal units: 482304 bytes / 1000 is 482.304, shown as 482.3 kB.
  for (const auto& c : {SizeCase{"report.pdf", "alice", "report.pdf \u00b7 482.3 kB \u00b7 alice"},
                        SizeCase{"report.pdf", "", "report.pdf \u00b7 482.3 kB"},
                        SizeCase{"", "alice", "482.3 kB \u00b7 alice"}, SizeCase{"", "", "482.3 kB"}}) {
    auto sized = cases[0].job;
    sized.leading = c.leading;
    sized.trailing = c.trailing;
    EXPECT_EQ(panes::printers::job_size_line(sized), c.line);
  }
}

// The rows of the pane over the simulated device's printing service, whose queue reports only
// IPP's "none" and whose job has no trailing text: no row reads like a placeholder.
TEST(PrintersView, RowsOverTheSimulatedDeviceShowNoPlaceholders) {
  // Declared before the device, whose file lies in this directory, so the directory is destroyed
  // after the device.
  sim_device::testing::TempDir dir;
  sim_device::Device device = sim_device::testing::seeded(dir.path() / "device.json");
  printing::install(std::make_shared<printing::SimulatedPrinting>(device));
  Rig rig;
  auto services = rig.services();
  // Replaced before the pane is loaded, so its very first reading already goes to the installed
  // service and not to the rig's fake.
  services.backend = std::make_shared<const panes::printers::PlatformBackend>();
  auto owned = rig.load(services);
  auto* pane = owned.get();
  t::Harness harness(std::move(owned));
  // Sleeps for about two seconds at most (1000 rounds of 2 ms), so a stuck reading ends in a
  // failed expectation and not in a hang. The check for empty queues keeps the loop from stopping
  // at a moment when the pane is idle but has nothing to show yet.
  for (int i = 0; i < 1000 && (pane->refreshing() || pane->queues().empty()); ++i) {
    harness.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  harness.sync();
  harness.layout();
  std::vector<std::string> rows;
  for (const auto& text : t::texts(harness.root())) {
    // Matches only the start of a row, so one with a placeholder added at its end is still
    // collected and then fails the exact comparison.
    if (text.starts_with("Default") || text.starts_with("quarterly-report.pdf")) rows.push_back(text);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Default \u00b7 accepting jobs", "quarterly-report.pdf \u00b7 482.3 kB"}));
  // The installation is not tied to this scope, while the service was built on the local device,
  // so it is taken out before later tests run.
  printing::install(nullptr);
}

// The first view, while the pane's first reading runs: lists the program read before are drawn,
// and lists nobody read yet are drawn as being read, never as empty.
TEST(PrintersView, FirstViewShowsTheListsReadBeforeOrThatTheyAreBeingRead) {
  struct Case {
    const char* name;
    // A nullopt means no reading has been made yet, whereas an empty Listing means a reading found
    // nothing; only the latter may draw the "No ..." texts.
    std::optional<settings_app::printer_listing::Listing> cached;
    std::vector<std::string> shown, not_shown;
  };
  // The cached listings carry queues and jobs but no scanners, so the scanner card is still unread
  // in all three cases and must not claim that none were found.
  const Case cases[] = {
      {"nothing read yet",
       std::nullopt,
       {"Checking\u2026"},
       {"No configured printers.", "No active print jobs.", "No SANE-compatible scanners found."}},
      {"read before",
       settings_app::printer_listing::Listing{{queue("Lab")}, {job("Lab-3")}},
       {"Lab", "Lab-3 \u2192 Office"},
       {"No configured printers.", "No active print jobs.", "No SANE-compatible scanners found."}},
      {"read empty before",
       settings_app::printer_listing::Listing{},
       {"No configured printers.", "No active print jobs."},
       {"No SANE-compatible scanners found."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Keeps the first reading pending for the whole case, so the "Refreshing" label can be checked
    // without depending on timing.
    rig.mode = SpawnMode::hold;
    auto services = rig.services();
    // Has to be set before load. Capturing c by reference is enough, since the cases array
    // outlives the pane made in this loop body.
    services.cached = [&] { return c.cached; };
    auto owned = rig.load(services);
    auto* pane = owned.get();
    t::Harness harness(std::move(owned));
    harness.sync();
    harness.layout();
    // Does the same as Shown::label, which cannot be used here because Shown loads its pane with
    // the rig's default services.
    const auto label = [&](std::string_view id) {
      auto* button = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(harness.root(), id));
      return button ? std::optional(button->label()) : std::nullopt;
    };
    EXPECT_EQ(label("settings.printers.refresh"), "Refreshing\u2026");
    for (const auto& text : c.shown) EXPECT_TRUE(t::contains_text(harness.root(), text)) << text;
    for (const auto& text : c.not_shown) EXPECT_FALSE(t::contains_text(harness.root(), text)) << text;
    // Found printers are searched for only when asked: before that the card says what it offers.
    EXPECT_TRUE(t::contains_text(harness.root(), "legacy drivers are never downloaded silently"));
    // The search is held as well, so its "Searching" state stays on screen for the checks below.
    pane->press_control("settings.printers.discover");
    harness.sync();
    harness.layout();
    EXPECT_EQ(label("settings.printers.discover"), "Searching\u2026");
    EXPECT_TRUE(t::contains_text(harness.root(), "Looking for AirPrint/Mopria-compatible IPP printers\u2026"));
    // Drops the pending work without running it, as the case needs none of its results.
    rig.held.clear();
  }
}

TEST(PrintersView, RowsOfferTheButtonsTheirStateAllows) {
  Rig rig;
  auto def = queue("Office");
  def.is_default = true;
  rig.backend->queue_list = std::vector{def, queue("Lab", printing::QueueState::paused)};
  // One job for each combination of buttons checked below, including one whose state was not
  // reported.
  rig.backend->job_list = std::vector{job("Office-1", printing::JobState::stopped), job("Office-2", printing::JobState::failed),
                                      job("Office-3", printing::JobState::completed), job("Office-4", std::nullopt)};
  rig.backend->scanner_list = std::vector{printing::Scanner{"HP flatbed scanner", "escl:https://10.0.0.9"}};
  rig.backend->found = std::vector{printing::DiscoveredPrinter{"ipp://lab.local/ipp/print", "Lab 2", std::nullopt}};
  Shown shown(rig);
  shown.pane->press_control("settings.printers.discover");
  // The first press only asks for confirmation: Lab's button is later found under confirm_remove,
  // while Office keeps its "Remove…". The confirmation has to last through the refreshes that
  // follow.
  shown.pane->press_control("settings.printers.remove.lab");
  // Waits for the search too, since the found printer's row and its "Add" button are checked
  // below.
  for (int i = 0; i < 1000 && (shown.pane->refreshing() || shown.pane->discovering() || shown.pane->queues().empty());
       ++i) {
    shown.refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  shown.refresh();
  shown.refresh();
  EXPECT_EQ(shown.label("settings.printers.refresh"), "Refresh");
  EXPECT_EQ(shown.label("settings.printers.default.office"), std::nullopt);  // already the default
  EXPECT_EQ(shown.label("settings.printers.enabled.office"), "Pause");
  EXPECT_EQ(shown.label("settings.printers.remove.office"), "Remove\u2026");
  EXPECT_EQ(shown.label("settings.printers.default.lab"), "Make default");
  EXPECT_EQ(shown.label("settings.printers.enabled.lab"), "Resume");
  EXPECT_EQ(shown.label("settings.printers.confirm_remove.lab"), "Remove printer");
  EXPECT_TRUE(shown.shows("Paused"));
  struct JobButtons {
    const char* key;
    bool cancel, retry;
  };
  // The key is the job id in lower case with "-" turned into "_", so Office-1 becomes office_1. A
  // stopped job can be cancelled or retried, a failed one only retried and a completed one
  // neither; a job of unknown state can still be cancelled but is not offered a retry.
  for (const auto& b : {JobButtons{"office_1", true, true}, JobButtons{"office_2", false, true},
                        JobButtons{"office_3", false, false}, JobButtons{"office_4", true, false}}) {
    EXPECT_EQ(shown.label(std::string("settings.printers.job.cancel.") + b.key).has_value(), b.cancel) << b.key;
    EXPECT_EQ(shown.label(std::string("settings.printers.job.retry.") + b.key).has_value(), b.retry) << b.key;
  }
  EXPECT_TRUE(shown.shows("Office-1 \u2192 Office"));
  EXPECT_TRUE(shown.shows("State not reported"));
  EXPECT_TRUE(shown.shows("Lab 2"));
  EXPECT_TRUE(shown.shows("Driverless IPP"));
  // The control id is made from the printer's address with ":", "/" and "." each turned into "_",
  // which is why "://" becomes three underscores.
  EXPECT_EQ(shown.label("settings.printers.add.ipp___lab_local_ipp_print"), "Add");
  EXPECT_TRUE(shown.shows("HP flatbed scanner"));
  EXPECT_FALSE(shown.shows("could not be read"));
}

// The pane with every card filled renders; with ZORV_RENDER_DIR set the picture is kept there
// for a look by eye.
TEST(PrintersView, RendersEveryCardFilled) {
  Rig rig;
  // The data is chosen to fill the rows with varied content: a known and an unknown supply level,
  // a paused queue with a message, and a job a quarter done at 3 of 12.
  auto office = queue("Office_LaserJet", printing::QueueState::printing);
  office.is_default = true;
  office.live_details = true;
  office.supplies = std::vector<printing::Supply>{{"Black Toner", 64}, {"Cyan", std::nullopt}};
  auto lab = queue("Lab", printing::QueueState::paused);
  lab.message = "Paused by alice";
  rig.backend->queue_list = std::vector{office, lab};
  auto running = job("Office_LaserJet-42");
  running.queue = "Office_LaserJet";
  running.leading = "quarterly-report.pdf";
  running.trailing = "alice";
  running.size_bytes = 482304;
  running.completed_impressions = 3;
  running.total_impressions = 12;
  rig.backend->job_list = std::vector{running};
  rig.backend->scanner_list =
      std::vector{printing::Scanner{"HP Color LaserJet MFP M283fdw flatbed scanner", "escl:https://192.168.1.40:443"}};
  rig.backend->found = std::vector{printing::DiscoveredPrinter{"ipps://office-2.local/ipp/print", "Office Printer 2",
                                                               "HP Color LaserJet MFP M283fdw"}};
  Shown shown(rig);
  shown.pane->press_control("settings.printers.discover");
  for (int i = 0; i < 1000 && (shown.pane->refreshing() || shown.pane->discovering()); ++i) {
    shown.refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Set only after the first reading has settled, so that the one thing failing is the change
  // pressed below.
  rig.backend->edit([](FakeBackend& b) { b.change_result = std::unexpected(std::string("Lab: printer is offline")); });
  // Holding the work lets a refresh draw the pane while the change is still pending; run_held then
  // completes it, and the refreshes after that bring in the error.
  rig.mode = SpawnMode::hold;
  // Lab is paused, so this control resumes it, and the failure is worded "Could not resume: "
  // followed by the backend's own text.
  shown.pane->press_control("settings.printers.enabled.lab");
  shown.refresh();
  rig.run_held();
  shown.refresh();
  shown.refresh();
  // Fatal checks, so no picture is written unless the error and the found printer are both on it.
  ASSERT_TRUE(shown.shows("Could not resume: Lab: printer is offline"));
  ASSERT_TRUE(shown.shows("Office Printer 2"));
  auto surface = shown.harness->render(zorv_ui::theme::Theme::light());
  ASSERT_TRUE(surface);
  // The rendering above is checked even without the variable; only the writing of the file depends
  // on it.
  if (const char* dir = std::getenv("ZORV_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    const auto path = std::filesystem::path(dir) / "printers-pane.png";
    EXPECT_TRUE(zorv_ui::draw::write_png(surface.get(), path.string()));
  }
}

// A found printer a queue already prints to is drawn "Added" with no button to add it again;
// one no queue uses keeps its "Add".
TEST(PrintersView, AFoundPrinterAQueueUsesIsDrawnAddedWithoutItsButton) {
  Rig rig;
  auto lab = queue("Lab_2");
  // Exactly the address of the first printer found below, while the names differ (Lab_2 and Lab
  // 2). Hall has no queue and shows that the button goes away only for a match.
  lab.device_uri = "ipp://lab.local/ipp/print";
  rig.backend->queue_list = std::vector{lab};
  rig.backend->found = std::vector{printing::DiscoveredPrinter{"ipp://lab.local/ipp/print", "Lab 2", std::nullopt},
                                   printing::DiscoveredPrinter{"ipp://hall.local/ipp/print", "Hall", std::nullopt}};
  Shown shown(rig);
  shown.pane->press_control("settings.printers.discover");
  // Both readings must be finished, because "Added" depends on the queue list as well as on the
  // search result.
  for (int i = 0; i < 1000 && (shown.pane->refreshing() || shown.pane->discovering()); ++i) {
    shown.refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  shown.refresh();
  EXPECT_EQ(shown.label("settings.printers.add.ipp___lab_local_ipp_print"), std::nullopt);
  EXPECT_TRUE(shown.shows("Added"));
  EXPECT_EQ(shown.label("settings.printers.add.ipp___hall_local_ipp_print"), "Add");
}

// A scanner listing that failed is not "no scanners": the scanners listed last stay drawn with
// why they could not be read again.
TEST(PrintersView, AFailedScannerListingIsDrawnAsFailedWithTheLastScanners) {
  struct Case {
    const char* name;
    std::vector<printing::Scanner> before;
  };
  const std::string timed_out = "scanimage timed out after 15 seconds";
  for (const Case& c : {Case{"none listed before", {}},
                        Case{"one listed before", {printing::Scanner{"Flatbed", "escl:https://10.0.0.9"}}}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Filled directly because no pane reads it yet; once the pane is loaded, the change below goes
    // through edit.
    rig.backend->scanner_list = c.before;
    Shown shown(rig);
    // Lets the first reading succeed, so that the failing one has an earlier result to fall back
    // on.
    settle(*shown.pane);
    rig.backend->edit([&](FakeBackend& b) { b.scanner_list = std::unexpected(timed_out); });
    shown.pane->press_control("settings.printers.refresh");
    settle(*shown.pane);
    shown.refresh();
    EXPECT_TRUE(shown.shows("Scanners could not be read: " + timed_out));
    // Matters most for the case with nothing listed before: the remembered list is empty there,
    // yet a failure must not be drawn as an empty result.
    EXPECT_FALSE(shown.shows("No SANE-compatible scanners found."));
    // Expected only where a scanner was listed before, so the same line checks that the old row is
    // kept and that none is made up.
    EXPECT_EQ(shown.shows("Flatbed"), !c.before.empty());
  }
}

}  // namespace printers_view_test
}  // namespace printers_test
