#include "panes/bluetooth/bluetooth_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/tests/bluetooth_fakes.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace bluetooth_pane_test {

using namespace bluetooth_test;
using namespace std::chrono_literals;
using panes::bluetooth::device_control_id;
using records::BluetoothOperation;
using settings_app::OperationStatus;
namespace control = panes::bluetooth::control;
namespace word = panes::bluetooth::word;

void sync(panes::bluetooth::BluetoothPane& pane) {
  zorv_ui::widget::SyncContext ctx;
  pane.sync(ctx);
}

std::optional<bool> flag(const panes::bluetooth::BluetoothPane& pane, std::string_view key) {
  return control_doc::to_optional(control_doc::get_bool(pane.document(), control_doc::ROOT, key));
}

void put(panes::bluetooth::BluetoothPane& pane, std::string_view key, collab_doc::ScalarValue value) {
  ASSERT_TRUE(pane.document().put(control_doc::ROOT, std::string(key), std::move(value)));
}

std::string key_of(const BluetoothOperation& op) { return actions::bluetooth_operation_key(op); }

// A pane inside the application: its status cell attached, seeded by its first pass.
struct AttachedPane {
  std::shared_ptr<FakeBluez> backend = std::make_shared<FakeBluez>();
  settings_app::StatusCell status = local_state::new_status();
  std::unique_ptr<panes::bluetooth::BluetoothPane> pane;

  explicit AttachedPane(bool attach_status = true) : AttachedPane(std::make_shared<FakeBluez>(), attach_status) {}
  explicit AttachedPane(std::shared_ptr<FakeBluez> service, bool attach_status = true) : backend(std::move(service)) {
    pane = panes::bluetooth::load_pending(backend);
    if (attach_status) pane->with_operation_status_cell(status);
    // Its first reading, on a worker, taken by the passes the loop runs as it answers.
    EXPECT_TRUE(settle());
  }
  // What the runner does with an accepted request: marks it running, then hands it to the pane's
  // performer, which carries it out in the pane's work place.
  void ask(const BluetoothOperation& op) {
    local_state::set_status(status, OperationStatus::running(key_of(op)));
    perform(op);
  }
  void perform(const BluetoothOperation& op) {
    panes::bluetooth::perform(op, pane->work(), status, backend,
                              [service = backend](std::string_view path) { return service->name_of(path); });
  }
  void request(const BluetoothOperation& op) {
    ask(op);
    pass();
  }
  void press(std::string_view key) {
    put(*pane, key, true);
    pass();
  }
  // A pass, then the passes the loop runs as the pane's backend call answers.
  void pass() {
    sync(*pane);
    EXPECT_TRUE(settle());
  }
  void reload() {
    pane->reload_devices();
    pass();
  }
  OperationStatus now() const { return local_state::get_status(status); }
  // Waits on the loop's waker, taking every wake-up as the loop would, and the pane's own next
  // deadline, until `done`; false when that needed the waiting to run out (nothing woke the loop).
  bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waker = zorv_ui::wake::LoopWaker::current();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      auto until = deadline;
      if (const auto wake = pane->next_wake_deadline()) until = std::min(until, wake->time_point());
      (void)waker->wait_until(until);
      sync(*pane);
    }
    return done() && std::chrono::steady_clock::now() < deadline;
  }
  // Until the running backend call has been answered.
  bool settle() {
    return wait_for([this] { return !pane->busy(); });
  }
  // Until the pane has taken the pairing result and the reading after it.
  bool finish_pairing() {
    return wait_for([this] { return !pane->pairing() && !pane->busy(); });
  }
};

TEST(BluetoothPaneBasics, DeviceKeyIsTheLastPathPartWithDotsReplaced) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  for (const Case c : {Case{"/org/x/dev_A.B", "dev_A_B"}, Case{"dev.C", "dev_C"}, Case{"/org/x/", ""}}) {
    EXPECT_EQ(panes::bluetooth::device_key(c.path), c.key) << c.path;
  }
  EXPECT_EQ(device_control_id("/org/x/dev_A.B", word::kPair), "bluetooth.device.dev_A_B.pair");
}

TEST(BluetoothPaneBasics, ALoadingFailureLeavesThePaneUnreadAndSeedingWritesTheControls) {
  auto failing = std::make_shared<FakeBluez>();
  failing->errors = {{"devices", "no adapter"}, {"is_powered", "no adapter"}, {"is_scanning", "no adapter"}};
  AttachedPane unread_pane(failing);
  auto& unread = unread_pane.pane;
  EXPECT_FALSE(unread->read());
  EXPECT_TRUE(unread->devices().empty());
  EXPECT_EQ(unread->powered(), std::nullopt) << "a switch never read claims no state";
  EXPECT_FALSE(unread->scanning());
  EXPECT_EQ(unread->read_failure(), "Bluetooth devices could not be read: no adapter");
  EXPECT_EQ(flag(*unread, control::kEnabled), std::nullopt) << "no control was written";

  AttachedPane a;
  EXPECT_EQ(flag(*a.pane, control::kEnabled), true);
  EXPECT_EQ(flag(*a.pane, device_control_id(kHeadset, word::kTrusted)), true);
  EXPECT_EQ(flag(*a.pane, device_control_id(kMouse, word::kPair)), false);
}

