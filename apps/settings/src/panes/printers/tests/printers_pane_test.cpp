#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/printers/tests/printers_fakes.hpp"

namespace printers_test {

void Rig::request(const records::PrinterOperation& operation) {
  local_state::set_status(status, settings_app::OperationStatus::running(actions::printer_operation_key(operation)));
  local_state::set_device_result(intent, operation);
}

namespace printers_pane_test {

using panes::printers::PrintersPane;
using records::PrinterOperation;
using State = settings_app::OperationStatus::State;

settings_app::OperationStatus outcome_of(const Rig& rig) { return local_state::get_status(rig.status); }

TEST(PrinterItemKeys, MapEveryOtherCharacterToOneUnderscoreAndStayUnique) {
  EXPECT_EQ(panes::printers::item_key("HP LaserJet (Office)"), "hp_laserjet__office_");
  EXPECT_EQ(panes::printers::queue_control_id("default", panes::printers::item_key("HP LaserJet (Office)")),
            "settings.printers.default.hp_laserjet__office_");
  EXPECT_EQ(panes::printers::item_key("Caf\xc3\xa9-2"), "caf__2");  // each byte of a non-ASCII character
  EXPECT_EQ(panes::printers::unique_item_keys({"Office-1", "office 1", "Lab", "OFFICE_1"}),
            (std::vector<std::string>{"office_1", "office_1~2", "lab", "office_1~3"}));
  EXPECT_EQ(panes::printers::job_control_id("cancel", "office_1~2"), "settings.printers.job.cancel.office_1~2");
}

// Two queues whose names give one key: a request and a press each act on their own queue.
TEST(PrintersPane, CollidingQueueNamesKeepControlsOfTheirOwn) {
  Rig rig;
  rig.backend->queue_list = std::vector{queue("Office-1"), queue("office 1")};
  auto pane = rig.load();
  settle(*pane);
  rig.request(PrinterOperation{PrinterOperation::SetDefault{"office 1"}});
  settle(*pane);
  EXPECT_EQ(rig.backend->taken_calls(), std::vector<std::string>{"default office 1"});
  EXPECT_EQ(outcome_of(rig).state, State::succeeded);

  pane->press_control(panes::printers::queue_control_id("default", "office_1"));
  settle(*pane);
  EXPECT_EQ(rig.backend->taken_calls(), std::vector<std::string>{"default Office-1"});
}

// A reading replaces each list it read and keeps, beside its failure, each one it could not. A
// Refresh request ends with the queues and jobs: a failed scanner search is the Scanners card's
// to say, never the request's.
TEST(PrintersPane, StatusResultsReplaceOnlyWhatWasReadAndARefreshEndsWithTheQueuesAndJobs) {
  struct Case {
    const char* name;
    bool queues_fail, jobs_fail, scanners_fail;
    State state;
    std::string message;
  };
  const Case cases[] = {
      {"only jobs", false, true, false, State::failed, "Jobs: cups down"},
      {"queues and jobs", true, true, false, State::failed, "Printers: cups down \u00b7 Jobs: cups down"},
      {"all three", true, true, true, State::failed, "Printers: cups down \u00b7 Jobs: cups down"},
      {"only scanners", false, false, true, State::succeeded, "Printer list refreshed."},
      {"none", false, false, false, State::succeeded, "Printer list refreshed."},
  };
  const std::optional<std::string> down = "cups down";
  for (const auto& c : cases) {
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Office")};
    rig.backend->job_list = std::vector{job("Office-1")};
    rig.backend->scanner_list = std::vector{printing::Scanner{"Flatbed", "escl:x"}};
    auto pane = rig.load();
    settle(*pane);
    rig.backend->edit([&](FakeBackend& b) {
      b.queue_list = std::vector{queue("Lab")};
      b.job_list = std::vector{job("Lab-2")};
      b.scanner_list = std::vector<printing::Scanner>{};
      if (c.queues_fail) b.queue_list = std::unexpected(std::string("cups down"));
      if (c.jobs_fail) b.job_list = std::unexpected(std::string("cups down"));
      if (c.scanners_fail) b.scanner_list = std::unexpected(std::string("cups down"));
    });
    rig.request(PrinterOperation{PrinterOperation::Refresh{}});
    settle(*pane);
    EXPECT_EQ(pane->queues().at(0).name, c.queues_fail ? "Office" : "Lab") << c.name;
    EXPECT_EQ(pane->jobs().at(0).id, c.jobs_fail ? "Office-1" : "Lab-2") << c.name;
    EXPECT_EQ(pane->scanners().size(), c.scanners_fail ? 1u : 0u) << c.name;
    EXPECT_EQ(pane->queues_failure(), c.queues_fail ? down : std::nullopt) << c.name;
    EXPECT_EQ(pane->jobs_failure(), c.jobs_fail ? down : std::nullopt) << c.name;
    EXPECT_EQ(pane->scanners_failure(), c.scanners_fail ? down : std::nullopt) << c.name;
    EXPECT_EQ(outcome_of(rig).state, c.state) << c.name;
    EXPECT_EQ(outcome_of(rig).message, c.message) << c.name;
    // The program's catalogue and runner are told only a listing whose queues and jobs were read.
    ASSERT_FALSE(rig.listed.empty()) << c.name;
    const bool whole = !c.queues_fail && !c.jobs_fail;
    EXPECT_EQ(rig.listed.back().first, std::vector<std::string>{whole ? "Lab" : "Office"}) << c.name;
    EXPECT_EQ(rig.listed.back().second, std::vector<std::string>{whole ? "Lab-2" : "Office-1"}) << c.name;
  }
}

// Every printer request ends with exactly one outcome: what the pane did, judged when it was done.
TEST(PrintersPane, EveryPrinterRequestEndsWithOneOutcome) {
  struct Case {
    PrinterOperation operation;
    std::vector<std::string> calls;
    State state;
    std::string message;
  };
  const Case cases[] = {
      {{PrinterOperation::Refresh{}}, {}, State::succeeded, "Printer list refreshed."},
      {{PrinterOperation::Discover{}}, {}, State::succeeded, "Printer discovery finished."},
      {{PrinterOperation::SetDefault{"Lab"}}, {"default Lab"}, State::succeeded, "Printer operation completed."},
      {{PrinterOperation::SetEnabled{"Lab", false}}, {"pause Lab"}, State::succeeded, "Printer operation completed."},
      {{PrinterOperation::SetEnabled{"Paused", true}}, {"resume Paused"}, State::succeeded,
       "Printer operation completed."},
      {{PrinterOperation::Remove{"Lab"}}, {}, State::succeeded, "Confirm the removal of Lab in the Printers pane."},
      {{PrinterOperation::CancelJob{"Lab-7"}}, {"cancel Lab-7"}, State::succeeded, "Printer operation completed."},
      {{PrinterOperation::RetryJob{"Lab-7"}}, {"retry Lab-7"}, State::succeeded, "Printer operation completed."},
      {{PrinterOperation::SetDefault{"Gone"}}, {}, State::failed, "printer queue is no longer available"},
      {{PrinterOperation::SetEnabled{"lab", false}}, {}, State::failed, "printer queue is no longer available"},
      {{PrinterOperation::CancelJob{"Gone-1"}}, {}, State::failed, "print job is no longer available"},
      {{PrinterOperation::RetryJob{"lab-7"}}, {}, State::failed, "print job is no longer available"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Lab"), queue("Paused", printing::QueueState::paused)};
    rig.backend->job_list = std::vector{job("Lab-7")};
    auto pane = rig.load();
    settle(*pane);
    rig.request(c.operation);
    settle(*pane);
    const auto key = actions::printer_operation_key(c.operation);
    EXPECT_EQ(rig.backend->taken_calls(), c.calls) << key;
    EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{c.state, key, c.message})) << key;
    EXPECT_EQ(rig.intent.get().tag(), settings_app::IntentTag::none) << key;
  }
}

TEST(PrintersPane, ARequestActsOnAQueueTheNextListingShows) {
  Rig rig;
  auto pane = rig.load();
  settle(*pane);
  rig.backend->edit([](FakeBackend& b) { b.queue_list = std::vector{queue("New")}; });
  rig.request(PrinterOperation{PrinterOperation::SetDefault{"New"}});
  settle(*pane);
  EXPECT_EQ(rig.backend->taken_calls(), std::vector<std::string>{"default New"});
  EXPECT_EQ(outcome_of(rig).message, "Printer operation completed.");
}

// A request says which way to go; a list older than the runner's check must not turn a resume
// into a pause. A press still toggles from what the pane lists.
TEST(PrintersPane, SetEnabledRequestKeepsItsDirectionAgainstAStaleList) {
  struct Case {
    printing::QueueState listed;
    bool requested;
    std::string call;
  };
  const Case cases[] = {
      {printing::QueueState::ready, true, "resume Office"},
      {printing::QueueState::paused, false, "pause Office"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Office", c.listed)};
    auto pane = rig.load();
    settle(*pane);
    rig.request(PrinterOperation{PrinterOperation::SetEnabled{"Office", c.requested}});
    settle(*pane);
    EXPECT_EQ(rig.backend->taken_calls(), std::vector<std::string>{c.call});
    // The press that follows goes by the (unchanged) listed state.
    pane->press_control(panes::printers::queue_control_id("enabled", "office"));
    settle(*pane);
    EXPECT_EQ(rig.backend->taken_calls(),
              std::vector<std::string>{c.listed == printing::QueueState::paused ? "resume Office" : "pause Office"});
  }
}

TEST(PrintersPane, RemoveRequestWaitsForConfirmationAndThePressReportsInItsRow) {
  Rig rig;
  rig.backend->queue_list = std::vector{queue("Office"), queue("Lab")};
  auto pane = rig.load();
  settle(*pane);
  rig.request(PrinterOperation{PrinterOperation::Remove{"Office"}});
  settle(*pane);
  EXPECT_EQ(pane->pending_removal(), "Office");
  EXPECT_TRUE(rig.backend->taken_calls().empty());
  EXPECT_EQ(outcome_of(rig).state, State::succeeded);

  // "Remove…" on another queue moves the confirmation there.
  pane->press_control(panes::printers::queue_control_id("remove", "lab"));
  settle(*pane);
  EXPECT_EQ(pane->pending_removal(), "Lab");

  local_state::set_status(rig.status, settings_app::OperationStatus::none());
  rig.backend->edit([](FakeBackend& b) { b.change_result = std::unexpected(std::string("not allowed")); });
  rig.mode = SpawnMode::hold;
  pane->press_control(panes::printers::confirm_remove_control_id("lab"));
  sync(*pane);
  rig.run_held();
  sync(*pane);
  EXPECT_EQ(rig.backend->taken_calls(), std::vector<std::string>{"remove Lab"});
  EXPECT_EQ(pane->pending_removal(), std::nullopt);
  EXPECT_EQ(pane->item_failure({panes::printers::Item::Kind::queue, "Lab"}), "Could not remove: not allowed");
  EXPECT_EQ(pane->item_failure({panes::printers::Item::Kind::queue, "Office"}), std::nullopt);
  EXPECT_TRUE(outcome_of(rig).is_none());  // nothing ran, so nothing is published
}

TEST(PrintersPane, PostOperationEndsTheRequestItWasStartedForAndDrawsTheFailureInItsRow) {
  Rig rig;
  rig.mode = SpawnMode::hold;
  auto pane = rig.load();
  const PrinterOperation refresh{PrinterOperation::Refresh{}};
  const std::string key = actions::printer_operation_key(refresh);
  const panes::printers::Change pause{.kind = panes::printers::Change::Kind::set_enabled, .target = "Lab"};
  const panes::printers::Item lab{panes::printers::Item::Kind::queue, "Lab"};
  local_state::set_status(rig.status, settings_app::OperationStatus::running(key));
  pane->post_operation(std::unexpected(std::string("printer is offline")), key, pause);
  EXPECT_EQ(outcome_of(rig).state, State::failed);
  EXPECT_EQ(outcome_of(rig).message, "printer is offline");
  EXPECT_EQ(pane->item_failure(lab), "Could not pause: printer is offline");

  // Another request that runs by then, of this pane or another, is not ended by it; nor by a
  // press's outcome, which the pane shows only.
  for (const std::string& running : {std::string("settings.audio-operation:{}"),
                                    actions::printer_operation_key(PrinterOperation{PrinterOperation::Discover{}})}) {
    local_state::set_status(rig.status, settings_app::OperationStatus::running(running));
    pane->post_operation({}, key);
    pane->post_operation(std::unexpected(std::string("printer is offline")), std::nullopt, pause);
    EXPECT_EQ(outcome_of(rig), settings_app::OperationStatus::running(running));
    EXPECT_EQ(pane->item_failure(lab), "Could not pause: printer is offline");
  }
  // A success of the same item's change clears its row.
  pane->post_operation({}, std::nullopt, pause);
  EXPECT_EQ(pane->item_failure(lab), std::nullopt);
}

// A press and a request each start their own change, one at a time: each change's outcome goes
// to whoever asked for it, whichever ends first.
TEST(PrintersPane, APressAndARequestEachEndWithTheirOwnChange) {
  struct Case {
    std::string_view name;
    bool request_first;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"press first", false, {"default Office", "default Lab"}},
      {"request first", true, {"default Lab", "default Office"}},
  };
  const PrinterOperation request{PrinterOperation::SetDefault{"Lab"}};
  const std::string key = actions::printer_operation_key(request);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Office"), queue("Lab")};
    auto pane = rig.load();
    settle(*pane);
    rig.mode = SpawnMode::hold;
    const auto press = [&] {
      pane->press_control(panes::printers::queue_control_id("default", "office"));
      sync(*pane);
    };
    const auto ask = [&] {
      rig.request(request);
      sync(*pane);
    };
    if (c.request_first) {
      ask();
      press();
    } else {
      press();
      ask();
    }
    ASSERT_TRUE(pane->changing());
    // The first change ends; the second starts (and is held) at the pass after.
    rig.run_held();
    sync(*pane);
    sync(*pane);
    if (c.request_first) {
      EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{State::succeeded, key, "Printer operation completed."}));
    } else {
      EXPECT_EQ(outcome_of(rig), settings_app::OperationStatus::running(key)) << "the press's outcome is not the request's";
    }
    ASSERT_TRUE(pane->changing());
    rig.run_held();
    sync(*pane);
    EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{State::succeeded, key, "Printer operation completed."}));
    EXPECT_EQ(rig.backend->taken_calls(), c.calls);
  }
}

