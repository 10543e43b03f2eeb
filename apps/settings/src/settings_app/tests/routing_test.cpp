/*
 * Sends requests to the app as a kind, a JSON payload, a mode and a request id, and checks the
 * answer, the pane selected and the outcome reported later. A started device-local request leaves
 * an intent in a cell and a running mark under a key; a pane takes the intent and publishes a
 * result under that key, and operation_failure then hands it to the caller and frees the runner.
 * Several tests play the pane's part themselves by taking the intent and publishing. Account
 * checks and removals run on workers against the fixture's account store, so their outcomes are
 * polled for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions/operation_keys.hpp"
#include "app_fixture.hpp"
#include "panes/placeholder/placeholder_pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "holding_pane.hpp"
#include "zorv_ui/draw/frame.hpp"

namespace app_test {
namespace routing_test {

using settings_app::AccountRequest;
using settings_app::OperationStatus;
using Kind = w::OperationOutcome::Kind;

constexpr std::string_view kVolume = R"({"SetOutputVolume":{"value":0.5}})";
constexpr std::string_view kAudio = "settings.audio-operation";
constexpr std::string_view kAccount = "settings.account-operation";

// A fresh app stands on Network, so Network in the last column means that the request moved
// nothing. Account requests select their pane once the payload decodes, before mode and account
// kind are judged: Add with pop3 fails, yet External Accounts is shown. The provider and update
// requests that are refused leave the selection alone.
TEST_F(AppTest, RoutingTableAnswersByKindModeAndPayload) {
  struct Case {
    std::string kind;
    std::uint8_t mode;
    std::string payload;
    std::string answer;
    Pane selected;
  };
  const Case cases[] = {
      {"settings.audio-operation", 1, std::string(kVolume), "started", Pane::Sound},
      {"settings.audio-operation", 2, std::string(kVolume), "not handled", Pane::Network},
      {"settings.audio-operation", 0, std::string(kVolume), "not handled", Pane::Network},
      {"settings.open-pane", 2, R"("about")", "handled", Pane::About},
      {"settings.open-pane", 2, R"("default-apps")", "handled", Pane::DefaultApps},
      {"settings.open-pane", 1, R"("about")", "not handled", Pane::Network},
      {"settings.open-pane", 2, R"("nowhere")", "failed: Settings pane is no longer available", Pane::Network},
      {"settings.update-operation", 2, R"("ReviewRollback")", "handled", Pane::Updates},
      {"settings.update-operation", 2, R"("Check")", "failed: operation kind does not match update operation",
       Pane::Network},
      {"settings.agent-provider-operation", 2, R"({"Add":{"protocol":"anthropic"}})",
       "failed: provider configuration requires an effect operation", Pane::Network},
      {"settings.account-operation", 0, R"({"Add":{"kind":"mail"}})",
       "failed: operation kind does not match account operation", Pane::ExternalAccounts},
      {"settings.account-operation", 2, R"({"Add":{"kind":"mail"}})", "handled", Pane::ExternalAccounts},
      {"settings.account-operation", 2, R"({"Add":{"kind":"pop3"}})", "failed: unknown account kind",
       Pane::ExternalAccounts},
      {"settings.account-operation", 1, R"({"Add":{"kind":"mail"}})",
       "failed: operation kind does not match account operation", Pane::ExternalAccounts},
      {"settings.account-operation", 2, R"({"Test":{"id":"a"}})",
       "failed: operation kind does not match account operation", Pane::ExternalAccounts},
      {"settings.account-operation", 3, R"("SubmitForm")", "failed: operation kind does not match account operation",
       Pane::ExternalAccounts},
      {"settings.account-operation", 1, R"("SubmitForm")", "handled", Pane::ExternalAccounts},
      {"settings.account-operation", 3, R"("CancelForm")", "handled", Pane::ExternalAccounts},
      {"settings.made-up-operation", 1, "{}", "not handled", Pane::Network},
  };
  // Each row gets a new app, since both the selected pane and a request still running would
  // otherwise carry over into the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " mode " + std::to_string(c.mode) + " " + c.payload);
    make_app();
    EXPECT_EQ(describe(route(c.kind, c.payload, c.mode)), c.answer);
    EXPECT_EQ(m_app->selected_pane(), c.selected);
  }
}

// The review only opens a panel of the Updates pane, which takes it as its intent; nothing runs,
// and an intent of a request that runs is never pushed aside for it.
TEST_F(AppTest, ReviewRollbackIsHandedToTheUpdatesPaneWhenTheIntentCellIsFree) {
  // First the free cell: the review must arrive there as an update intent while the status stays
  // empty, because no request is marked as running for it.
  make_app();
  EXPECT_EQ(describe(route("settings.update-operation", R"("ReviewRollback")", 2)), "handled");
  const auto handed = m_app->intent_cell().get();
  const auto* review = handed.get<records::UpdateOperation>();
  ASSERT_NE(review, nullptr);
  EXPECT_TRUE(std::holds_alternative<records::UpdateOperation::ReviewRollback>(review->value));
  EXPECT_EQ(local_state::get_status(m_app->status_cell()), OperationStatus::none());

  make_app();
  // Now the cell is filled by hand with a power intent before the review is asked for. The answer
  // is still handled, so only the tag left in the cell shows that the earlier intent was kept.
  const records::PowerOperation waiting{records::PowerOperation::SetAutoSuspend{true}};
  (void)local_state::set_device_result(m_app->intent_cell(), settings_app::DeviceLocalIntent{waiting});
  EXPECT_EQ(describe(route("settings.update-operation", R"("ReviewRollback")", 2)), "handled");
  EXPECT_EQ(m_app->intent_cell().get().tag(), settings_app::IntentTag::power);
}

// Two ways to be undecodable: an opening brace alone is not complete JSON, while 42 is valid JSON
// but not the string a pane id needs. Searching backwards from position 0 finds the prefix only at
// the very start, so the wording after it stays free.
TEST_F(AppTest, UndecodablePayloadsAreRefusedWithTheReadersMessage) {
  make_app();
  const std::string account = describe(route(std::string(kAccount), "{", 2));
  EXPECT_EQ(account.rfind("failed: ", 0), 0U) << account;
  EXPECT_EQ(m_app->selected_pane(), Pane::Network);  // nothing decoded, nothing selected
  const std::string pane = describe(route("settings.open-pane", "42", 2));
  EXPECT_EQ(pane.rfind("failed: ", 0), 0U) << pane;
}

// Open and Edit both become open_edit, and the id in the payload must come through unchanged.
// Requests that name no account are compared with an empty id and a default kind, so anything left
// in those fields fails the comparison.
TEST_F(AppTest, AccountRequestsReachTheAccountsPaneCell) {
  struct Case {
    std::uint8_t mode;
    std::string payload;
    AccountRequest request;
  };
  using Tag = AccountRequest::Tag;
  const Case cases[] = {
      {2, R"({"Add":{"kind":"caldav"}})", {Tag::open_add, settings_app::AccountKind::caldav, ""}},
      {2, R"({"Add":{"kind":"nextcloud"}})", {Tag::open_add, settings_app::AccountKind::nextcloud, ""}},
      {2, R"({"Open":{"id":"acc-1"}})", {Tag::open_edit, {}, "acc-1"}},
      {2, R"({"Edit":{"id":"acc-2"}})", {Tag::open_edit, {}, "acc-2"}},
      {2, R"({"Reauthenticate":{"id":"acc-3"}})", {Tag::open_reauth, {}, "acc-3"}},
      {2, R"("CancelForm")", {Tag::cancel_form, {}, ""}},
      {2, R"("CancelReauthentication")", {Tag::cancel_reauth, {}, ""}},
      {1, R"("SubmitForm")", {Tag::submit_form, {}, ""}},
      {1, R"("SubmitReauthentication")", {Tag::submit_reauth, {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    make_app();
    EXPECT_EQ(describe(route(std::string(kAccount), c.payload, c.mode)), "handled");
    EXPECT_EQ(m_app->account_request_cell().get(), c.request);
  }
}

// ---- device-local outcomes ----

TEST_F(AppTest, DeviceLocalOutcomeIsReportedOnceUnderTheRunningKey) {
  // Follows one request from start to finish. The key is made from the kind and the payload, and
  // the same key marks the status, is needed to publish the result, and goes away once the outcome
  // is collected.
  make_app();
  ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
  ASSERT_TRUE(m_app->running());
  const std::string key = *m_app->running_key();
  EXPECT_EQ(key, *actions::device_local_operation_key(kAudio, kVolume));
  EXPECT_EQ(m_app->status_cell().get(), OperationStatus::running(key));

  // There is one runner, so the same change under another request id is refused while request 7 is
  // open. The refusal must leave request 7 untouched, which the next lines rely on.
  EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})),
            "failed: another device-local Settings operation is still running");
  EXPECT_FALSE(m_app->operation_failure({7}, false));
  EXPECT_FALSE(m_app->operation_failure({9}, false));  // another request id

  // The test stands in for the pane: it takes the intent out of the cell, then publishes under the
  // running key, which is how the result finds its request.
  ASSERT_TRUE(local_state::take_intent<records::AudioOperation>(m_app->intent_cell()));
  ASSERT_TRUE(local_state::publish_outcome(m_app->status_cell(), key, true, "Output volume set to 50%"));
  const auto outcome = m_app->operation_failure({7}, false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (w::OperationOutcome{Kind::succeeded, "", "Output volume set to 50%"}));
  EXPECT_FALSE(m_app->running());
  EXPECT_FALSE(m_app->running_key());
  EXPECT_TRUE(m_app->status_cell().get().is_none());
  // Collecting the outcome used it up. A second look finds nothing, and the runner is free for
  // request 8.
  EXPECT_FALSE(m_app->operation_failure({7}, false));
  EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})), "started");
}

// The result is published while the intent still lies in the cell, and it counts all the same. The
// pane's own words become the message, and the code is the fixed one for device-local failures.
TEST_F(AppTest, PaneFailureIsReportedWithTheDeviceLocalCode) {
  make_app();
  ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
  const std::string key = *m_app->running_key();
  ASSERT_TRUE(local_state::publish_outcome(m_app->status_cell(), key, false, "Output volume could not be changed: busy"));
  EXPECT_EQ(m_app->operation_failure({7}, true),  // a cancel after the result reports the result
            (w::OperationOutcome{Kind::failed, "device_local_operation_failed", "Output volume could not be changed: busy"}));
}

// The intent is still in the cell, so no pane has begun and the request can be ended on the spot.
// The intent has to go along with the mark, or a pane could later carry out a change whose caller
// was told it was cancelled.
TEST_F(AppTest, CancelEndsTheRunningRequestAndWithdrawsItsIntent) {
  make_app();
  ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
  ASSERT_TRUE(m_app->intent_cell().get().intent);
  const auto outcome = m_app->operation_failure({7}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::cancelled);
  EXPECT_FALSE(m_app->running());
  EXPECT_FALSE(m_app->running_key());
  EXPECT_FALSE(m_app->intent_cell().get().intent);
  EXPECT_TRUE(m_app->status_cell().get().is_none());
  EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})), "started");
}

// Once the intent is taken the change may already be under way, so a cancel gives no outcome and
// the request stays open until the pane publishes. The two rows cover the two cells an intent can
// wait in, one for operations and one for the device mesh.
TEST_F(AppTest, CancelAfterThePaneTookTheIntentWaitsForThePanesOutcome) {
  struct Case {
    std::string_view name;
    std::string kind;
    std::string payload;
  };
  const Case cases[] = {
      {"operation intent", std::string(kAudio), std::string(kVolume)},
      {"device-mesh intent", "settings.device-mesh-operation", R"({"SetService":{"service":"sync","enabled":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_app();
    ASSERT_EQ(describe(route(c.kind, c.payload, 1, {7})), "started");
    const std::string key = *m_app->running_key();
    // Each kind is taken from its own cell; looking in the other one would find nothing and stop
    // the test at the check below.
    const bool taken = c.kind == kAudio ? local_state::take_intent<records::AudioOperation>(m_app->intent_cell()).has_value()
                                        : local_state::take_device_mesh_intent(m_app->device_mesh_intent_cell()).has_value();
    ASSERT_TRUE(taken);

    // The caller gives up (cancel once, then only looked at): the pane is still working on it.
    EXPECT_FALSE(m_app->operation_failure({7}, true));
    EXPECT_FALSE(m_app->operation_failure({7}, false));
    EXPECT_TRUE(m_app->running());
    EXPECT_EQ(m_app->status_cell().get(), OperationStatus::running(key));
    // The runner stays taken after the cancel, so a new change cannot start beside the one the
    // pane is still making.
    EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})),
              "failed: another device-local Settings operation is still running");

    // The late result still reaches the caller as succeeded, although it asked for a cancel: it
    // learns what really happened to the setting.
    ASSERT_TRUE(local_state::publish_outcome(m_app->status_cell(), key, true, "applied"));
    EXPECT_EQ(m_app->operation_failure({7}, false), (w::OperationOutcome{Kind::succeeded, "", "applied"}));
    EXPECT_FALSE(m_app->running());
    EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})), "started");
  }
}

// The status cell can be overwritten by something that does not belong to the running request. The
// request must then end as failed with a reason of its own, since a mark left standing would make
// the runner refuse every later request.
TEST_F(AppTest, TheRunningMarkNeverOutlivesItsRequest) {
  const std::string other_key = R"(settings.audio-operation:"other")";
  const std::string replaced = "the operation was interrupted because its status was replaced before it finished";
  const std::string closed = "the operation was interrupted because its pane was closed";
  struct Case {
    std::string_view name;
    OperationStatus foreign;
    bool close_pane;  // the pane is closed after the foreign status was written
    bool sync;        // a window pass comes before the outcome is asked for
    std::string message;
  };
  // The rows differ in what notices the replaced status: closing the pane, asking for the outcome,
  // or a window pass. In the first row the pane's closing gives the message, although the status
  // had been replaced before that.
  const Case cases[] = {
      {"result under another key, then the pane closed", OperationStatus::succeeded(other_key, "x"), true, false, closed},
      {"result under another key, outcome asked", OperationStatus::failed(other_key, "x"), false, false, replaced},
      {"running under another key, window pass", OperationStatus::running(other_key), false, true, replaced},
      {"status cleared, window pass", OperationStatus::none(), false, true, replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_app();
    ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
    const std::string key = *m_app->running_key();
    // With the intent taken the request counts as being worked on, so it is the foreign status or
    // the closed pane that ends it, not a withdrawn intent.
    ASSERT_TRUE(local_state::take_intent<records::AudioOperation>(m_app->intent_cell()));
    (void)m_app->status_cell().set(c.foreign);
    if (c.close_pane) m_app->select_pane(Pane::Bluetooth);
    if (c.sync) {
      w::SyncContext ctx;
      m_app->sync(ctx);
    }
    // The foreign status carries the text x, which must not turn up here: a result under another
    // key is never passed on as this request's own.
    EXPECT_EQ(m_app->operation_failure({7}, false),
              (w::OperationOutcome{Kind::failed, "device_local_operation_failed", c.message}));
    EXPECT_FALSE(m_app->running());
    EXPECT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {8})), "started");
  }
}

// Selecting another pane closes the one that was to perform the request. Whether or not the intent
// was taken, the caller gets the same failure, and no intent may stay behind for a pane opened
// later. Here the test takes the intent itself, with no held work behind it; the RunnersMark test
// covers a change that outlives its pane.
TEST_F(AppTest, ClosingThePerformingPaneFailsItsRequest) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "intent taken" : "intent untaken");
    make_app();
    ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
    if (taken) {
      ASSERT_TRUE(local_state::take_intent<records::AudioOperation>(m_app->intent_cell()));
    }
    m_app->select_pane(Pane::Bluetooth);
    EXPECT_FALSE(m_app->intent_cell().get().intent);
    const auto outcome = m_app->operation_failure({7}, false);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (w::OperationOutcome{Kind::failed, "device_local_operation_failed",
                                             "the operation was interrupted because its pane was closed"}));
    EXPECT_FALSE(m_app->running());
  }
}

TEST_F(AppTest, RequestForAPaneThatCannotPerformItEndsAtOnce) {
  // Another program's request may come before the window's first frame; the pane is built only
  // then, and the request ends with that layout rather than waiting forever. (Sound carries out
  // no request without an instance that performs it.)
  for (const bool first_frame_drawn : {true, false}) {
    SCOPED_TRACE(first_frame_drawn ? "after the first frame" : "before the first frame");
    // Sound is built as a pane that performs nothing, so the request can be accepted but never
    // carried out.
    idle_panes = {Pane::Sound};
    make_app(/*performers=*/{});
    zorv_ui::draw::FrameRenderer frame;
    if (first_frame_drawn) frame.layout(*m_app, {1280, 800});
    // The answer is started in both orders, even when the pane has already been laid out. The
    // failure therefore comes through operation_failure, not as a refusal here.
    ASSERT_EQ(describe(route(std::string(kAudio), std::string(kVolume), 1, {7})), "started");
    if (!first_frame_drawn) frame.layout(*m_app, {1280, 800});
    EXPECT_FALSE(m_app->intent_cell().get().intent);  // withdrawn
    const auto outcome = m_app->operation_failure({7}, false);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::failed);
    EXPECT_EQ(outcome->message, "this setting cannot be changed in this version of Settings");
    EXPECT_FALSE(m_app->running());
  }
}

