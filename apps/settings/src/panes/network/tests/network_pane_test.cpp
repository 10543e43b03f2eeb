// The Network pane's state and controller: loading with fallbacks, the runner's requests carried
// out in the pane's work place and their one outcome, the jobs' outcomes, the expanded row's
// buffer and the buffers wiped when the pane goes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "network_fakes.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace network_test {
namespace network_pane_test {

using panes::network::NetworkJob;
using panes::network::NetworkJobOutcome;
using panes::network::NetworkJobResult;
using records::NetworkOperation;
using settings_app::OperationStatus;
namespace control = panes::network::control;

// A pane attached to a status cell of its own, as the pane factory attaches it.
struct Attached {
  // Members are destroyed in reverse order, so the pane goes first, while the world behind its
  // providers and the status cell still exist. Keep the pane declared last.
  World world;
  settings_app::StatusCell status = local_state::new_status();
  std::unique_ptr<NetworkPane> pane;

  // Loads the pane and lets it settle before the test body starts, so a failure or hold switched
  // on afterwards affects the request and not the loading.
  Attached() {
    pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
    pass(*pane);
  }

  // The qualified name is needed: inside the struct, plain request would find this member and hide
  // the free function.
  void request(const NetworkOperation& op) { network_test::request(*pane, world, status, op); }
  OperationStatus outcome() const { return local_state::get_status(status); }
};

// With every read failing, loading must still end. Wi-Fi falls back to on, while wired, the lists,
// the selections and airplane mode fall back to empty or off.
TEST(NetworkPaneLoad, EveryFailingCallHasItsFallback) {
  World world;
  world.service->fail_reads = true;
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  EXPECT_FALSE(pane->loading());
  // This is the pane's own fallback and not a reading, which is why the document check at the end
  // expects no value for the same switch.
  EXPECT_TRUE(pane->wifi_enabled());
  EXPECT_FALSE(pane->wired().has_device());
  EXPECT_FALSE(pane->wired().enabled);
  EXPECT_TRUE(pane->wifi_networks().empty());
  EXPECT_TRUE(pane->profiles().empty());
  EXPECT_TRUE(pane->vpns().empty());
  EXPECT_TRUE(pane->sims().empty());
  EXPECT_EQ(pane->connectivity(), 0);
  EXPECT_FALSE(pane->radio().airplane_mode);
  EXPECT_FALSE(pane->selected_wifi_profile());
  EXPECT_FALSE(pane->selected_wired_profile());
  // The two fixed buffers do not depend on what the service returns, so they exist even after a
  // load in which nothing could be read.
  EXPECT_EQ(pane->fixed_buffers().size(), 2u);
  EXPECT_TRUE(pane->fixed_buffers().contains("__mobile_pin"));
  EXPECT_TRUE(pane->fixed_buffers().contains("__enterprise_password"));
  pass(*pane);  // seeding an empty pane is fine too
  // A power that was never read is not put where the switch would show it as on.
  EXPECT_EQ(flag(pane->document(), control::kWifiEnabled), std::nullopt);
}

// A service that hangs while the pane loads holds up no pass: the pane shows its loading line, a
// request's change waits on its own reading of the service on its worker, and once the service
// answers the request ends in one outcome.
TEST(NetworkPaneLoad, AHangingServiceHoldsUpNoPassAndARequestWaitsForTheService) {
  World world;
  // Set before the load, so the pane's very first reading is already held.
  world.service->hold_reads = true;
  auto status = local_state::new_status();
  auto pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
  zorv_ui::widget::SyncContext ctx{};
  // sync is called directly, so that one pass is run and timed on its own while the reads are
  // still held.
  pane->sync(ctx);
  EXPECT_EQ(pane->status_line(), std::optional<std::string>(std::string(panes::network::kRefreshingText)));
  const NetworkOperation op{NetworkOperation::SetWifiEnabled{false}};
  request(*pane, world, status, op);
  // The request has been taken but its reading is held, so a pass that waited for the worker would
  // overrun the bound.
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    pane->sync(ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the pass waited on the service";
  }
  EXPECT_TRUE(pane->loading());
  EXPECT_EQ(local_state::get_status(status).state, OperationStatus::State::running);
  EXPECT_TRUE(world.dispatcher->wifi_calls.empty()) << "changed before the request was judged";

  world.service->hold_reads = false;
  // The request and the load wait on separate readings that may finish in either order, so the
  // test waits for the request's outcome first and then for the load and the remaining tasks.
  pass_until(*pane, [&] { return local_state::get_status(status).state != OperationStatus::State::running; });
  pass_until(*pane, [&] { return !pane->loading() && !pane->tasks_running(); });
  EXPECT_FALSE(pane->loading());
  EXPECT_EQ(pane->wifi_networks().size(), 3u);
  EXPECT_EQ(local_state::get_status(status).state, OperationStatus::State::succeeded);
  EXPECT_EQ(local_state::get_status(status).message, "Wi-Fi disabled.");
  // One call with false: the request caused a single change, although several passes ran while it
  // was waiting.
  EXPECT_EQ(world.dispatcher->wifi_calls, std::vector<bool>{false});
  EXPECT_EQ(pane->status_line(), std::nullopt);
}

TEST(NetworkPaneLoad, SelectionsAndAnUnreadableOrDuplicateProfile) {
  World world;
  // Has the same uuid as the saved "Home" profile, so the list and the settings keyed by uuid come
  // out at different sizes.
  world.service->profiles.push_back({"Home again", kWifiUuid, std::string(kWifiProfileType), false});
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  EXPECT_EQ(pane->profiles().size(), 5u) << "every profile is listed, the unreadable one too";
  EXPECT_FALSE(pane->profile_settings().contains(kUnreadUuid));
  // Five profiles are listed. The unreadable one has no settings, which leaves four, and two of
  // those share a uuid, which leaves three entries.
  EXPECT_EQ(pane->profile_settings().size(), 3u) << "the duplicate uuid holds one entry";
  EXPECT_EQ(pane->selected_wifi_profile(), kWifiUuid);
  EXPECT_EQ(pane->selected_wired_profile(), kWiredUuid);

  // With no Wi-Fi profile saved, the Wi-Fi selection stays empty and does not fall back to a
  // profile of another type.
  World wired_only;
  wired_only.service->profiles = {{"Wired", kWiredUuid, std::string(kWiredProfileType), true}};
  auto other = NetworkPane::load(wired_only.providers());
  pass(*other);
  EXPECT_FALSE(other->selected_wifi_profile());
  EXPECT_EQ(other->selected_wired_profile(), kWiredUuid);
}

TEST(NetworkPaneLoad, DroppingThePaneZeroesEveryBuffer) {
  World world;
  // Declared outside the inner block so that these handles outlive the pane. They share storage
  // with its buffers, so zeros here mean the pane wiped the memory and did not merely drop its own
  // handles.
  std::vector<base::SecretBuffer> kept;
  {
    auto pane = NetworkPane::load(world.providers());
    pass(*pane);
    // The password buffer for "Home" belongs to the expanded row, so the row is opened before the
    // buffer is asked for.
    pane->set_expanded_network(pane->document(), "Home");
    for (const auto& [name, buffer] : pane->fixed_buffers()) {
      // The loop gives a const reference, so the text is set through a temporary copy, which
      // writes to the same storage.
      base::SecretBuffer(buffer).set("secret-of-" + name);
      kept.push_back(buffer);
    }
    kept.push_back(pane->password_buffer("Home"));
    kept.back().set("wifi-password");
    kept.push_back(pane->hotspot_password());
    kept.back().set("hotspot-password");
  }
  // Two fixed buffers, one Wi-Fi password and the hotspot password make four. Without this count
  // the loop below would also pass on an empty list.
  ASSERT_EQ(kept.size(), 4u);
  for (const auto& buffer : kept) EXPECT_TRUE(all_zero(buffer));
}

// The Wi-Fi switch travels through the runner: a flip in the document alone asks nothing, and a
// request is carried out only while the status cell shows it running; the dispatcher's answer
// decides the rest.
TEST(NetworkPaneWifiSwitch, TheRunningRequestAndTheDispatcherDecideTheOutcome) {
  // Names what the status cell holds when the change is attempted. flip_only makes no request at
  // all and just writes the switch in the document.
  enum class Cell { flip_only, idle, other_running, same_running };
  struct Case {
    Cell cell;
    bool dispatcher_ok;
    bool called;
    // What the switch shows in the document afterwards. It may differ from the pane's own idea of
    // Wi-Fi, which is checked separately.
    bool control_after;
    OperationStatus status_after;
    bool logged;
  };
  const std::string off_key = key_of(NetworkOperation{NetworkOperation::SetWifiEnabled{false}});
  const std::string other = key_of(NetworkOperation{NetworkOperation::SetWiredEnabled{false}});
  // In the last row the request is running and the dispatcher is called, but it answers "radio is
  // jammed". The switch goes back to on, the status fails with that reason behind a prefix, and
  // the failure is logged.
  const Case cases[] = {
      {Cell::flip_only, true, false, false, OperationStatus::none(), false},
      {Cell::idle, true, false, true, OperationStatus::none(), false},
      {Cell::other_running, true, false, true, OperationStatus::running(other), false},
      {Cell::same_running, true, true, false, OperationStatus::succeeded(off_key, "Wi-Fi disabled."), false},
      {Cell::same_running, false, true, true,
       OperationStatus::failed(off_key, "Could not change Wi-Fi power: radio is jammed"), true},
  };
  for (const Case& c : cases) {
    // Gives each row its own number: same_running is 3, so its accepted row traces as 6 and its
    // refused row as 7.
    SCOPED_TRACE(static_cast<int>(c.cell) * 2 + (c.dispatcher_ok ? 0 : 1));
    World world;
    if (!c.dispatcher_ok) world.dispatcher->error = "radio is jammed";
    auto status = local_state::new_status();
    auto pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
    pass(*pane);
    // Created after the pane has loaded, so that the log check below is about this change and not
    // about the loading.
    base::log::TestSink sink;
    const NetworkOperation off{NetworkOperation::SetWifiEnabled{false}};
    switch (c.cell) {
      case Cell::flip_only:
        put(pane->document(), control::kWifiEnabled, false);
        break;
      case Cell::idle:
        // Called with the cell left at none. A request that the cell does not show as running must
        // be dropped, leaving both the cell and the switch as they were.
        panes::network::perform(off, pane->work(), status, world.providers());
        break;
      case Cell::other_running:
        // The cell is busy with the wired request's key. The Wi-Fi request does not match it, so
        // it is dropped and the other request's running state must survive.
        local_state::set_status(status, OperationStatus::running(other));
        panes::network::perform(off, pane->work(), status, world.providers());
        break;
      case Cell::same_running:
        request(*pane, world, status, off);
        break;
    }
    pass(*pane);
    EXPECT_EQ(world.dispatcher->wifi_calls, c.called ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(flag(pane->document(), control::kWifiEnabled), c.control_after);
    // Without a call the pane still holds the value it read, true, even in the flip_only row where
    // the document says false. After a call it agrees with the switch.
    EXPECT_EQ(pane->wifi_enabled(), c.called ? c.control_after : true);
    EXPECT_EQ(local_state::get_status(status), c.status_after);
    EXPECT_EQ(sink.contains("network pane dispatch failed", "set_wifi"), c.logged);
  }
}

// The document is written before the first pass, so the pane meets the value while it loads. It
// takes false over as its own state although the service reports Wi-Fi on, and asks the dispatcher
// for nothing.
TEST(NetworkPaneWifiSwitch, ARestoredValueIsNoChange) {
  World world;
  world.service->wifi_on = true;
  auto pane = NetworkPane::load(world.providers());
  put(pane->document(), control::kWifiEnabled, false);
  pass(*pane);
  EXPECT_TRUE(world.dispatcher->wifi_calls.empty());
  EXPECT_FALSE(pane->wifi_enabled());
}

// Each request is judged on a fresh reading inside its change and ends in one outcome, also when
// nothing had to change.
TEST(NetworkPaneIntents, EachRequestEndsInOneOutcome) {
  using Op = NetworkOperation;
  struct Case {
    Op op;
    bool wired_device;
    OperationStatus::State state;
    std::string message;
    std::vector<bool> wifi_calls;
    std::vector<bool> wired_calls;
  };
  // The world starts with Wi-Fi and wired on. Asking for true therefore succeeds with an empty
  // call list, while asking for false adds one call. Without a wired device even a request for
  // true fails, again with no call.
  const Case cases[] = {
      {Op{Op::SetWifiEnabled{false}}, true, OperationStatus::State::succeeded, "Wi-Fi disabled.", {false}, {}},
      {Op{Op::SetWifiEnabled{true}}, true, OperationStatus::State::succeeded, "Wi-Fi enabled.", {}, {}},
      {Op{Op::SetWiredEnabled{false}}, true, OperationStatus::State::succeeded, "Wired networking disabled.", {}, {false}},
      {Op{Op::SetWiredEnabled{true}}, true, OperationStatus::State::succeeded, "Wired networking enabled.", {}, {}},
      {Op{Op::SetWiredEnabled{true}}, false, OperationStatus::State::failed,
       "wired networking is unavailable on this device", {}, {}},
      {Op{Op::RunDiagnostics{}}, true, OperationStatus::State::succeeded, "Network diagnostics completed.", {}, {}},
      {Op{Op::Refresh{}}, true, OperationStatus::State::succeeded, "Network list refreshed.", {}, {}},
      {Op{Op::SetAirplaneMode{true}}, true, OperationStatus::State::succeeded, "airplane enabled.", {}, {}},
      {Op{Op::SetHotspot{false}}, true, OperationStatus::State::succeeded, "hotspot disabled.", {}, {}},
      {Op{Op::SetMobileBroadband{true}}, true, OperationStatus::State::succeeded, "mobile enabled.", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.serialize());
    World world;
    // Replaced before the pane loads, so the load and the request's own reading both find no wired
    // device.
    if (!c.wired_device) world.service->wired = WiredState{};
    auto status = local_state::new_status();
    auto pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
    pass(*pane);
    request(*pane, world, status, c.op);
    pass(*pane);
    const auto after = local_state::get_status(status);
    EXPECT_EQ(after.state, c.state);
    // The key ties the outcome to this request; a message alone could have been left by another
    // one.
    EXPECT_EQ(after.key, key_of(c.op));
    EXPECT_EQ(after.message, c.message);
    EXPECT_EQ(world.dispatcher->wifi_calls, c.wifi_calls);
    EXPECT_EQ(world.dispatcher->wired_calls, c.wired_calls);
  }
}

// The reading a request is judged on and the change it makes may hang: the pass that takes the
// request returns at once with the loading line, nothing is changed before the reading is back,
// and the request ends in its one outcome once the service answers.
TEST(NetworkPaneIntents, ARequestWhoseServiceHangsKeepsThePaneAnsweringAndEndsOnce) {
  using Op = NetworkOperation;
  // The two places where a request can block: the service's reading on which it is judged, or the
  // dispatcher's change that follows.
  enum class Hang { reading, change };
  struct Case {
    Op op;
    Hang hang;
    std::string message;
  };
  const Case cases[] = {
      {Op{Op::SetWifiEnabled{false}}, Hang::reading, "Wi-Fi disabled."},
      {Op{Op::SetWifiEnabled{false}}, Hang::change, "Wi-Fi disabled."},
      {Op{Op::SetWiredEnabled{false}}, Hang::reading, "Wired networking disabled."},
      {Op{Op::SetWiredEnabled{false}}, Hang::change, "Wired networking disabled."},
      {Op{Op::SetAirplaneMode{true}}, Hang::reading, "airplane enabled."},
      {Op{Op::SetAirplaneMode{true}}, Hang::change, "airplane enabled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.serialize() + (c.hang == Hang::reading ? " reading" : " change"));
    // The pane has finished loading by the time the hold is set, so what hangs below is the
    // request's own work.
    Attached a;
    (c.hang == Hang::reading ? a.world.service->hold_reads : a.world.dispatcher->hold) = true;
    a.request(c.op);
    zorv_ui::widget::SyncContext ctx{};
    for (int i = 0; i < 3; ++i) {
      const auto started = std::chrono::steady_clock::now();
      a.pane->sync(ctx);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the pass waited on the service";
      // Gives the worker time to reach the held call between passes, so that the later passes run
      // while it is blocked.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(a.outcome().state, OperationStatus::State::running);
    // A waiting request shows the checking text, not the refreshing text that a load shows.
    EXPECT_EQ(a.pane->status_line(), std::optional<std::string>(std::string(panes::network::kCheckingText)));
    EXPECT_TRUE(a.pane->tasks_running());
    {
      // The worker may be adding to these lists, so they are read under the dispatcher's mutex.
      // The block ends the lock before the holds are released. In the change case the dispatcher
      // may already have been entered, so emptiness is checked for the reading case alone.
      std::lock_guard lock(a.world.dispatcher->mutex);
      if (c.hang == Hang::reading) {
        // Nothing is changed before the request has been judged on its fresh reading.
        EXPECT_TRUE(a.world.dispatcher->wifi_calls.empty());
        EXPECT_TRUE(a.world.dispatcher->wired_calls.empty());
        EXPECT_TRUE(a.world.dispatcher->radio_calls.empty());
      }
    }
    // Both holds are cleared whichever one was set, so the loop needs no second branch here.
    a.world.service->hold_reads = false;
    a.world.dispatcher->hold = false;
    pass_until(*a.pane, [&] { return a.outcome().state != OperationStatus::State::running; });
    EXPECT_EQ(a.outcome().state, OperationStatus::State::succeeded);
    EXPECT_EQ(a.outcome().key, key_of(c.op));
    EXPECT_EQ(a.outcome().message, c.message);
    EXPECT_FALSE(a.pane->tasks_running());
    EXPECT_EQ(a.pane->status_line(), std::nullopt);
    // Each operation lands in one of the three lists, so the sum covers every row: 0 would mean
    // the change was lost, 2 that it was made twice.
    const std::size_t changes = a.world.dispatcher->wifi_calls.size() + a.world.dispatcher->wired_calls.size() +
                                a.world.dispatcher->radio_calls.size();
    EXPECT_EQ(changes, 1u);
  }
}

// A request whose fresh reading fails cannot be judged: it fails with the reason, nothing is
// changed, and the switch shows what the pane last saw.
TEST(NetworkPaneIntents, AnUnreadableStateFailsTheRequestAndChangesNothing) {
  using Op = NetworkOperation;
  struct Case {
    Op op;
    std::string_view control;
    // The value the switch had after loading: Wi-Fi and wired on, airplane mode off. The failed
    // request must leave it there.
    bool shown;
    std::string message;
  };
  const Case cases[] = {
      {Op{Op::SetWifiEnabled{false}}, control::kWifiEnabled, true, "Could not read Wi-Fi power: service is down"},
      {Op{Op::SetWiredEnabled{false}}, control::kWiredEnabled, true,
       "Could not read wired networking: service is down"},
      {Op{Op::SetAirplaneMode{true}}, control::kAirplane, false, "Could not read airplane state: service is down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.serialize());
    Attached a;
    // Set once the pane has loaded. If the reads had failed from the start, the pane would have no
    // last seen value to show.
    a.world.service->fail_reads = true;
    a.request(c.op);
    pass(*a.pane);
    pass(*a.pane);
    EXPECT_EQ(a.outcome().state, OperationStatus::State::failed);
    EXPECT_EQ(a.outcome().message, c.message);
    EXPECT_TRUE(a.world.dispatcher->wifi_calls.empty());
    EXPECT_TRUE(a.world.dispatcher->wired_calls.empty());
    EXPECT_TRUE(a.world.dispatcher->radio_calls.empty());
    EXPECT_EQ(flag(a.pane->document(), c.control), c.shown);
  }
}

TEST(NetworkPaneIntents, AFailedRequestLeavesTheRunnerFreeForTheNextOne) {
  Attached a;
  a.world.service->diagnostics_error = "the service is not running";
  a.request(NetworkOperation{NetworkOperation::RunDiagnostics{}});
  pass(*a.pane);
  EXPECT_EQ(a.outcome().state, OperationStatus::State::failed);
  // The root collects the outcome and the next request runs.
  local_state::set_status(a.status, OperationStatus::none());
  a.request(NetworkOperation{NetworkOperation::SetWiredEnabled{false}});
  pass(*a.pane);
  // Compares the whole status, so neither the key nor the message of the failed diagnostics may
  // linger. The pane's own wired state must follow as well.
  EXPECT_EQ(a.outcome(), OperationStatus::succeeded(key_of(NetworkOperation{NetworkOperation::SetWiredEnabled{false}}),
                                                    "Wired networking disabled."));
  EXPECT_FALSE(a.pane->wired().enabled);
}

// A flip written into the document is not a request. With no interface it reaches no dispatcher,
// and the pane does not push the control back either.
TEST(NetworkPaneIntents, AWiredFlipWithoutAnInterfaceDoesNothing) {
  World world;
  world.service->wired = WiredState{};
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  put(pane->document(), control::kWiredEnabled, true);
  pass(*pane);
  EXPECT_TRUE(world.dispatcher->wired_calls.empty());
  EXPECT_EQ(flag(pane->document(), control::kWiredEnabled), true) << "the control keeps the flipped value";
}

// ---- worker outcomes ---------------------------------------------------------------------

TEST(NetworkPaneOutcomes, EachResultUpdatesTheStatusLineAndTheRows) {
  using Kind = NetworkJobResult::Kind;
  // Names Attic while the test keeps Cafe's row expanded, so that an outcome which touches the
  // wrong row shows up.
  const NetworkJob wifi{NetworkJob::Kind::wifi_connect, "Attic"};
  const NetworkJob sim{NetworkJob::Kind::sim, {}};
  struct Case {
    NetworkJob job;
    NetworkJobResult result;
    std::optional<std::string> status;
    std::optional<std::string> expanded;
  };
  // A missing password opens the row that needs it, so the expansion moves from Cafe to Attic. A
  // failed join leaves Cafe open, and so does a join to Attic that worked. The SIM job's results
  // leave both the status line and the rows alone.
  const Case cases[] = {
      {wifi, {Kind::failed, "wrong key"}, "Could not configure Attic: wrong key", "Cafe"},
      // A join that ended closes its own row only: a password typed meanwhile for Cafe stays.
      {wifi, {Kind::connected, std::nullopt}, "Connected to Attic.", "Cafe"},
      {NetworkJob{NetworkJob::Kind::wifi_connect, "Cafe"}, {Kind::connected, std::nullopt}, "Connected to Cafe.",
       std::nullopt},
      {wifi, {Kind::connected, "Password sealed for your certified devices."},
       "Connected to Attic. Password sealed for your certified devices.", "Cafe"},
      {wifi, {Kind::needs_password, std::nullopt}, "Enter the password for Attic.", "Attic"},
      {wifi, {Kind::needs_password, "no service"},
       "Enter the password for Attic. Shared password unavailable: no service", "Attic"},
      {sim, {Kind::needs_password, "x"}, std::nullopt, "Cafe"},
      {NetworkJob{NetworkJob::Kind::saved_wifi_profile, {}}, {Kind::profile_sealed, "Home"},
       "Home is sealed for your certified devices. Device-specific profile settings were not shared.", "Cafe"},
      // The unlock speaks in the mobile card.
      {sim, {Kind::done, "SIM unlocked."}, std::nullopt, "Cafe"},
  };
  for (const Case& c : cases) {
    // Some rows expect no status line. or_else puts "(none)" in its place, so the dereference has
    // a value in every row.
    SCOPED_TRACE(*c.status.or_else([] { return std::optional<std::string>("(none)"); }));
    World world;
    auto pane = NetworkPane::load(world.providers());
    pass(*pane);
    pane->set_expanded_network(pane->document(), "Cafe");
    base::log::TestSink sink;
    (void)panes::network::take_job_outcome(NetworkJobOutcome{c.job, c.result}, *pane->outcomes(), pane.get(),
                                           &pane->document());
    pass(*pane);
    EXPECT_EQ(pane->status_line(), c.status);
    EXPECT_EQ(pane->expanded(), c.expanded);
    // Only a failed result is logged. Needing a password is an ordinary step of a join, even when
    // it comes with a reason such as "no service".
    EXPECT_EQ(sink.contains("network pane operation failed", "network_job"), c.result.kind == Kind::failed);
  }
}

// With no instance of the pane shown, a job's outcome is said in the place's lines all the same,
// and a failure is logged: the next instance draws it.
TEST(NetworkPaneOutcomes, AnOutcomeWithNoInstanceIsSaidInThePlacesLines) {
  // These lines belong to the test and not to a pane, so the text must be stored without any help
  // from an instance. The null pane and document below stand for nothing being shown.
  settings_app::OutcomeSlots lines;
  base::log::TestSink sink;
  const auto said = panes::network::take_job_outcome(
      NetworkJobOutcome{{NetworkJob::Kind::wifi_connect, "Attic"}, {NetworkJobResult::Kind::failed, "wrong key"}},
      lines, nullptr, nullptr);
  EXPECT_EQ(said, (settings_app::ChangeOutcome{false, "Could not configure Attic: wrong key"}));
  // Has to stop the test when the slot is empty, because the next line dereferences it.
  ASSERT_TRUE(lines.line(panes::network::kStatusSlot).has_value());
  EXPECT_EQ(lines.line(panes::network::kStatusSlot)->text, "Could not configure Attic: wrong key");
  EXPECT_TRUE(sink.contains("network pane operation failed", "network_job"));
}

// ---- the expanded row and its buffer -----------------------------------------------------

TEST(NetworkPaneRows, ANetworkNamedLikeAFixedBufferNeverReachesIt) {
  World world;
  // A network may have any name, including one of the keys used for the fixed buffers. The two
  // kinds of buffer must therefore be kept apart even when their names are equal.
  world.service->wifi.push_back({"__mobile_pin", true, false, 1, 2});
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  // This handle shares storage with the pane's PIN buffer, so a wipe that hit the wrong buffer
  // would be seen through it.
  base::SecretBuffer pin = pane->fixed_buffers().at("__mobile_pin");
  pin.set("1234");
  pane->set_expanded_network(pane->document(), "__mobile_pin");
  EXPECT_FALSE(pane->password_buffer("__mobile_pin").shares_with(pin));
  // Closing the row is the risky step, because a row's buffer is wiped when the row goes. The PIN
  // must keep its text, and the map must still hold the same buffer and not a new one.
  pane->set_expanded_network(pane->document(), std::nullopt);
  pin.with_text([](std::string_view t) { EXPECT_EQ(t, "1234"); });
  EXPECT_TRUE(pane->fixed_buffers().at("__mobile_pin").shares_with(pin));
}

TEST(NetworkPaneRows, AChangedExpandedTextWipesTheOldBuffer) {
  World world;
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  pane->set_expanded_network(pane->document(), "Home");
  base::SecretBuffer typed = pane->password_buffer("Home");
  typed.set("half-typed");
  // Changes the expanded row through the document and not through set_expanded_network, so the
  // next pass has to notice the difference, wipe the old row's buffer and drop its entry.
  put(pane->document(), control::kExpanded, collab_doc::ScalarValue(std::string("Attic")));
  pass(*pane);
  EXPECT_EQ(pane->expanded(), "Attic");
  EXPECT_TRUE(all_zero(typed));
  EXPECT_FALSE(pane->wifi_passwords().contains("Home"));
  EXPECT_TRUE(pane->wifi_passwords().contains("Attic"));
}

TEST(NetworkPaneRows, JoinHandsTheTypedPasswordToTheJobAndWipesTheBufferWhateverTheOutcome) {
  // Runs once with the join accepted and once refused. The wipe and the closed row are checked
  // before the outcome is waited for, so they cannot depend on it.
  for (const bool accepted : {true, false}) {
    World world;
    if (!accepted) world.dispatcher->connect_error = "the password for Attic was not accepted";
    auto pane = NetworkPane::load(world.providers());
    pass(*pane);
    pane->set_expanded_network(pane->document(), "Attic");
    base::SecretBuffer typed = pane->password_buffer("Attic");
    typed.set("correct horse");
    // Writing true under the join prefix and the network's name is how the row's join button is
    // pressed; the next pass takes the press up.
    put(pane->document(), std::string(control::kJoinPrefix) + "Attic", true);
    pass(*pane);
    EXPECT_TRUE(all_zero(typed)) << "wiped as soon as the job has its copy";
    EXPECT_FALSE(pane->expanded());
    pass_until(*pane, [&] { return pane->in_flight().empty(); });
    ASSERT_EQ(world.dispatcher->joins.size(), 1u);
    // The job received the full text although the shared buffer is already zeroed, so it must hold
    // a copy with storage of its own.
    EXPECT_EQ(world.dispatcher->joins[0], (std::pair<std::string, std::optional<std::string>>{"Attic", "correct horse"}));
    EXPECT_EQ(pane->status_line(), accepted ? "Connected to Attic. Password could not be shared: the continuity "
                                              "service returned an invalid reply."
                                            : "Could not configure Attic: the password for Attic was not accepted");
  }
}

TEST(NetworkPaneRows, ConnectTwiceStartsOneJobAndAnEmptyJoinSendsNoPassword) {
  World world;
  // Keeps the first job waiting for its answer, so the second press meets a join that is still in
  // flight.
  world.hold = true;
  auto pane = NetworkPane::load(world.providers());
  pass(*pane);
  // A secured network asks the continuity service first; with nothing shared the row expands.
  put(pane->document(), std::string(control::kConnectPrefix) + "Attic", true);
  // A single pass takes up the press and leaves the held job in flight.
  pass_once(*pane);
  put(pane->document(), std::string(control::kConnectPrefix) + "Attic", true);
  pass_once(*pane);
  EXPECT_EQ(pane->in_flight(), std::vector<std::string>{"Attic"});
  world.hold = false;
  pass_until(*pane, [&] { return pane->in_flight().empty(); });
  EXPECT_EQ(pane->expanded(), "Attic");
  EXPECT_EQ(pane->status_line(), "Enter the password for Attic.");
  // Counts the questions put to the continuity service: a second job for Attic would have asked
  // again and made it 2.
  EXPECT_EQ(world.requests.size(), 1u) << "one job only";

  put(pane->document(), std::string(control::kJoinPrefix) + "Attic", true);
  pass(*pane);
  pass_until(*pane, [&] { return pane->in_flight().empty(); });
  ASSERT_EQ(world.dispatcher->joins.size(), 1u);
  // An untouched password field is passed on as no password, which is not the same as an empty
  // string.
  EXPECT_EQ(world.dispatcher->joins[0].second, std::nullopt);
}

}  // namespace network_pane_test

namespace network_pane_test {

// The join worker wakes the loop once its result is sent, so the pass the wake brings shows it.
TEST(NetworkPaneRows, AJoinWakesTheLoopAfterSendingItsResult) {
  for (const bool share : {false, true}) {
    World world;
    world.reply = panes::network::broker::ContinuityReply{panes::network::broker::SealedReply{"Home"}};
    auto loop = zorv_ui::wake::LoopWaker::current();
    auto pane = NetworkPane::load(world.providers());
    // Loading can wake the loop too. Those wakes are taken before the press, so the wait further
    // down is ended by the job.
    pass(*pane);
    (void)loop->take_pending();
    if (share) {
      put(pane->document(), std::string(panes::network::control::kSharePrefix) + kWifiUuid, true);
    } else {
      put(pane->document(), std::string(panes::network::control::kConnectPrefix) + "Cafe", true);
    }
    pass(*pane);
    // If the worker woke the loop before sending its result, the pass after this wait could find
    // nothing and the status line would still be empty.
    ASSERT_TRUE(loop->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    pass(*pane);
    EXPECT_EQ(pane->status_line(), share ? "Home is sealed for your certified devices. Device-specific profile "
                                           "settings were not shared."
                                         : "Connected to Cafe.");
  }
}

}  // namespace network_pane_test

namespace network_pane_test {

// A request is judged on the link as it is now: Wi-Fi switched off elsewhere since the pane
// loaded is switched on again rather than reported as already on.
TEST(NetworkPaneIntents, ARequestIsJudgedOnAFreshReading) {
  World world;
  auto status = local_state::new_status();
  auto pane = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), status);
  pass(*pane);
  // Switched off in the service after the pane has loaded, so the pane still believes that both
  // links are on.
  world.service->wifi_on = false;
  world.service->wired.enabled = false;
  for (const auto& op : {records::NetworkOperation{records::NetworkOperation::SetWifiEnabled{true}},
                         records::NetworkOperation{records::NetworkOperation::SetWiredEnabled{true}}}) {
    const std::string key = actions::network_operation_key(op);
    request(*pane, world, status, op);
    pass(*pane);
    EXPECT_EQ(local_state::get_status(status).state, settings_app::OperationStatus::State::succeeded) << key;
  }
  // Judged on the pane's stale values, both requests would have succeeded without a call. A single
  // true in each list proves that the fresh reading was used.
  EXPECT_EQ(world.dispatcher->wifi_calls, std::vector<bool>{true});
  EXPECT_EQ(world.dispatcher->wired_calls, std::vector<bool>{true});
}


// A refresh the service holds says so on the pane's status line, which keeps its place: no
// control of the pane moves when the line appears, nor when it goes.
TEST(NetworkPaneWindow, AHeldRefreshMovesNoControl) {
  using settings_app::Pane;
  using Window = settings_app::testing::RootWindow;
  settings_app::testing::TempHome home{"network-status-line"};
  // Declared outside the block that holds the window, because the pane loader keeps a reference to
  // it.
  World world;
  {
    settings_app::SettingsAppServices services;
    services.pane_loader = [&world](Pane pane, const settings_app::PaneCells& cells,
                                    std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      // Only the Network pane is built on the test's world; for any other pane this loader
      // supplies nothing.
      if (pane != Pane::Network) return std::nullopt;
      auto built = NetworkPane::with_operation_status_cell(NetworkPane::load(world.providers()), cells.status);
      return settings_app::BuiltPane{std::move(built), true};
    };
    // Tall enough that every card is laid out on screen.
    Window window(Window::Options{.services = std::move(services), .size = {1280, 4600}});
    window.set_patience(std::chrono::seconds(5));
    window.app().select_pane(Pane::Network);
    // Looks the pane up again at each use. It is null until the window has built the pane, hence
    // the check before it is dereferenced.
    const auto shown = [&] { return zorv_ui::testing::find_first<NetworkPane>(window.root()); };
    const auto refreshing = [&] { return window.shows(panes::network::kRefreshingText); };
    // The positions must be taken with the refreshing line gone, otherwise the comparison would
    // start from the state it is meant to test.
    ASSERT_TRUE(window.until([&] { return shown() != nullptr && !shown()->loading() && !refreshing(); }));
    const auto before = window.control_rects();

    world.service->hold_reads = true;
    ASSERT_TRUE(window.click("settings.network.refresh"));
    ASSERT_TRUE(window.until(refreshing));
    // moved returns the controls whose place changed, so a failure names them; an empty list means
    // that all stayed put. It is compared with the same starting positions again once the line has
    // gone.
    EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
    world.service->hold_reads = false;
    ASSERT_TRUE(window.until([&] { return !refreshing(); }));
    EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
  }
  // Comes after the window is gone and before the world and the temporary home are destroyed, so
  // no worker is left using either of them.
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

}  // namespace network_pane_test

}  // namespace network_test