// A change's worker reads the queues and jobs right after the change, and the program's listing
// has them before the outcome is published, so the caller's next request is checked on what the
// change left. A reading that fails leaves the lists, and the outcome stands; a status reading
// begun before the change ended does not bring the old lists back.
TEST(PrintersPane, AChangeHandsOnTheListsItLeftBeforeItsOutcome) {
  struct Case {
    std::string_view name;
    bool reading_fails;
    printing::QueueState listed_after;
  };
  const Case cases[] = {
      {"read", false, printing::QueueState::paused},
      {"unreadable", true, printing::QueueState::ready},
  };
  const PrinterOperation pause{PrinterOperation::SetEnabled{"Office", false}};
  const std::string key = actions::printer_operation_key(pause);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Office")};
    std::vector<std::pair<printing::QueueState, settings_app::OperationStatus>> told;
    auto services = rig.services();
    services.listed = [&](const std::vector<printing::PrintQueue>& queues, const std::vector<printing::PrintJob>&) {
      told.emplace_back(queues.at(0).state, outcome_of(rig));
    };
    auto pane = rig.load(services);
    settle(*pane);
    rig.mode = SpawnMode::hold;
    // A periodic reading starts before the change and ends after it, with the lists from before
    // (the scanners are read again beside them).
    rig.now += panes::printers::kRefreshInterval;
    sync(*pane);
    ASSERT_EQ(rig.held.size(), 2u);
    auto before_change = std::move(rig.held);
    rig.held.clear();
    rig.request(pause);
    sync(*pane);
    ASSERT_TRUE(pane->changing());
    rig.backend->edit([&](FakeBackend& b) {
      b.queue_list = c.reading_fails ? QueuesResult(std::unexpected(std::string("cups down")))
                                     : QueuesResult(std::vector{queue("Office", printing::QueueState::paused)});
    });
    told.clear();
    rig.run_held();  // the change, with its reading
    sync(*pane);
    EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{State::succeeded, key, "Printer operation completed."}));
    if (c.reading_fails) {
      EXPECT_TRUE(told.empty());
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told.front().first, printing::QueueState::paused);
      EXPECT_EQ(told.front().second, settings_app::OperationStatus::running(key)) << "told after the outcome";
    }
    // The reading begun before the change ends now, with what it read then.
    rig.backend->edit([](FakeBackend& b) { b.queue_list = std::vector{queue("Office")}; });
    for (auto& body : before_change) body();
    sync(*pane);
    if (!c.reading_fails) {
      EXPECT_EQ(told.size(), 1u) << "an older reading came back";
    }
    ASSERT_EQ(pane->queues().size(), 1u);
    EXPECT_EQ(pane->queues()[0].state, c.listed_after);
    rig.run_held();
    rig.mode = SpawnMode::run;
    settle(*pane);
  }
}