// ---- the runner's mark and the work a pane took ----

// However the change a pane took for a request ends (it succeeds, fails, or ends after its pane
// was dropped), the request ends with it and the runner takes the next request within a second.
TEST(RunnersMark, TheNextRequestIsAcceptedWithinASecondOfTheTakenChangesEnd) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // Only fails ends the held change as a failure. The dropped row ends it as a success, to show
  // that the result still counts after its pane has gone.
  enum class End { succeeds, fails, dropped_then_ends };
  struct Case {
    std::string_view name;
    End end;
    Kind kind;
  };
  const std::string done(settings_app::testing::kHeldWorkDone);
  const Case cases[] = {
      {"succeeds", End::succeeds, Kind::succeeded},
      {"fails", End::fails, Kind::failed},
      {"pane dropped, its change ends", End::dropped_then_ends, Kind::succeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps its own share of the held change, so it can still end it after the pane has
    // been dropped. It is also declared before the window because the pane loader captures it by
    // reference, and the window, destroyed first, must not outlive it.
    auto change = std::make_shared<settings_app::testing::HeldWork>();
    settings_app::SettingsAppServices services;
    services.pane_loader = [&](Pane pane, const settings_app::PaneCells& cells,
                               std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      // Sound alone gets the pane that holds its work; the others are placeholders, enough for
      // opening Bluetooth further down.
      if (pane != Pane::Sound) return settings_app::BuiltPane{panes::placeholder::PlaceholderPane::make(pane), false};
      return settings_app::BuiltPane{std::make_unique<settings_app::testing::HoldingPane>(cells, change), true};
    };
    settings_app::testing::RootWindow window(std::move(services));
    // Sends a real request each time it is called and is true only when that request was started.
    // A refusal gives false, so the same lambda can be repeated below until the runner accepts
    // one.
    const auto volume = [&] {
      const auto answer = window.invoke_from_outside("settings.section:sound", "volume", {{"value", 0.4}});
      return answer && std::holds_alternative<w::Started>(*answer);
    };
    ASSERT_TRUE(volume());
    // The request has to be taken before the change is ended or its pane dropped. Until then,
    // closing the pane would withdraw the intent and a different path would be tested.
    ASSERT_TRUE(window.until([&] { return change->key.has_value(); })) << "the pane never took the request";
    EXPECT_TRUE(window.app().running());

    if (c.end == End::dropped_then_ends) {
      // A person opens another pane: the change runs on.
      ASSERT_TRUE(window.click("Bluetooth"));
      window.pass();
      EXPECT_FALSE(window.poll().has_value()) << "the change ended with its pane";
    }
    change->end(c.end != End::fails);
    // The clock starts once the change has ended, so the one second covers collecting the outcome
    // as well as getting the next request accepted.
    const auto ended = Clock::now();
    const auto outcome = window.outcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, c.kind);
    // The held work gives the same text for success and failure, so only the kind checked above
    // tells the two apart.
    EXPECT_EQ(outcome->message, done);
    ASSERT_TRUE(window.until(volume)) << "the runner never took the next request";
    EXPECT_LT(Clock::now() - ended, 1s);
  }
}