// ---- power ----

// The power switch travels through the runner: a flip in the document alone asks nothing, and a
// request is carried out only while the status cell shows it running; the service decides the rest.
TEST(BluetoothPanePower, ChangeActsOnlyUnderItsOwnRunningRequest) {
  enum class Cell { flip_only, idle, other_running, same_running };
  struct Case {
    Cell cell;
    bool backend_fails;
    bool called;
    std::optional<std::string> status_text;
    bool toggle_after;
    OperationStatus::State published;
  };
  const BluetoothOperation off{BluetoothOperation::SetPowered{false}};
  const Case cases[] = {
      {Cell::flip_only, false, false, std::nullopt, false, OperationStatus::State::none},
      {Cell::idle, false, false, std::nullopt, true, OperationStatus::State::none},
      {Cell::other_running, false, false, std::nullopt, true, OperationStatus::State::running},
      {Cell::same_running, false, true, "Bluetooth is off.", false, OperationStatus::State::succeeded},
      {Cell::same_running, true, true, "Could not change Bluetooth power: busy", true, OperationStatus::State::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.cell) << " fails=" << c.backend_fails);
    AttachedPane a;
    if (c.backend_fails) a.backend->errors["set_powered"] = "busy";
    switch (c.cell) {
      case Cell::flip_only:
        put(*a.pane, control::kEnabled, false);
        break;
      case Cell::idle:
        a.perform(off);
        break;
      case Cell::other_running:
        local_state::set_status(a.status, OperationStatus::running(key_of(BluetoothOperation{BluetoothOperation::Refresh{}})));
        a.perform(off);
        break;
      case Cell::same_running:
        a.ask(off);
        break;
    }
    a.pass();
    EXPECT_EQ(a.backend->called("set_powered"), c.called);
    EXPECT_EQ(a.pane->status_text(), c.status_text);
    EXPECT_EQ(flag(*a.pane, control::kEnabled), c.toggle_after);
    EXPECT_EQ(a.now().state, c.published);
    if (c.published == OperationStatus::State::succeeded) {
      EXPECT_EQ(a.now().message, "Bluetooth disabled.");
    }
    if (c.published == OperationStatus::State::failed) {
      EXPECT_EQ(a.now().message, "Could not change Bluetooth power: busy");
    }
  }
}

TEST(BluetoothPanePower, RequestForTheStateInPlaceSucceedsWithoutACall) {
  // "In place" is what the service says when the request arrives, not what the pane read last:
  // another program may have switched the adapter since.
  struct Case {
    bool pane_read;
    bool service_now;
    bool asked;
    bool calls;
  };
  const Case cases[] = {
      {true, true, true, false},   {false, false, false, false},
      {true, false, true, true},   {false, true, false, true},
      {true, true, false, true},   {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pane read " << c.pane_read << ", service now " << c.service_now
                                      << ", asked " << c.asked);
    AttachedPane a;
    a.backend->powered_flag = c.pane_read;
    a.reload();
    a.backend->powered_flag = c.service_now;
    const BluetoothOperation op{BluetoothOperation::SetPowered{c.asked}};
    a.request(op);
    EXPECT_EQ(a.backend->called("set_powered"), c.calls);
    EXPECT_EQ(a.backend->powered_flag, c.asked);
    EXPECT_EQ(a.pane->powered(), c.asked);
    EXPECT_EQ(flag(*a.pane, control::kEnabled), c.asked);
    EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(op), c.asked ? "Bluetooth enabled." : "Bluetooth disabled."));
  }
}

TEST(BluetoothPanePower, AReadingThatFailsAnswersTheRequestWithoutAChange) {
  AttachedPane a;
  a.backend->errors["read"] = "busctl timed out after 10 seconds";
  const BluetoothOperation off{BluetoothOperation::SetPowered{false}};
  a.request(off);
  EXPECT_FALSE(a.backend->called("set_powered"));
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(off), "Could not change Bluetooth power: busctl timed out after 10 seconds"));
  EXPECT_EQ(flag(*a.pane, control::kEnabled), true) << "the toggle shows the state last read";

  const BluetoothOperation scan{BluetoothOperation::StartScan{}};
  a.request(scan);
  EXPECT_FALSE(a.backend->called("start_scan"));
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(scan), "Could not change Bluetooth discovery: busctl timed out after 10 seconds"));

  // The same for the pane's own discovery button and a call on a device: nothing is asked after
  // the reading failed.
  a.press(control::kScan);
  EXPECT_EQ(a.pane->status_text(), "Could not change discovery: busctl timed out after 10 seconds");
  a.press(device_control_id(kHeadset, word::kDisconnect));
  EXPECT_EQ(a.pane->status_text(), "Could not disconnect Headset: busctl timed out after 10 seconds. Check that it is "
                                   "awake and in range, then retry.");
  EXPECT_TRUE(a.backend->calls().empty());
}