TEST(PrintersPane, RunsOneStatusWorkerOneScannerSearchAndOneDiscoveryAtATime) {
  Rig rig;
  rig.mode = SpawnMode::hold;
  auto pane = rig.load();
  EXPECT_EQ(rig.spawned.size(), 2u);  // the lists and the scanners
  EXPECT_TRUE(pane->refreshing());
  EXPECT_TRUE(pane->reading_scanners());
  pane->press_control(panes::printers::control::kRefresh);
  pane->press_control(panes::printers::control::kDiscover);
  sync(*pane);
  pane->press_control(panes::printers::control::kDiscover);
  sync(*pane);
  EXPECT_EQ(rig.spawned.size(), 3u);  // and one discovery
  EXPECT_TRUE(pane->discovering());
  rig.run_held();
  sync(*pane);
  EXPECT_FALSE(pane->refreshing());
  EXPECT_FALSE(pane->reading_scanners());
  EXPECT_FALSE(pane->discovering());
}

TEST(PrintersPane, RefreshesThreeSecondsAfterTheLastResults) {
  Rig rig;
  rig.mode = SpawnMode::hold;
  auto pane = rig.load();
  rig.run_held();
  rig.now += std::chrono::seconds(1);
  sync(*pane);  // results arrive at t = 1 s
  rig.now += std::chrono::milliseconds(2999);
  sync(*pane);
  EXPECT_EQ(rig.spawned.size(), 2u);  // the first reading's lists and scanners
  rig.now += std::chrono::milliseconds(1);
  sync(*pane);
  EXPECT_EQ(rig.spawned.size(), 4u);  // the lists and the scanners, each read again
}