// ---- the account route ----

std::optional<w::OperationOutcome> wait_for_outcome(settings_app::SettingsApp& app, w::RequestId id) {
  // Up to 500 looks with 5 ms between them, so about 2.5 seconds before giving up. Passing false
  // only looks and does not cancel. An outcome is handed out once, so the one found must be
  // returned straight away.
  for (int i = 0; i < 500; ++i) {
    if (auto outcome = app.operation_failure(id, false)) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An empty result means that no outcome came in time, and it fails the callers' comparisons
  // instead of hanging the test.
  return std::nullopt;
}

// The two requests fail at different points. An unknown id is refused in the answer itself, while
// dav-1 is a stored account, so its check starts and fails only afterwards, when no secret is
// found for it.
TEST_F(AppTest, AccountCheckNeedsAStoredAccountAndItsCredential) {
  accounts->accounts = {{"mail-1", "email", "Work"}, {"dav-1", "caldav", ""}};
  accounts->secrets = {{"mail-1", "hunter2"}};
  make_app();
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"gone"}})", 1)), "failed: account no longer exists");
  // The credential is looked for on the check's worker; its absence is the check's outcome.
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"dav-1"}})", 1, {5})), "started");
  EXPECT_EQ(wait_for_outcome(*m_app, {5}),
            (w::OperationOutcome{Kind::failed, "account_connection_failed",
                                 "this account has no saved credential; sign in again first"}));
  EXPECT_FALSE(m_app->account_check_in_flight());
  EXPECT_EQ(m_app->selected_pane(), Pane::ExternalAccounts);
}