// ---- a service that stops answering ----

// Opens a gate after a while from another thread, so a pass that wrongly waited on the service
// ends the test late instead of never.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  std::thread fallback;
  std::atomic<bool> opened{false};
  Gate() {
    fallback = std::thread([this] {
      for (int i = 0; i < 300 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      open();
    });
  }
  ~Gate() {
    open();
    fallback.join();
  }
  void open() {
    if (!opened.exchange(true)) promise.set_value();
  }
};

TEST(BluetoothPaneSlowService, EveryCallRunsOffThePassWhichShowsCheckingAndPublishesOnReturn) {
  struct Case {
    std::string name;
    std::function<void(AttachedPane&)> act;
    std::optional<BluetoothOperation> op;
    std::string call;
    std::optional<std::string> published;
  };
  const BluetoothOperation off{BluetoothOperation::SetPowered{false}};
  const BluetoothOperation disconnect{BluetoothOperation::Disconnect{kHeadset}};
  const BluetoothOperation refresh{BluetoothOperation::Refresh{}};
  const Case cases[] = {
      {"power request", [&](AttachedPane& a) { a.request(off); }, off, "set_powered 0", "Bluetooth disabled."},
      {"disconnect request", [&](AttachedPane& a) { a.request(disconnect); }, disconnect,
       std::string("disconnect ") + kHeadset, "Disconnected Headset."},
      {"refresh request", [&](AttachedPane& a) { a.request(refresh); }, refresh, "", "Bluetooth devices refreshed."},
      {"discovery press", [](AttachedPane& a) { put(*a.pane, control::kScan, true); }, std::nullopt, "start_scan",
       std::nullopt},
      {"trust toggle", [](AttachedPane& a) { put(*a.pane, device_control_id(kHeadset, word::kTrusted), false); },
       std::nullopt, std::string("set_trusted ") + kHeadset, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedPane a;
    Gate gate;
    a.backend->call_gate = gate.future;
    if (c.op) {
      a.ask(*c.op);
    } else {
      c.act(a);
    }
    const auto start = std::chrono::steady_clock::now();
    sync(*a.pane);
    sync(*a.pane);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the pass waited on the service";
    EXPECT_TRUE(a.pane->busy());
    EXPECT_EQ(a.pane->status_text(), "Checking\u2026");
    if (c.op) {
      EXPECT_TRUE(a.now().is_running(key_of(*c.op))) << "nothing is published before the call returns";
    }

    gate.open();
    ASSERT_TRUE(a.settle()) << "the worker wakes the loop";
    if (!c.call.empty()) {
      EXPECT_EQ(a.backend->calls(), std::vector<std::string>{c.call});
    }
    EXPECT_NE(a.pane->status_text(), "Checking\u2026");
    if (c.published) {
      EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(*c.op), *c.published));
    }
  }
}

TEST(BluetoothPaneSlowService, APaneReadsTheServiceOnItsFirstPassWithoutWaitingForIt) {
  auto backend = std::make_shared<FakeBluez>();
  Gate gate;
  backend->call_gate = gate.future;
  auto pane = panes::bluetooth::load_pending(backend);
  // A request that arrives while the first reading runs is judged on a reading of its own.
  auto status = local_state::new_status();
  pane->with_operation_status_cell(status);
  const BluetoothOperation disconnect{BluetoothOperation::Disconnect{kHeadset}};
  local_state::set_status(status, OperationStatus::running(key_of(disconnect)));
  panes::bluetooth::perform(disconnect, pane->work(), status, backend,
                            [backend](std::string_view path) { return backend->name_of(path); });

  const auto start = std::chrono::steady_clock::now();
  sync(*pane);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(pane->busy());
  EXPECT_EQ(pane->status_text(), "Checking\u2026");
  EXPECT_TRUE(pane->devices().empty());
  EXPECT_TRUE(local_state::get_status(status).is_running(key_of(disconnect)));

  gate.open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto waker = zorv_ui::wake::LoopWaker::current();
  while ((pane->busy() || local_state::get_status(status).is_running(key_of(disconnect))) &&
         std::chrono::steady_clock::now() < deadline) {
    (void)waker->wait_until(deadline);
    sync(*pane);
  }
  EXPECT_EQ(pane->devices().size(), 2u);
  EXPECT_EQ(flag(*pane, device_control_id(kHeadset, word::kTrusted)), true) << "seeded from the first reading";
  EXPECT_EQ(local_state::get_status(status), OperationStatus::succeeded(key_of(disconnect), "Disconnected Headset."));
}

// ---- intents and the pass ----