// A poll that finds the lists and scanners as they were drawn draws nothing new: a pane at rest
// over an unchanging print service draws no frame.
TEST(PrintersPane, APollThatFindsNothingChangedDrawsNothing) {
  Rig rig;
  rig.backend->queue_list = std::vector{queue("Office")};
  rig.backend->job_list = std::vector{job("7")};
  rig.mode = SpawnMode::hold;
  auto pane = rig.load();
  rig.run_held();
  sync(*pane);
  ASSERT_EQ(pane->queues().size(), 1u);
  (void)pane->take_structure_dirty();  // the first drawing
  rig.now += std::chrono::seconds(3);
  sync(*pane);
  ASSERT_EQ(rig.spawned.size(), 4u);  // the lists and the scanners, each read again
  (void)pane->take_structure_dirty();
  rig.run_held();
  sync(*pane);
  EXPECT_FALSE(pane->take_structure_dirty());
}

// A reading that takes longer than the refresh interval leaves no deadline behind it: a past one
// would have the event loop run pass after pass until the reading ends. The next refresh counts
// from the end of the reading.
TEST(PrintersPane, NoPastRefreshDeadlineWhileAReadingRuns) {
  Rig rig;
  rig.now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  rig.mode = SpawnMode::hold;
  auto pane = rig.load();
  ASSERT_TRUE(pane->refreshing());
  for (const auto waited : {std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(30)}) {
    rig.now += waited;
    sync(*pane);
    const auto deadline = pane->next_wake_deadline();
    EXPECT_TRUE(!deadline || *deadline > zorv_ui::widget::Deadline::from(rig.now))
        << "a deadline already past after " << waited.count() << " s of reading";
  }
  rig.run_held();
  sync(*pane);
  ASSERT_FALSE(pane->refreshing());
  EXPECT_EQ(pane->next_wake_deadline(), zorv_ui::widget::Deadline::from(rig.now + panes::printers::kRefreshInterval));
}