// A refusal from the prober is passed on word for word, while the raise case gets the prefix
// account check failed. Both end as failed with the same code, and the check must no longer count
// as in flight, or the next one would be refused.
TEST_F(AppTest, AccountCheckRunsOneAtATimeAndReportsItsResult) {
  struct Case {
    FakeProber::Mode mode;
    w::OperationOutcome outcome;
  };
  const Case cases[] = {
      {FakeProber::Mode::succeed, {Kind::succeeded, "", "Signed in to mail-1"}},
      {FakeProber::Mode::fail, {Kind::failed, "account_connection_failed", "IMAP sign-in refused for mail-1"}},
      {FakeProber::Mode::raise, {Kind::failed, "account_connection_failed", "account check failed: socket exploded"}},
  };
  for (const Case& c : cases) {
    accounts->accounts = {{"mail-1", "email", "Work"}};
    accounts->secrets = {{"mail-1", "hunter2"}};
    make_app({}, c.mode);
    ASSERT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {3})), "started");
    // Asked before the first check's outcome was collected, so it must be turned away even though
    // it names the same account.
    EXPECT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {4})),
              "failed: an account connection check is already running");
    EXPECT_EQ(wait_for_outcome(*m_app, {3}), c.outcome);
    EXPECT_FALSE(m_app->account_check_in_flight());
  }
}