TEST(BluetoothPaneIntents, EachRequestIsAnsweredWhenItsCallReturns) {
  struct Case {
    BluetoothOperation op;
    std::string call;
    OperationStatus::State state;
    std::string message;
  };
  const Case cases[] = {
      {BluetoothOperation{BluetoothOperation::SetPowered{false}}, "set_powered 0", OperationStatus::State::succeeded,
       "Bluetooth disabled."},
      {BluetoothOperation{BluetoothOperation::StartScan{}}, "start_scan", OperationStatus::State::succeeded,
       "Bluetooth discovery started."},
      {BluetoothOperation{BluetoothOperation::Refresh{}}, "", OperationStatus::State::succeeded,
       "Bluetooth devices refreshed."},
      {BluetoothOperation{BluetoothOperation::Disconnect{kHeadset}}, std::string("disconnect ") + kHeadset,
       OperationStatus::State::succeeded, "Disconnected Headset."},
      {BluetoothOperation{BluetoothOperation::Forget{kHeadset}}, std::string("forget ") + kHeadset,
       OperationStatus::State::succeeded, "Forgot Headset."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(key_of(c.op));
    AttachedPane a;
    a.request(c.op);
    if (!c.call.empty()) {
      EXPECT_EQ(a.backend->calls(), std::vector<std::string>{c.call});
    }
    EXPECT_EQ(a.now(), (OperationStatus{c.state, key_of(c.op), c.message}));
  }
}

TEST(BluetoothPaneIntents, ConnectFailurePublishesTheFailureText) {
  AttachedPane a;
  a.backend->list[0].connected = false;
  a.reload();
  a.backend->errors["connect"] = "Page Timeout";
  const BluetoothOperation op{BluetoothOperation::Connect{kHeadset}};
  a.request(op);
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(op), "Could not connect Headset: Page Timeout. Check that it is "
                                                         "awake and in range, then retry."));
}

TEST(BluetoothPaneIntents, DeviceNotListedEvenAfterAReloadFails) {
  AttachedPane a;
  const BluetoothOperation gone{BluetoothOperation::Connect{"/org/bluez/hci0/dev_GONE"}};
  a.request(gone);
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(gone), "Bluetooth device is no longer available"));

  // A device the pane has not seen yet but the service lists is found by the reload.
  a.backend->list.push_back({.path = "/org/bluez/hci0/dev_NEW", .name = "New", .paired = true});
  const BluetoothOperation fresh{BluetoothOperation::Connect{"/org/bluez/hci0/dev_NEW"}};
  a.request(fresh);
  EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(fresh), "Connected New."));
}

TEST(BluetoothPanePresses, PressWithNothingRunningActsAndOneDuringAnotherRequestDoesNotFireLater) {
  AttachedPane a;
  a.press(control::kScan);
  EXPECT_EQ(a.backend->calls(), std::vector<std::string>{"start_scan"});
  EXPECT_EQ(flag(*a.pane, control::kScan), false) << "the press is taken once";

  // A request of another pane runs; the press acts at once and is not kept for later.
  local_state::set_status(a.status, OperationStatus::running("settings.audio-operation:{}"));
  a.press(device_control_id(kHeadset, word::kDisconnect));
  EXPECT_EQ(a.backend->calls().size(), 2u);
  a.request(BluetoothOperation{BluetoothOperation::Refresh{}});
  EXPECT_EQ(a.backend->calls().size(), 2u) << "no earlier press fires during the later request";
  EXPECT_EQ(a.now().message, "Bluetooth devices refreshed.");
}

// Presses made while a call hangs wait their turn in the work place and are carried out in the
// order made once it has answered; of two flips of one switch the last value asked wins.
TEST(BluetoothPanePresses, PressesWhileACallHangsWaitTheirTurnAndTheLastFlipWins) {
  AttachedPane a;
  Gate service;
  a.backend->call_gate = service.future;
  const std::string trusted = device_control_id(kHeadset, word::kTrusted);
  a.backend->list[0].connected = true;
  put(*a.pane, device_control_id(kHeadset, word::kDisconnect), true);
  sync(*a.pane);
  put(*a.pane, trusted, false);
  sync(*a.pane);
  put(*a.pane, trusted, true);
  sync(*a.pane);
  put(*a.pane, trusted, false);
  sync(*a.pane);
  EXPECT_TRUE(a.backend->calls().empty()) << "a press went past the hung call";
  service.open();
  ASSERT_TRUE(a.settle());
  EXPECT_EQ(a.backend->calls(),
            (std::vector<std::string>{std::string("disconnect ") + kHeadset, std::string("set_trusted ") + kHeadset}));
  EXPECT_FALSE(a.backend->list[0].trusted) << "the last flip asked is the one carried out";
  EXPECT_EQ(flag(*a.pane, trusted), false);
}

// ---- discovery and refresh ----