TEST(PrintersPane, AWorkerThatCannotStartIsReportedAndTriedAgainLater) {
  Rig rig;
  rig.mode = SpawnMode::refuse;
  auto pane = rig.load();
  sync(*pane);
  EXPECT_FALSE(pane->refreshing());
  const std::optional<std::string> not_started(settings_app::kNoWorkerStarted);
  EXPECT_EQ(pane->queues_failure(), not_started);
  EXPECT_EQ(pane->jobs_failure(), not_started);
  EXPECT_EQ(pane->scanners_failure(), not_started);
  rig.request(PrinterOperation{PrinterOperation::Discover{}});
  sync(*pane);
  sync(*pane);
  EXPECT_FALSE(pane->discovering());
  EXPECT_EQ(outcome_of(rig).state, State::failed);
  EXPECT_EQ(outcome_of(rig).message, not_started);
  EXPECT_EQ(pane->discovery_failure(), not_started);
  // A change whose worker could not start ends its request failed, and says so in its row.
  const PrinterOperation pause{PrinterOperation::SetEnabled{"Office", false}};
  rig.backend->edit([](FakeBackend& b) { b.queue_list = std::vector{queue("Office")}; });
  pane->press_control(panes::printers::control::kRefresh);
  rig.mode = SpawnMode::run;
  settle(*pane);
  rig.mode = SpawnMode::refuse;
  rig.request(pause);
  sync(*pane);
  sync(*pane);
  EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{State::failed, actions::printer_operation_key(pause),
                                                            std::string(settings_app::kNoWorkerStarted)}));
  EXPECT_EQ(pane->item_failure({panes::printers::Item::Kind::queue, "Office"}),
            "Could not pause: " + std::string(settings_app::kNoWorkerStarted));

  rig.mode = SpawnMode::run;
  rig.now += panes::printers::kRefreshInterval;
  settle(*pane);
  EXPECT_EQ(pane->queues_failure(), std::nullopt);
  EXPECT_EQ(pane->jobs_failure(), std::nullopt);
  EXPECT_EQ(pane->scanners_failure(), std::nullopt);
}