// Unlike a device-local change that a pane has taken, a check can be given up while it runs: the
// cancelling call itself returns the outcome, and the place is free at once.
TEST_F(AppTest, CancelledAccountCheckMakesRoomForANewOne) {
  accounts->accounts = {{"mail-1", "email", "Work"}};
  accounts->secrets = {{"mail-1", "hunter2"}};
  make_app();
  ASSERT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {3})), "started");
  EXPECT_EQ(m_app->operation_failure({3}, true), (w::OperationOutcome{Kind::cancelled, "", "connection check cancelled"}));
  EXPECT_FALSE(m_app->account_check_in_flight());
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {4})), "started");
  // The second check is asked for under its own id, which shows that cancelling request 3 did not
  // take request 4's outcome with it.
  EXPECT_TRUE(wait_for_outcome(*m_app, {4}).has_value());
}

// Removal needs the stored type text turned into an account kind: nextcloud and email have one,
// pop3 has none and is refused before anything starts. Three accounts are listed at first, so
// removing nc-1 must leave two.
TEST_F(AppTest, AccountRemovalMapsTheStoredTypeAndRefreshesTheAccounts) {
  accounts->accounts = {{"mail-1", "email", "Work"}, {"odd-1", "pop3", ""}, {"nc-1", "nextcloud", "Cloud"}};
  make_app();
  ASSERT_EQ(m_app->accounts().size(), 3U);
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"gone"}})", 1)), "failed: account no longer exists");
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"odd-1"}})", 1)), "failed: unsupported account type");
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"nc-1"}})", 1, {5})), "started");
  EXPECT_EQ(wait_for_outcome(*m_app, {5}), (w::OperationOutcome{Kind::succeeded, "", "Account removed."}));
  EXPECT_EQ(accounts->removed_kind, settings_app::AccountKind::nextcloud);
  // The new listing may come after the outcome, so the count is waited for instead of being read
  // once.
  EXPECT_TRUE(within([&] { return m_app->accounts().size() == 2U; })) << "the store was not read again";
  // From here the store refuses the removal. Its message must reach the caller unchanged and with
  // an empty code, unlike a failed check, which carries account_connection_failed.
  accounts->remove_error = "account type changed before removal; refresh Settings and try again";
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"mail-1"}})", 1, {6})), "started");
  EXPECT_EQ(wait_for_outcome(*m_app, {6}),
            (w::OperationOutcome{Kind::failed, "",
                                 "account type changed before removal; refresh Settings and try again"}));
  // The kind was passed to the store although the removal failed, so the mapping from email is
  // checked on this path too.
  EXPECT_EQ(accounts->removed_kind, settings_app::AccountKind::email);
  EXPECT_FALSE(m_app->account_removal_in_flight());
}