TEST(BluetoothPaneDiscovery, ButtonTogglesOnlyItsOwnDiscoveryAndRequestOnlyStarts) {
  struct Case {
    bool scanning;
    // The discovery running is the program's own (else another program's).
    bool own;
    bool by_request;
    std::vector<std::string> calls;
    std::optional<std::string> status_text;
    std::string published;
    bool scanning_after;
  };
  const Case cases[] = {
      {false, false, false, {"start_scan"}, "Discovery started. Use Refresh as devices wake up.", "", true},
      {true, true, false, {"stop_scan"}, "Discovery stopped.", "", false},
      // Another program's discovery is not stopped, and the pane keeps drawing it as read.
      {true, false, false, {"stop_scan"}, "Discovery was started by another program and continues.", "", true},
      {false, false, true, {"start_scan"}, "Discovery started. Use Refresh as devices wake up.",
       "Bluetooth discovery started.", true},
      {true, false, true, {}, std::nullopt, "Bluetooth discovery started.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scanning=" << c.scanning << " own=" << c.own << " request=" << c.by_request);
    AttachedPane a;
    // The pane last read the opposite; a request is judged on what the service says when it arrives.
    a.backend->scanning_flag = !c.scanning;
    a.reload();
    a.backend->scanning_flag = c.scanning;
    a.backend->own_discovery = c.own;
    if (!c.by_request) a.reload();
    const BluetoothOperation op{BluetoothOperation::StartScan{}};
    if (c.by_request) {
      a.request(op);
      EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(op), c.published));
    } else {
      a.press(control::kScan);
    }
    EXPECT_EQ(a.backend->calls(), c.calls);
    EXPECT_EQ(a.pane->status_text(), c.status_text);
    EXPECT_EQ(a.backend->scanning_flag, c.scanning_after);
    EXPECT_EQ(a.pane->scanning(), c.scanning_after);
  }
}

// Discovery ends by itself (its child's time limit, or another program): while the pane shows it
// running, it reads the adapter again a while after its last reading, so the button stops offering
// to stop it; while discovery is off nothing is read on its own.
TEST(BluetoothPaneDiscovery, DiscoveryShownRunningIsReadAgainUntilItEnded) {
  AttachedPane a;
  a.backend->scanning_flag = true;
  a.reload();
  ASSERT_TRUE(a.pane->scanning());
  const auto wake = a.pane->next_wake_deadline();
  ASSERT_TRUE(wake);
  EXPECT_LE(wake->time_point(), std::chrono::steady_clock::now() + panes::bluetooth::kDiscoveryRecheck);
  a.backend->scanning_flag = false;

  const auto pass_at = [&](std::chrono::steady_clock::duration later) {
    zorv_ui::widget::SyncContext ctx;
    ctx.now = zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now() + later);
    a.pane->sync(ctx);
  };
  pass_at(std::chrono::seconds(1));
  EXPECT_FALSE(a.pane->busy()) << "read again too soon";
  pass_at(panes::bluetooth::kDiscoveryRecheck + std::chrono::seconds(1));
  EXPECT_TRUE(a.pane->busy()) << "no reading once the recheck was due";
  ASSERT_TRUE(a.settle());
  EXPECT_FALSE(a.pane->scanning());
  EXPECT_FALSE(a.pane->next_wake_deadline()) << "discovery off: nothing to wake for";
  EXPECT_TRUE(a.backend->calls().empty()) << "a recheck changes nothing";
  EXPECT_TRUE(a.now().is_none()) << "and publishes nothing";
}

TEST(BluetoothPaneDiscovery, FailedStartIsPublishedWithTheServiceError) {
  AttachedPane a;
  a.backend->errors["start_scan"] = "Bluetooth is turned off";
  const BluetoothOperation op{BluetoothOperation::StartScan{}};
  a.request(op);
  EXPECT_EQ(a.pane->status_text(), "Could not change discovery: Bluetooth is turned off");
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(op), "Could not change Bluetooth discovery: Bluetooth is turned off"));
}

TEST(BluetoothPaneRefresh, RefreshPublishesAndKeepsTheListOnFailureWhileReloadPublishesNothing) {
  AttachedPane a;
  a.backend->list.pop_back();
  a.reload();
  EXPECT_EQ(a.pane->devices().size(), 1u);
  EXPECT_TRUE(a.now().is_none()) << "a reload publishes nothing";

  a.backend->errors["devices"] = "adapter gone";
  const BluetoothOperation op{BluetoothOperation::Refresh{}};
  a.request(op);
  EXPECT_EQ(a.pane->devices().size(), 1u);
  EXPECT_EQ(a.pane->read_failure(), "Bluetooth devices could not be read: adapter gone");
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(op), "Could not refresh Bluetooth devices: adapter gone"));

  a.reload();
  EXPECT_EQ(a.pane->devices().size(), 1u) << "a failed reload keeps the list";
}

// ---- pairing ----