TEST(PrintersPane, AChangeRunsOnAWorkerAndPressesMeanwhileWait) {
  Rig rig;
  rig.backend->queue_list = std::vector{queue("Office")};
  auto pane = rig.load();
  settle(*pane);
  rig.mode = SpawnMode::hold;
  pane->press_control(panes::printers::queue_control_id("default", "office"));
  pane->press_control(panes::printers::queue_control_id("enabled", "office"));
  sync(*pane);
  EXPECT_TRUE(pane->changing());
  EXPECT_TRUE(rig.backend->taken_calls().empty());  // nothing reached the service on the UI thread
  rig.mode = SpawnMode::run;
  rig.run_held();
  settle(*pane);
  EXPECT_EQ(rig.backend->taken_calls(), (std::vector<std::string>{"default Office", "pause Office"}));
}

TEST(PrintersPane, AddsAFoundPrinterByItsIdentifier) {
  Rig rig;
  rig.backend->found = std::vector{printing::DiscoveredPrinter{"ipp://localhost:8631/ipp/print", "Office Printer 2", {}}};
  auto pane = rig.load();
  settle(*pane);
  rig.request(PrinterOperation{PrinterOperation::Discover{}});
  settle(*pane);
  ASSERT_EQ(pane->discovered().size(), 1u);
  pane->press_control(panes::printers::add_control_id(pane->discovered_keys()[0]));
  settle(*pane);
  EXPECT_EQ(rig.backend->taken_calls(),
            std::vector<std::string>{"add ipp://localhost:8631/ipp/print Office Printer 2"});

  rig.backend->edit([](FakeBackend& b) { b.found = std::unexpected(std::string("Unable to use Bonjour")); });
  pane->press_control(panes::printers::control::kDiscover);
  settle(*pane);
  EXPECT_EQ(pane->discovery_failure(), "Unable to use Bonjour");
  EXPECT_EQ(pane->discovered().size(), 1u);  // kept
}

// A change the print service did not answer in time reached it, and may still be carried out
// once it answers: the outcome says so. Any other failure is told as it is.
TEST(PrintersPane, AChangeTheServiceDidNotAnswerInTimeMayStillBeApplied) {
  struct Case {
    std::string failure;
    std::string message;
  };
  const std::string limit = "print service at 127.0.0.1:631 did not answer within 10 seconds";
  const Case cases[] = {
      {limit, limit + "; the change may still be applied"},
      {"Not allowed", "Not allowed"},
  };
  const PrinterOperation pause{PrinterOperation::SetEnabled{"Office", false}};
  for (const Case& c : cases) {
    Rig rig;
    rig.backend->queue_list = std::vector{queue("Office")};
    auto pane = rig.load();
    settle(*pane);
    rig.backend->edit([&](FakeBackend& b) { b.change_result = std::unexpected(c.failure); });
    rig.request(pause);
    settle(*pane);
    EXPECT_EQ(outcome_of(rig), (settings_app::OperationStatus{State::failed, actions::printer_operation_key(pause),
                                                              c.message}));
  }
}

