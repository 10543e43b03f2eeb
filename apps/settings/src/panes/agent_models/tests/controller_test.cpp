// The Agent Models pane's controller over a fake manager and a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pane_testing.hpp"

namespace agent_models_testing {
namespace controller_test {

using Op = records::AgentModelOperation;
using am::LifecycleAction;
using State = settings_app::OperationStatus::State;

TEST_F(PaneTest, RemoveAsksOnceThenRemovesAndAskAgainForAnotherModel) {
  service->reading = snapshot_with({model("a", ready()), model("b", ready())});
  auto pane = make_pane();
  pass(*pane);

  press(*pane, control_of("a", LifecycleAction::remove));
  pass(*pane);
  EXPECT_TRUE(service->changes().empty());
  EXPECT_EQ(pane->pending_removal(), "a");
  // The question is asked in the model's own card.
  EXPECT_EQ(pane->slot_line(am::slot::model("a")),
            "Remove Model a? This deletes its 2.0 GiB local snapshot. Tasks and workspace data are unchanged.");

  // A then B: the question moves to B's card and nothing is removed.
  press(*pane, control_of("b", LifecycleAction::remove));
  pass(*pane);
  EXPECT_TRUE(service->changes().empty());
  EXPECT_EQ(pane->pending_removal(), "b");
  EXPECT_FALSE(pane->slot_line(am::slot::model("a")));
  ASSERT_TRUE(pane->slot_line(am::slot::model("b")));
  EXPECT_TRUE(pane->slot_line(am::slot::model("b"))->starts_with("Remove Model b?"));

  press(*pane, control_of("b", LifecycleAction::remove));
  pass(*pane);
  EXPECT_EQ(service->changes(), std::vector<std::string>{"remove b"});
  EXPECT_FALSE(pane->pending_removal());
  EXPECT_FALSE(pane->notice()) << "the manager itself has nothing to say";
}

TEST_F(PaneTest, AnApplicationRemoveRemovesAtOnceAndPublishesUnderItsKey) {
  service->reading = snapshot_with({model("a", ready())});
  service->after = [&](const std::string&, const std::string&) { service->reading = snapshot_with({}); };
  auto pane = make_pane();
  pass(*pane);
  const Op remove{Op::Remove{"a"}};
  const auto done = request(*pane, remove);
  EXPECT_EQ(done, settings_app::OperationStatus::succeeded(key_of(remove), "Remove\u2026 request accepted by the local model manager"));
  EXPECT_EQ(service->changes(), std::vector<std::string>{"remove a"});
  EXPECT_FALSE(pane->notice());
  EXPECT_TRUE(pane->snapshot().models.empty());
}

TEST_F(PaneTest, UpdateRefreshesEvery750MillisecondsOnlyWhileWorkIsUnderWay) {
  service->reading = snapshot_with({model("a", downloading(1, 4))});
  auto pane = make_pane();
  pass(*pane);
  ASSERT_EQ(service->readings(), 1U);
  const auto loaded = now;
  ASSERT_TRUE(pane->next_wake_deadline().has_value());
  EXPECT_EQ(pane->next_wake_deadline()->time_point(), loaded + am::kRefreshInterval);

  now += std::chrono::milliseconds(749);
  EXPECT_TRUE(pane->update({}));
  EXPECT_EQ(service->readings(), 1U);

  now += std::chrono::milliseconds(1);
  service->reading = snapshot_with({model("a", downloading(2, 4))});
  EXPECT_TRUE(pane->update({}));
  EXPECT_EQ(service->readings(), 2U);
  // The reading's answer is taken at the pane's next pass.
  pass(*pane);
  ASSERT_TRUE(pane->next_wake_deadline().has_value());
  EXPECT_EQ(pane->next_wake_deadline()->time_point(), now + am::kRefreshInterval);

  // The pass refreshes by itself when due: the loop never calls `update`.
  now += am::kRefreshInterval;
  service->reading = snapshot_with({model("a", ready())});
  pass(*pane);
  EXPECT_EQ(service->readings(), 3U);
  EXPECT_FALSE(pane->next_wake_deadline().has_value());
  now += std::chrono::seconds(10);
  EXPECT_FALSE(pane->update({}));
  pass(*pane);
  EXPECT_EQ(service->readings(), 3U);
}

TEST_F(PaneTest, AMissingManagerGivesTheFallbackAndTheNoticeAndIsAskedAgainEveryFiveSeconds) {
  service->reading = std::unexpected(std::string("model service is unavailable: zorv-model-manager was not found"));
  auto pane = make_pane();
  pass(*pane);
  EXPECT_FALSE(pane->service_available());
  EXPECT_EQ(pane->notice(),
            "The local model service is unavailable (model service is unavailable: zorv-model-manager was not found). "
            "Install or start zorv-model-manager to inspect hardware, install models, or manage local model lifecycle.");
  EXPECT_EQ(pane->snapshot().hardware.memory_gib, 12);
  EXPECT_EQ(pane->snapshot().hardware.fit, records::HardwareFit::tight);
  EXPECT_TRUE(pane->snapshot().models.empty());
  EXPECT_FALSE(pane->snapshot().recommendation);
  // Not read, the manager is asked again while the pane is shown, no sooner than 5 s after the
  // last question, and the loop is woken for it.
  const auto loaded = now;
  ASSERT_TRUE(pane->next_wake_deadline().has_value());
  EXPECT_EQ(pane->next_wake_deadline()->time_point(), loaded + std::chrono::seconds(5));
  now += std::chrono::milliseconds(4999);
  EXPECT_FALSE(pane->update({}));
  pass(*pane);
  EXPECT_EQ(service->readings(), 1U);
  now += std::chrono::milliseconds(1);
  pass(*pane);
  EXPECT_EQ(service->readings(), 2U);
  EXPECT_FALSE(pane->service_available());
  EXPECT_EQ(pane->next_wake_deadline()->time_point(), now + std::chrono::seconds(5));
}

// A refresh that fails takes the cards away; with no input the pane asks the manager again, and
// once it answers the cards come back and the failure goes.
TEST_F(PaneTest, AfterAFailedRefreshTheCardsComeBackOnceTheManagerAnswers) {
  service->reading = snapshot_with({model("a", downloading(1, 4))});
  auto pane = make_pane();
  pass(*pane);
  ASSERT_TRUE(pane->service_available());

  service->reading = std::unexpected(std::string("zorv-model-manager timed out after 5 seconds"));
  now += am::kRefreshInterval;
  pass(*pane);
  ASSERT_FALSE(pane->service_available());
  ASSERT_TRUE(pane->slot_line(am::slot::kService).has_value());
  const std::size_t failed_at = service->readings();

  service->reading = snapshot_with({model("a", ready())});
  ASSERT_TRUE(pane->next_wake_deadline().has_value()) << "nothing wakes the loop to ask again";
  now = pane->next_wake_deadline()->time_point();
  pass(*pane);
  EXPECT_EQ(service->readings(), failed_at + 1);
  EXPECT_TRUE(pane->service_available());
  EXPECT_EQ(pane->snapshot().models, (std::vector{model("a", ready())}));
  EXPECT_FALSE(pane->slot_line(am::slot::kService).has_value());
}

TEST_F(PaneTest, AnApplicationInstallOfTheRecommendationInstallsWithoutTheLicenceStep) {
  auto pane = make_pane();
  pass(*pane);
  const Op install{Op::Install{"qwen3-8b", "2026.11.2"}};
  const auto done = request(*pane, install);
  EXPECT_EQ(done, settings_app::OperationStatus::succeeded(key_of(install),
                                                           "Model installation request accepted by the local model manager"));
  EXPECT_EQ(service->changes(), std::vector<std::string>{"install qwen3-8b@2026.11.2"});

  // A person's confirm without having opened the licence does nothing.
  press(*pane, am::control::kConfirm);
  pass(*pane);
  EXPECT_EQ(service->changes().size(), 1U);
  press(*pane, am::control::kSetup);
  pass(*pane);
  EXPECT_EQ(pane->pending_install(), "qwen3-8b");
  press(*pane, am::control::kConfirm);
  pass(*pane);
  EXPECT_EQ(service->changes().size(), 2U);
  EXPECT_FALSE(pane->pending_install());
}

// A request neither the snapshot nor a fresh reading allows ends failed, writes no control, calls
// nothing; a later request is taken as usual.
TEST_F(PaneTest, ARequestTheSnapshotNoLongerAllowsFailsAtOnce) {
  struct Case {
    const char* name;
    Op op;
    bool recommend;
    std::string_view message;
  };
  const Case cases[] = {
      {"start of an absent model", Op{Op::Start{"ghost"}}, true, am::text::kModelGone},
      {"remove of an absent model", Op{Op::Remove{"ghost"}}, true, am::text::kModelGone},
      {"stop of a model that is not running", Op{Op::Stop{"ready"}}, true, am::text::kModelChanged},
      {"start of a running model", Op{Op::Start{"running"}}, true, am::text::kModelChanged},
      {"retry of a model without an error", Op{Op::Retry{"ready", "r1"}}, true, am::text::kModelChanged},
      {"retry of another revision", Op{Op::Retry{"broken", "r0"}}, true, am::text::kModelChanged},
      {"remove while downloading", Op{Op::Remove{"fetching"}}, true, am::text::kModelChanged},
      {"install of another revision", Op{Op::Install{"qwen3-8b", "2026.10.1"}}, true, am::text::kRecommendationChanged},
      {"install of another model", Op{Op::Install{"llama", "2026.11.2"}}, true, am::text::kRecommendationChanged},
      {"install without a recommendation", Op{Op::Install{"qwen3-8b", "2026.11.2"}}, false,
       am::text::kRecommendationChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<FakeService>();
    service->reading = snapshot_with(
        {model("ready", ready()), model("running", ready(true)), model("broken", failed()),
         model("fetching", downloading(0, 10))},
        c.recommend);
    auto pane = make_pane();
    pass(*pane);
    const auto done = request(*pane, c.op);
    EXPECT_EQ(done, settings_app::OperationStatus::failed(key_of(c.op), std::string(c.message)));
    EXPECT_TRUE(service->changes().empty());
    // No control was written for the request: a model of that id appearing later starts nothing.
    for (const auto action : {LifecycleAction::start, LifecycleAction::stop, LifecycleAction::remove,
                              LifecycleAction::retry}) {
      EXPECT_EQ(control_doc::get_bool(pane->document(), control_doc::ROOT, control_of("ghost", action)),
                control_doc::TriBool::None);
    }
    EXPECT_NE(control_doc::get_bool(pane->document(), control_doc::ROOT, am::control::kConfirm),
              control_doc::TriBool::True);
    service->reading = snapshot_with({model("ghost", ready()), model("running", ready(true))}, c.recommend);
    now += std::chrono::seconds(1);
    pass(*pane);
    pass(*pane);
    ASSERT_EQ(pane->snapshot().models.size(), 2U);
    EXPECT_TRUE(service->changes().empty());
    // The next request is taken and ends under its own key.
    const Op stop{Op::Stop{"running"}};
    EXPECT_EQ(request(*pane, stop),
              settings_app::OperationStatus::succeeded(key_of(stop), "Stop request accepted by the local model manager"));
  }
}

// The pane read A and sits idle while the manager moves on to B, as a catalogue update does: a
// request for B is judged again on a fresh reading, taken on the pane's worker while the request
// runs, and performed; one for neither is refused after that reading, and the pane shows B.
TEST_F(PaneTest, ARequestThatDoesNotMatchTheSnapshotIsJudgedOnAFreshReading) {
  struct Case {
    const char* name;
    Op op;
    std::string_view outcome;  // the published message
    bool succeeded;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"install of the revision now offered", Op{Op::Install{"qwen3-8b", "2026.12.0"}},
       "Model installation request accepted by the local model manager", true, {"install qwen3-8b@2026.12.0"}},
      {"start of a model installed since", Op{Op::Start{"new"}}, "Start request accepted by the local model manager",
       true, {"start new"}},
      {"install of a revision offered by neither", Op{Op::Install{"qwen3-8b", "2026.10.1"}},
       am::text::kRecommendationChanged, false, {}},
      {"stop of a model in neither", Op{Op::Stop{"ghost"}}, am::text::kModelGone, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<FakeService>();
    hold_jobs = true;
    auto pane = make_pane();
    run_held();
    pass(*pane);
    ASSERT_EQ(pane->snapshot().recommendation->revision, "2026.11.2");
    // B: what the manager reports now.
    auto b = snapshot_with({model("new", ready())});
    b.recommendation->revision = "2026.12.0";
    service->reading = b;
    const std::size_t readings = service->readings();

    const auto asked = request(*pane, c.op);
    EXPECT_EQ(asked.state, settings_app::OperationStatus::State::running) << "judged on the worker, not at once";
    EXPECT_EQ(service->readings(), readings);
    run_held();
    pass(*pane);
    run_held();
    pass(*pane);
    EXPECT_EQ(service->readings(), readings + 1 + (c.succeeded ? 1 : 0)) << "one fresh reading, and one after the call";
    EXPECT_EQ(local_state::get_status(status),
              c.succeeded ? settings_app::OperationStatus::succeeded(key_of(c.op), std::string(c.outcome))
                          : settings_app::OperationStatus::failed(key_of(c.op), std::string(c.outcome)));
    EXPECT_EQ(service->changes(), c.changes);
    EXPECT_EQ(pane->snapshot().recommendation->revision, "2026.12.0") << "the pane shows B";
    ASSERT_EQ(pane->snapshot().models.size(), 1U);
  }
}

TEST_F(PaneTest, ARefusedStartIsShownAndPublished) {
  service->reading = snapshot_with({model("a", ready())});
  service->refusals["start"] = "model service refused start";
  auto pane = make_pane();
  pass(*pane);
  press(*pane, control_of("a", LifecycleAction::start));
  pass(*pane);
  EXPECT_EQ(pane->slot_line(am::slot::model("a")), "Start failed: model service refused start");
  EXPECT_FALSE(pane->notice()) << "the refusal is the model's, not the manager's";

  const Op start{Op::Start{"a"}};
  EXPECT_EQ(request(*pane, start),
            settings_app::OperationStatus::failed(key_of(start), "Start failed: model service refused start"));
}

TEST_F(PaneTest, ACallThatThrowsEndsFailedWithWhatThrew) {
  service->reading = snapshot_with({model("a", ready(true))});
  service->throws = "stop";
  auto pane = make_pane();
  pass(*pane);
  const Op stop{Op::Stop{"a"}};
  EXPECT_EQ(request(*pane, stop),
            settings_app::OperationStatus::failed(key_of(stop), "Stop failed: the manager's answer could not be read"));
  // The manager is read again after the call, whatever it left; then nothing runs.
  for (int i = 0; i < 500 && pane->busy(); ++i) {
    pass(*pane);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(pane->busy());
}

TEST_F(PaneTest, TwoLifecyclePressesInOnePassRunInModelOrder) {
  service->reading = snapshot_with({model("a", ready(true)), model("b", ready())});
  auto pane = make_pane();
  pass(*pane);
  press(*pane, control_of("b", LifecycleAction::start));
  press(*pane, control_of("a", LifecycleAction::stop));
  pass(*pane);
  EXPECT_EQ(service->changes(), (std::vector<std::string>{"stop a", "start b"}));
}

TEST_F(PaneTest, ModelsWhoseIdsDifferOnlyInPunctuationHaveControlsOfTheirOwn) {
  const std::vector<std::vector<std::string>> ids = {
      {"a.b", "a-b"},
      {"a.b", "a-b", "a b"},
      {"a.b", "a-b", "a_b_2"},
      {"Ünï", "_n_"},
  };
  const std::vector<std::vector<std::string>> keys = {
      {"a_b", "a_b_2"},
      {"a_b", "a_b_2", "a_b_3"},
      {"a_b", "a_b_3", "a_b_2"},
      {"_n_", "_n__2"},
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<InstalledLocalModel> models;
    for (const auto& id : ids[i]) models.push_back(model(id, ready()));
    EXPECT_EQ(am::model_keys(models), keys[i]) << i;
  }

  service->reading = snapshot_with({model("a.b", ready()), model("a-b", ready())});
  auto pane = make_pane();
  pass(*pane);
  press(*pane, control_of("a_b_2", LifecycleAction::start));
  pass(*pane);
  EXPECT_EQ(service->changes(), std::vector<std::string>{"start a-b"});
  const Op start{Op::Start{"a.b"}};
  (void)request(*pane, start);
  EXPECT_EQ(service->changes(), (std::vector<std::string>{"start a-b", "start a.b"}));
}

TEST_F(PaneTest, SeedingHappensOnceAndKeepsLaterPresses) {
  service->reading = snapshot_with({model("a", ready())});
  auto pane = make_pane();
  pass(*pane);
  EXPECT_EQ(control_doc::get_bool(pane->document(), control_doc::ROOT, am::control::kAccelerator),
            control_doc::TriBool::False);
  EXPECT_EQ(control_doc::get_bool(pane->document(), control_doc::ROOT, control_of("a", LifecycleAction::start)),
            control_doc::TriBool::False);
  press(*pane, control_of("a", LifecycleAction::start));
  pass(*pane);
  EXPECT_EQ(service->changes(), std::vector<std::string>{"start a"});
}

// Every manager call runs on a worker of the place: the pass that asks returns at once, the pane
// says it is checking, and the outcome comes with the pass after the worker is done. A request
// needs no reading of the pane's: it is judged on one its own job takes.
TEST_F(PaneTest, ManagerCallsRunOnTheWorkerOneAtATime) {
  hold_jobs = true;
  service->reading = snapshot_with({model("a", ready()), model("b", ready())});
  auto pane = make_pane();
  pass(*pane);
  EXPECT_TRUE(pane->loading());
  EXPECT_TRUE(service->calls.empty());
  run_held();
  pass(*pane);
  EXPECT_FALSE(pane->loading());
  const Op start{Op::Start{"a"}};
  EXPECT_EQ(request(*pane, start).state, State::running);
  EXPECT_TRUE(pane->checking());
  // Readings of the pane's parts may be held beside the call.
  const std::size_t with_first_call = held.size();
  EXPECT_GE(with_first_call, 1U);
  press(*pane, control_of("b", LifecycleAction::start));
  pass(*pane);
  EXPECT_EQ(held.size(), with_first_call);  // the second call waits for the first
  EXPECT_TRUE(service->changes().empty());
  run_held();
  pass(*pane);
  EXPECT_EQ(local_state::get_status(status),
            settings_app::OperationStatus::succeeded(key_of(start), "Start request accepted by the local model manager"));
  run_held();
  pass(*pane);
  EXPECT_FALSE(pane->busy());
  EXPECT_EQ(service->changes(), (std::vector<std::string>{"start a", "start b"}));
}

// A refresh that waits on a slow manager does not keep the loop waking: the loop is asked to look
// again no sooner than an interval on, however long the manager takes.
TEST_F(PaneTest, NoWakeIsAskedForWhileARefreshIsOnTheWorker) {
  service->reading = snapshot_with({model("a", downloading(1, 4))});
  auto pane = make_pane();
  pass(*pane);
  hold_jobs = true;
  now += am::kRefreshInterval;
  pass(*pane);
  ASSERT_EQ(held.size(), 1U);
  for (int waited = 0; waited < 3; ++waited) {
    now += std::chrono::seconds(5);
    pass(*pane);
    const auto deadline = pane->next_wake_deadline();
    EXPECT_TRUE(!deadline || *deadline > zorv_ui::widget::Deadline::from(now)) << "a deadline already past";
  }
  EXPECT_EQ(held.size(), 1U) << "a second reading beside the one that runs";
  EXPECT_FALSE(pane->checking());  // a plain refresh shows no "Checking…"
  run_held();
  pass(*pane);
  ASSERT_TRUE(pane->next_wake_deadline().has_value());
  EXPECT_EQ(pane->next_wake_deadline()->time_point(), now + am::kRefreshInterval);
}

// The pane dropped while its call for a request runs: the call ends in the place with its own
// outcome under the request's key and on the model's line, and the next instance draws what the
// manager holds after it, with that line.
TEST_F(PaneTest, ACallOutlivesThePaneThatAskedForIt) {
  service->reading = snapshot_with({model("a", ready())});
  service->refusals["stop"] = "model service refused stop";
  service->after = [&](const std::string& verb, const std::string&) {
    if (verb == "start") service->reading = snapshot_with({model("a", ready(true))});
  };
  auto pane = make_pane();
  pass(*pane);
  hold_jobs = true;
  const Op start{Op::Start{"a"}};
  EXPECT_EQ(request(*pane, start).state, State::running);
  pane.reset();
  run_held();
  place->take_unattended();
  EXPECT_EQ(local_state::get_status(status),
            settings_app::OperationStatus::succeeded(key_of(start), "Start request accepted by the local model manager"));

  hold_jobs = false;
  pane = make_pane(/*same_place=*/true);
  pass(*pane);
  ASSERT_EQ(pane->snapshot().models.size(), 1U);
  EXPECT_EQ(am::phase_label(pane->snapshot().models[0].phase), "Running");

  // A stop pressed, then the pane dropped before it ended: its failure is said on the model's
  // line of the next instance.
  hold_jobs = true;
  press(*pane, control_of("a", LifecycleAction::stop));
  pass(*pane);
  pane.reset();
  run_held();
  place->take_unattended();
  hold_jobs = false;
  pane = make_pane(/*same_place=*/true);
  pass(*pane);
  EXPECT_EQ(pane->slot_line(am::slot::model("a")), "Stop failed: model service refused stop");
  EXPECT_EQ(service->changes(), (std::vector<std::string>{"start a", "stop a"}));
}

// Another program's request for the call a press already asked waits on that call and starts
// nothing of its own; a request for another call of the pane's while one runs is refused at once,
// naming the call under way; a press of the call a request asked joins it.
TEST_F(PaneTest, ARequestMeetsTheCallUnderWayByOneRule) {
  service->reading = snapshot_with({model("a", ready()), model("b", ready())});
  auto pane = make_pane();
  pass(*pane);
  hold_jobs = true;
  press(*pane, control_of("a", LifecycleAction::start));
  pass(*pane);
  const Op same{Op::Start{"a"}};
  EXPECT_EQ(request(*pane, same).state, State::running);
  const Op other{Op::Start{"b"}};
  (void)local_state::set_status(status, settings_app::OperationStatus::running(key_of(other)));
  EXPECT_EQ(request(*pane, other), settings_app::OperationStatus::failed(key_of(other), "starting a is still running"));
  (void)local_state::set_status(status, settings_app::OperationStatus::running(key_of(same)));
  run_held();
  pass(*pane);
  EXPECT_EQ(local_state::get_status(status),
            settings_app::OperationStatus::succeeded(key_of(same), "Start request accepted by the local model manager"));
  EXPECT_EQ(service->changes(), std::vector<std::string>{"start a"});

  // The other way round: the request first, then the press.
  const Op b{Op::Start{"b"}};
  EXPECT_EQ(request(*pane, b).state, State::running);
  press(*pane, control_of("b", LifecycleAction::start));
  pass(*pane);
  run_held();
  pass(*pane);
  run_held();
  pass(*pane);
  EXPECT_EQ(local_state::get_status(status),
            settings_app::OperationStatus::succeeded(key_of(b), "Start request accepted by the local model manager"));
  EXPECT_EQ(service->changes(), (std::vector<std::string>{"start a", "start b"}));
}

}  // namespace controller_test
}  // namespace agent_models_testing