TEST(BluetoothPanePairing, ResultsBecomeTextsAndOutcomesWithoutFurtherInput) {
  struct Case {
    std::optional<std::string> pair_error;
    std::optional<std::string> connect_error;
    OperationStatus::State state;
    std::string text;
  };
  const Case cases[] = {
      {"Authentication Failed", std::nullopt, OperationStatus::State::failed,
       "Could not pair Mouse: Authentication Failed. Check that it is awake and in pairing mode, then retry."},
      {std::nullopt, "Page Timeout", OperationStatus::State::succeeded,
       "Mouse paired, but did not connect: Page Timeout. Use Connect to retry."},
      {std::nullopt, std::nullopt, OperationStatus::State::succeeded, "Mouse is paired and connected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AttachedPane a;
    if (c.pair_error) a.backend->errors["pair"] = *c.pair_error;
    a.backend->connect_error_after_pair = c.connect_error;
    // The pairing waits until the pane has been seen pairing, however fast the worker would be.
    std::promise<void> release;
    a.backend->pair_gate = release.get_future().share();
    (void)zorv_ui::wake::LoopWaker::current()->take_pending();
    const BluetoothOperation op{BluetoothOperation::Pair{kMouse}};
    a.request(op);
    EXPECT_EQ(a.pane->pairing(), kMouse);
    release.set_value();
    ASSERT_TRUE(a.finish_pairing()) << "the worker wakes the loop";
    EXPECT_EQ(a.pane->status_text(), c.text);
    EXPECT_EQ(a.now(), (OperationStatus{c.state, key_of(op), c.text}));
    EXPECT_FALSE(a.pane->pairing());
  }
}

// A request for the device whose pairing runs waits on that pairing and is answered with what it
// came to, asking the service nothing of its own; a request to pair another device meanwhile is
// refused at once, naming the pairing that runs. A second press starts no second pairing.
TEST(BluetoothPanePairing, ARequestForThePairingThatRunsWaitsOnItAnotherIsRefused) {
  AttachedPane a;
  std::promise<void> release;
  a.backend->pair_gate = release.get_future().share();
  a.backend->list.push_back({.path = "/org/bluez/hci0/dev_CC_03", .name = "Pad"});
  a.reload();
  (void)zorv_ui::wake::LoopWaker::current()->take_pending();
  a.press(device_control_id(kMouse, word::kPair));
  ASSERT_EQ(a.pane->pairing(), kMouse);
  a.press(device_control_id(kMouse, word::kPair));
  const BluetoothOperation other{BluetoothOperation::Pair{"/org/bluez/hci0/dev_CC_03"}};
  a.request(other);
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(other), "Pairing Mouse is still running"));
  local_state::set_status(a.status, OperationStatus::none());
  const BluetoothOperation same{BluetoothOperation::Pair{kMouse}};
  a.request(same);
  EXPECT_TRUE(a.now().is_running(key_of(same))) << "the request did not wait on the pairing";
  release.set_value();
  ASSERT_TRUE(a.finish_pairing());
  EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(same), "Mouse is paired and connected."));
  std::size_t pairs = 0;
  for (const auto& call : a.backend->calls()) pairs += call.starts_with("pair ") ? 1 : 0;
  EXPECT_EQ(pairs, 1u);
}

TEST(BluetoothPanePairing, DeviceGoneMeanwhileIsDroppedOnceThePairingEndedAndCancelPublishesNothing) {
  AttachedPane a;
  std::promise<void> release;
  a.backend->pair_gate = release.get_future().share();
  const BluetoothOperation op{BluetoothOperation::Pair{kMouse}};
  (void)zorv_ui::wake::LoopWaker::current()->take_pending();
  const int readings_before = a.backend->readings();
  a.request(op);
  // The request's pairing reads the service first, to judge that the device is still there; the
  // device goes only once that reading took what it read, while the pairing itself runs.
  const auto asked = std::chrono::steady_clock::now();
  while (a.backend->readings() == readings_before && std::chrono::steady_clock::now() - asked < 10s) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(a.backend->readings(), readings_before) << "the pairing never read the service";
  a.press(device_control_id(kMouse, word::kCancel));
  EXPECT_EQ(a.pane->status_text(), "Cancelled pairing Mouse.");
  EXPECT_TRUE(a.now().is_running(key_of(op))) << "cancelling publishes nothing";
  // The service lost the device while pairing ran. A reading taken while the pairing runs is not
  // shown (it could predate the pairing's end); the one after the pairing is.
  a.backend->list.pop_back();
  a.reload();
  EXPECT_EQ(a.pane->devices().size(), 2u);
  release.set_value();
  ASSERT_TRUE(a.finish_pairing());
  EXPECT_EQ(a.now(), OperationStatus::succeeded(key_of(op), "Mouse is paired and connected."));
  EXPECT_EQ(a.pane->devices().size(), 1u);
}

// ---- readings against changes ----

// What a pane shows of the service, as far as a change touches it.
struct Shown {
  std::optional<bool> powered;
  bool scanning;
  std::vector<std::string> connected;
  std::size_t devices;
  bool operator==(const Shown&) const = default;
};
Shown shown(const panes::bluetooth::BluetoothPane& pane) {
  Shown out{pane.powered(), pane.scanning(), {}, pane.devices().size()};
  for (const auto& d : pane.devices()) {
    if (d.connected) out.connected.push_back(d.path);
  }
  return out;
}