// A clock the test moves, read by the pane and its readings on their own threads.
class MovedClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    const std::lock_guard lock(m_mutex);
    return m_now;
  }
  void set(std::chrono::steady_clock::duration since_start) {
    const std::lock_guard lock(m_mutex);
    m_now = std::chrono::steady_clock::time_point(since_start);
  }
  void advance(std::chrono::steady_clock::duration by) {
    const std::lock_guard lock(m_mutex);
    m_now += by;
  }

 private:
  mutable std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_now{};
};

// The pane as the program runs it, with its periodic reading, on a fake service and a moved clock.
struct Watched {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<MovedClock> clock = std::make_shared<MovedClock>();
  settings_app::IntentCell intent = local_state::new_intent();
  settings_app::StatusCell status = local_state::new_status();

  std::shared_ptr<settings_app::WorkPlace> place = std::make_shared<settings_app::WorkPlace>(status);

  std::unique_ptr<PrintersPane> load() {
    panes::printers::Services services{
        .backend = backend, .now = [clock = clock] { return clock->now(); }, .listed = {}};
    const settings_app::WorkPlace::Building building(place);
    return panes::printers::attach_app_operation_slot(
        panes::printers::attach_app_wake_slot(panes::printers::load_state_with(std::move(services)), intent), status);
  }
};

// Passes until `done` holds, for at most `limit` of real time.
template <class Done>
bool pass_until(PrintersPane& pane, Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    sync(pane);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A slow service is not asked back to back: each periodic reading starts an interval after the
// results of the one before arrived, however long a reading takes (5 s here).
TEST(PrintersPanePeriodicReading, TheNextReadingStartsAnIntervalAfterTheResultsArrive) {
  using std::chrono::seconds;
  using namespace std::chrono_literals;
  struct Starts {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::size_t count() {
      const std::lock_guard lock(mutex);
      return at.size();
    }
  };
  Watched rig;
  auto starts = std::make_shared<Starts>();
  rig.backend->queue_list = std::vector{queue("Office")};
  // Each reading finds a printer of its own name, so that the pane draws it once its results are
  // taken: the test moves the clock on only then, as the pane takes its interval from the clock
  // at that moment.
  rig.backend->on_reading = [starts, clock = rig.clock, backend = rig.backend.get()] {
    std::size_t n = 0;
    {
      const std::lock_guard lock(starts->mutex);
      starts->at.push_back(clock->now());
      n = starts->at.size();
    }
    backend->queue_list = std::vector{queue("Office " + std::to_string(n))};
    clock->advance(seconds(5));
  };
  auto pane = rig.load();
  // The first reading, begun at 0, ends at 5 s; the periodic readings take over from there.
  ASSERT_TRUE(pass_until(*pane, [&] { return !pane->refreshing() && !pane->queues().empty(); }));
  sync(*pane);
  const auto no_new_start_while = [&](seconds at, std::size_t expected) {
    rig.clock->set(at);
    for (int pass = 0; pass < 4; ++pass) {
      sync(*pane);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return starts->count() == expected;
  };
  const auto starts_at = [&](seconds at, std::size_t index) {
    rig.clock->set(at);
    const std::string found = "Office " + std::to_string(index + 1);
    if (!pass_until(*pane, [&] { return !pane->queues().empty() && pane->queues().front().name == found; })) {
      return false;
    }
    const std::lock_guard lock(starts->mutex);
    return starts->at[index] == std::chrono::steady_clock::time_point(at);
  };
  EXPECT_TRUE(no_new_start_while(seconds(5), 1));
  EXPECT_TRUE(no_new_start_while(seconds(7), 1));
  EXPECT_TRUE(starts_at(seconds(8), 1)) << "the second reading did not start 3 s after the first results";
  // That reading ends at 13 s.
  EXPECT_TRUE(no_new_start_while(seconds(15), 2));
  EXPECT_TRUE(starts_at(seconds(16), 2)) << "the third reading did not start 3 s after the second results";
  pane.reset();
}

// A reading the pane did not draw, because a change ended while it ran, does not silence the
// readings after it that find the same: what a periodic reading is compared with is what the pane
// shows.
TEST(PrintersPanePeriodicReading, AReadingDroppedForAChangeDoesNotSilenceTheSameReadingLater) {
  using std::chrono::seconds;
  // Holds the next reading of the queues that begins once armed, until released.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
  };
  Watched rig;
  auto gate = std::make_shared<Gate>();
  rig.backend->queue_list = std::vector{queue("Lab")};
  rig.backend->on_reading = [gate] {
    std::unique_lock lock(gate->mutex);
    if (!gate->armed) return;
    gate->armed = false;
    gate->held = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return !gate->held; });
  };
  auto pane = rig.load();
  ASSERT_TRUE(pass_until(*pane, [&] { return !pane->refreshing() && !pane->queues().empty(); }));
  sync(*pane);
  // The next periodic reading begins and is held before it reads.
  {
    const std::lock_guard lock(gate->mutex);
    gate->armed = true;
  }
  rig.clock->advance(seconds(3));
  {
    std::unique_lock lock(gate->mutex);
  }
  sync(*pane);
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, seconds(5), [&] { return gate->held; })) << "no periodic reading";
  }
  // Meanwhile a request resumes Lab; the change ends, and the readings after it find Lab ready.
  const PrinterOperation resume{PrinterOperation::SetEnabled{"Lab", true}};
  local_state::set_status(rig.status, settings_app::OperationStatus::running(actions::printer_operation_key(resume)));
  local_state::set_device_result(rig.intent, resume);
  ASSERT_TRUE(pass_until(*pane, [&] {
    return local_state::get_status(rig.status).state == State::succeeded && !pane->changing();
  }));
  // Another program pauses Lab. The held reading goes on and finds it paused, but it began before
  // the change ended and is not drawn.
  rig.backend->edit([](FakeBackend& b) { b.queue_list = std::vector{queue("Lab", printing::QueueState::paused)}; });
  {
    const std::lock_guard lock(gate->mutex);
    gate->held = false;
  }
  gate->changed.notify_all();
  // The readings after it find the same, and the pane draws it.
  EXPECT_TRUE(pass_until(*pane, [&] {
    rig.clock->advance(std::chrono::milliseconds(100));
    return pane->queues().at(0).state == printing::QueueState::paused;
  })) << "Lab stays drawn ready";
  pane.reset();
}

}  // namespace printers_pane_test