// A key store that takes its time (a Secret Service that does not answer) holds up neither the
// account check nor the removal: both are answered at once as started, end with their own
// outcome, and a second removal meanwhile is refused.
TEST_F(AppTest, AccountCheckAndRemovalWaitForASlowKeyStoreOnTheirWorkers) {
  accounts->accounts = {{"mail-1", "email", "Work"}, {"dav-1", "caldav", "Calendar"}};
  accounts->secrets = {{"mail-1", "hunter2"}};
  // Twice the 300 ms that each answer is allowed below, so a route that waited for the store even
  // once would go over the limit.
  accounts->delay = std::chrono::milliseconds(600);
  make_app();
  const auto timed = [&](std::string payload, w::RequestId id) {
    const auto before = std::chrono::steady_clock::now();
    const std::string answer = describe(route(std::string(kAccount), std::move(payload), 1, id));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300)) << answer;
    return answer;
  };
  EXPECT_EQ(timed(R"({"Test":{"id":"mail-1"}})", {3}), "started");
  // A check and a removal do not block each other, since each has a place of its own. Only the
  // second removal, on the next line, finds its place taken.
  EXPECT_EQ(timed(R"({"Remove":{"id":"dav-1"}})", {4}), "started");
  EXPECT_EQ(timed(R"({"Remove":{"id":"mail-1"}})", {5}), "failed: an account removal is already running");
  EXPECT_EQ(wait_for_outcome(*m_app, {3}), (w::OperationOutcome{Kind::succeeded, "", "Signed in to mail-1"}));
  EXPECT_EQ(wait_for_outcome(*m_app, {4}), (w::OperationOutcome{Kind::succeeded, "", "Account removed."}));
  // Two accounts less dav-1 leaves one, seen once the store has been read again after the removal.
  EXPECT_TRUE(within([&] { return m_app->accounts().size() == 1U; })) << "the store was not read again";
}