// A reading of the pane that began before a change ended, and answers once it ended or while it
// still runs, never overwrites what the change did: it is dropped and read again, at once or once
// the change has ended. The change is a request's or a press's, carried out in the work place.
TEST(BluetoothPaneReadings, AReadingThatBeganBeforeAChangeEndedDoesNotUndoIt) {
  struct Case {
    std::string name;
    // Leaves the change for the pane's next pass.
    std::function<void(AttachedPane&)> change;
    Shown after;
  };
  const BluetoothOperation off{BluetoothOperation::SetPowered{false}};
  const BluetoothOperation scan{BluetoothOperation::StartScan{}};
  const BluetoothOperation disconnect{BluetoothOperation::Disconnect{kHeadset}};
  const BluetoothOperation forget{BluetoothOperation::Forget{kHeadset}};
  const Case cases[] = {
      {"power off", [&](AttachedPane& a) { a.ask(off); }, {false, false, {kHeadset}, 2}},
      {"discovery", [&](AttachedPane& a) { a.ask(scan); }, {true, true, {kHeadset}, 2}},
      {"disconnect", [&](AttachedPane& a) { a.ask(disconnect); }, {true, false, {}, 2}},
      {"forget", [&](AttachedPane& a) { a.ask(forget); }, {true, false, {}, 1}},
      {"trust toggle", [](AttachedPane& a) { put(*a.pane, device_control_id(kHeadset, word::kTrusted), false); },
       {true, false, {kHeadset}, 2}},
  };
  for (const bool change_ended_first : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (change_ended_first ? ", answered after the change ended" : ", answered while it runs"));
      AttachedPane a;
      const Shown before = shown(*a.pane);
      const bool trusted_before = a.backend->list[0].trusted;

      // The pane's reading takes what the service says now, and is held on its way back.
      Gate answer;
      a.backend->hold_next_answer = answer.future;
      const int readings = a.backend->readings();
      a.pane->reload_devices();
      ASSERT_TRUE(a.pane->busy());
      for (int i = 0; i < 500 && a.backend->readings() == readings; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_GT(a.backend->readings(), readings) << "the held reading never read";

      if (change_ended_first) {
        c.change(a);
        ASSERT_TRUE(a.wait_for([&] { return !a.pane->work().changing(); }));
        answer.open();
        ASSERT_TRUE(a.settle());
      } else {
        // The change waits on the service, as a slow one does, while the stale answer arrives.
        Gate service;
        a.backend->call_gate = service.future;
        c.change(a);
        sync(*a.pane);
        ASSERT_TRUE(a.pane->work().changing());
        answer.open();
        // The stale answer comes back while the change still hangs: the passes meanwhile take
        // nothing of it.
        for (int i = 0; i < 40; ++i) {
          sync(*a.pane);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(shown(*a.pane), before) << "nothing is taken while the change runs";
        service.open();
        a.backend->call_gate.reset();
        ASSERT_TRUE(a.settle());
      }
      ASSERT_TRUE(a.wait_for([&] { return shown(*a.pane) == c.after; })) << "the pane never showed the change";
      a.pass();
      EXPECT_EQ(shown(*a.pane), c.after);
      if (c.name == "trust toggle") {
        ASSERT_TRUE(trusted_before);
        EXPECT_EQ(flag(*a.pane, device_control_id(kHeadset, word::kTrusted)), false);
      }
    }
  }
}

// A refresh asked while a pairing runs reads nothing then: it ends at once, failed, naming the
// pairing, and never answers "refreshed" for a reading it did not take. The reading it owes follows
// the pairing's end, and shows what changed meanwhile.
TEST(BluetoothPaneReadings, ARefreshAskedDuringAPairingEndsAtOnceAndTheListIsReadWhenItEnds) {
  AttachedPane a;
  std::promise<void> release;
  a.backend->pair_gate = release.get_future().share();
  (void)zorv_ui::wake::LoopWaker::current()->take_pending();
  a.press(device_control_id(kMouse, word::kPair));
  ASSERT_EQ(a.pane->pairing(), kMouse);
  // Another program renames a device meanwhile.
  a.backend->list[0].name = "Renamed Elsewhere";

  const int readings = a.backend->readings();
  const BluetoothOperation refresh{BluetoothOperation::Refresh{}};
  a.ask(refresh);
  const std::string text =
      "Bluetooth devices not refreshed: Pairing Mouse is still running; the list is read again when it ends";
  EXPECT_EQ(a.now(), OperationStatus::failed(key_of(refresh), text));
  EXPECT_EQ(a.backend->readings(), readings) << "nothing was read for the refresh";
  EXPECT_EQ(a.pane->devices()[0].name, "Headset");

  release.set_value();
  ASSERT_TRUE(a.wait_for([&] { return !a.pane->pairing() && !a.pane->busy() && a.pane->devices()[0].name != "Headset"; }));
  EXPECT_EQ(a.pane->devices()[0].name, "Renamed Elsewhere");
  const auto& listed = a.pane->devices();
  const auto mouse = std::ranges::find_if(listed, [](const BluetoothDevice& d) { return d.path == kMouse; });
  ASSERT_NE(mouse, listed.end());
  EXPECT_TRUE(mouse->paired);
  EXPECT_EQ(a.pane->status_text(), "Mouse is paired and connected.");
}