namespace printers_pane_test {

// A print service that hangs must not hang the window: listing and changes run on workers.
TEST(PrintersPane, AFrozenServiceLeavesSyncAnswering) {
  Rig rig;
  rig.backend->list_delay = std::chrono::milliseconds(1500);
  auto pane = rig.load();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    pane->press_control(panes::printers::control::kRefresh);
    sync(*pane);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(pane->refreshing());
  settle(*pane);
}

}  // namespace printers_pane_test

#include "sim_device/tests/temp_dir.hpp"

namespace printers_pane_test {

// The pane as the program composes it (the platform backend over the process's printing
// service), on a simulated device: a removal request waits, and the confirming press removes.
TEST(PrintersPane, ConfirmedRemovalReachesTheSimulatedDevice) {
  sim_device::testing::TempDir dir;
  sim_device::Device device = sim_device::testing::seeded(dir.path() / "device.json");
  printing::install(std::make_shared<printing::SimulatedPrinting>(device));
  Rig rig;
  auto services = rig.services();
  services.backend = std::make_shared<const panes::printers::PlatformBackend>();
  auto pane = rig.load(services);
  settle(*pane);
  rig.request(PrinterOperation{PrinterOperation::Remove{"Office_LaserJet"}});
  settle(*pane);
  EXPECT_EQ(outcome_of(rig).message, "Confirm the removal of Office_LaserJet in the Printers pane.");
  EXPECT_EQ(printing::SimulatedPrinting(device).queues()->size(), 1u);
  pane->press_control(panes::printers::confirm_remove_control_id("office_laserjet"));
  settle(*pane);
  EXPECT_TRUE(printing::SimulatedPrinting(device).queues()->empty());
  EXPECT_TRUE(pane->queues().empty());
  printing::install(nullptr);
}

}  // namespace printers_pane_test

}  // namespace printers_test