// A request judged on the listing of the account store that comes before the store was first
// read (a home on a slow disk) is not refused for want of that reading: it is answered as started,
// waits for it, and is then judged on what it found.
TEST_F(AppTest, AnAccountRequestBeforeTheStoreWasFirstReadIsJudgedOnThatReading) {
  struct Case {
    std::string payload;
    std::uint8_t mode;
    w::OperationOutcome outcome;
  };
  // The same problems that are refused in the answer when the listing is known come here as failed
  // outcomes with an empty code. Add in mode 2, otherwise answered as handled, is started here too
  // and ends as a success without a message.
  const Case cases[] = {
      {R"({"Test":{"id":"mail-1"}})", 1, {Kind::succeeded, "", "Signed in to mail-1"}},
      {R"({"Test":{"id":"gone"}})", 1, {Kind::failed, "", "account no longer exists"}},
      {R"({"Remove":{"id":"nc-1"}})", 1, {Kind::succeeded, "", "Account removed."}},
      {R"({"Remove":{"id":"odd-1"}})", 1, {Kind::failed, "", "unsupported account type"}},
      {R"({"Add":{"kind":"mail"}})", 2, {Kind::succeeded, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    {
      // From the second row on, the app of the row before still stands and its workers may use the
      // store, so its contents are changed under the lock.
      std::lock_guard lock(accounts->mutex);
      accounts->accounts = {{"mail-1", "email", "Work"}, {"odd-1", "pop3", ""}, {"nc-1", "nextcloud", "Cloud"}};
      accounts->secrets = {{"mail-1", "hunter2"}};
    }
    // The store is closed before the app is created, so that its first reading is held back and
    // the request surely comes before it.
    accounts->close_store();
    create_app();
    ASSERT_EQ(describe(route(std::string(kAccount), c.payload, c.mode, {3})), "started");
    // Only a look, not a cancel: the request must stay open for as long as the store cannot be
    // read.
    EXPECT_EQ(m_app->operation_failure({3}, false), std::nullopt) << "answered before the store was read";
    accounts->open_store();
    EXPECT_EQ(wait_for_outcome(*m_app, {3}), c.outcome);
    EXPECT_EQ(m_app->accounts_unread(), std::nullopt);
  }
}

// While it waits for the store, a check or a removal is the one running: a second is refused,
// and a cancel ends the waiting one and makes room for the next.
TEST_F(AppTest, AnAccountRequestWaitingForTheStoreCountsAsRunning) {
  accounts->accounts = {{"mail-1", "email", "Work"}, {"nc-1", "nextcloud", "Cloud"}};
  accounts->secrets = {{"mail-1", "hunter2"}};
  accounts->close_store();
  create_app();
  ASSERT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {3})), "started");
  // Refused at once although the store is still closed. The place is taken when the request is
  // accepted, not when its work begins.
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {4})),
            "failed: an account connection check is already running");
  ASSERT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"nc-1"}})", 1, {5})), "started");
  EXPECT_EQ(describe(route(std::string(kAccount), R"({"Remove":{"id":"mail-1"}})", 1, {6})),
            "failed: an account removal is already running");
  EXPECT_TRUE(m_app->account_check_in_flight());
  // The message differs from that of a check cancelled while running, because this one was still
  // waiting and had not been judged on any account.
  EXPECT_EQ(m_app->operation_failure({3}, true),
            (w::OperationOutcome{Kind::cancelled, "",
                                 "the account request was cancelled before the stored accounts were read"}));
  EXPECT_FALSE(m_app->account_check_in_flight());
  // The cancelled check has given up its place, so a new one may wait for the same reading beside
  // the removal.
  ASSERT_EQ(describe(route(std::string(kAccount), R"({"Test":{"id":"mail-1"}})", 1, {7})), "started");
  accounts->open_store();
  EXPECT_EQ(wait_for_outcome(*m_app, {7}), (w::OperationOutcome{Kind::succeeded, "", "Signed in to mail-1"}));
  // Cancelling the check left the waiting removal alone. It was asked for before request 7 but is
  // collected after it, as outcomes are found by id and not by order.
  EXPECT_EQ(wait_for_outcome(*m_app, {5}), (w::OperationOutcome{Kind::succeeded, "", "Account removed."}));
  EXPECT_EQ(m_app->operation_failure({3}, false), std::nullopt) << "a cancelled request ran all the same";
}

// The total and three positions are fixed here: the first, the second and the last. A new kind
// changes the count, and placing it at either end changes these names as well.
TEST_F(AppTest, OperationKindsListsTheSeventeenKindsInOrder) {
  make_app();
  const auto kinds = m_app->operation_kinds();
  ASSERT_EQ(kinds.size(), 17U);
  EXPECT_EQ(kinds.front(), "settings.open-pane");
  EXPECT_EQ(kinds[1], "settings.account-operation");
  EXPECT_EQ(kinds.back(), "settings.agent-provider-operation");
}

}  // namespace routing_test
}  // namespace app_test