// A press that asks the service nothing acts on the pass that sees it, while a call hangs.
TEST(BluetoothPaneReadings, DetailsOpenAndCloseWhileACallHangs) {
  AttachedPane a;
  const std::string details = device_control_id(kHeadset, word::kDetails);
  a.press(details);
  ASSERT_EQ(a.pane->expanded(), kHeadset);
  Gate service;
  a.backend->call_gate = service.future;
  put(*a.pane, control::kRefresh, true);
  sync(*a.pane);
  ASSERT_TRUE(a.pane->busy());
  put(*a.pane, details, true);
  sync(*a.pane);
  EXPECT_EQ(a.pane->expanded(), std::nullopt) << "Less waited for the hung call";
  EXPECT_TRUE(a.pane->busy());
  service.open();
  ASSERT_TRUE(a.settle());
}

// A pane whose first reading failed claims nothing of the adapter, says why in its part's line,
// and is asked again by the pane base while it is shown, with no input, until a reading succeeds;
// once read it wakes for nothing more.
TEST(BluetoothPaneReadings, AFailedFirstReadingIsSaidAndReadAgainWhileShown) {
  auto backend = std::make_shared<FakeBluez>();
  backend->errors["read"] = "busctl timed out after 10 seconds";
  AttachedPane a(backend);
  EXPECT_FALSE(a.pane->read());
  EXPECT_EQ(a.pane->powered(), std::nullopt) << "a failed reading claims no state";
  EXPECT_TRUE(a.pane->devices().empty());
  EXPECT_EQ(a.pane->read_failure(), "Bluetooth devices could not be read: busctl timed out after 10 seconds");
  const auto wake = a.pane->next_wake_deadline();
  ASSERT_TRUE(wake) << "the pane wakes for its next reading without input";
  EXPECT_LE(wake->time_point(), std::chrono::steady_clock::now() + settings_app::RereadRule::kAfter);

  backend->errors.clear();
  ASSERT_TRUE(a.wait_for([&] { return a.pane->read(); })) << "never asked again";
  EXPECT_EQ(a.pane->powered(), true);
  EXPECT_EQ(a.pane->devices().size(), 2u);
  EXPECT_EQ(a.pane->read_failure(), std::nullopt) << "the failure line goes with the reading that read";
  EXPECT_EQ(flag(*a.pane, control::kEnabled), true) << "the controls are written from the first good reading";
  EXPECT_FALSE(a.pane->next_wake_deadline()) << "read: nothing more to wake for";
  EXPECT_TRUE(backend->calls().empty()) << "readings change nothing";
}

// ---- forget, trust, rename ----

TEST(BluetoothPaneForget, FirstPressAsksSecondForgetsFailureKeepsItPending) {
  AttachedPane a;
  a.backend->list[1].paired = true;
  a.reload();
  const std::string forget_headset = device_control_id(kHeadset, word::kForget);
  a.press(forget_headset);
  EXPECT_FALSE(a.backend->called("forget"));
  EXPECT_EQ(a.pane->forget_pending(), kHeadset);
  EXPECT_EQ(a.pane->status_text(), "Forget Headset? This removes its bond and keys.");

  a.press(device_control_id(kMouse, word::kForget));
  EXPECT_EQ(a.pane->forget_pending(), kMouse) << "another device's press moves the mark";
  EXPECT_FALSE(a.backend->called("forget"));

  a.backend->errors["forget"] = "busy";
  a.press(device_control_id(kMouse, word::kForget));
  EXPECT_EQ(a.pane->status_text(), "Could not forget Mouse: busy");
  EXPECT_EQ(a.pane->forget_pending(), kMouse);

  a.backend->errors.clear();
  a.press(device_control_id(kMouse, word::kForget));
  EXPECT_EQ(a.pane->status_text(), "Forgot Mouse. Pair it again to reconnect.");
  EXPECT_FALSE(a.pane->forget_pending());
  EXPECT_EQ(a.pane->devices().size(), 1u);
}

TEST(BluetoothPaneTrust, FailedChangePutsTheToggleBackAndEmptyAliasIsPassedOn) {
  AttachedPane a;
  const std::string trusted = device_control_id(kHeadset, word::kTrusted);
  a.backend->errors["set_trusted"] = "not allowed";
  put(*a.pane, trusted, false);
  a.pass();
  EXPECT_EQ(a.pane->status_text(), "Could not change device trust: not allowed");
  EXPECT_EQ(flag(*a.pane, trusted), true);

  a.backend->errors.clear();
  put(*a.pane, trusted, false);
  a.pass();
  EXPECT_EQ(a.pane->status_text(), "Headset now requires service authorisation.");
  EXPECT_TRUE(a.now().is_none()) << "trust changes publish nothing";

  a.press(device_control_id(kHeadset, word::kRename));
  EXPECT_EQ(a.pane->status_text(), "Renamed device to .");
  EXPECT_TRUE(a.backend->called(std::string("set_alias ") + kHeadset + " "));
}

}  // namespace bluetooth_pane_test
