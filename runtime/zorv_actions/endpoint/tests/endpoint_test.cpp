#include "zorv_actions/endpoint/endpoint.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "zorv_actions/endpoint/client.hpp"
#include "harness/peer_guard.hpp"

namespace zorv_actions::endpoint {
namespace endpoint_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;
using resource::ActionSpec;
using resource::Resource;

// The longest a single wait may last, not a delay: a wait returns as soon as its line, close or
// condition arrives, so only a failing test spends the full five seconds.
constexpr auto kWait = 5000ms;
// Shared by the actions `volume` and `route`; `FakeRoot::start_operation` answers it with
// `started`, so both go through the running and outcome steps.
constexpr std::string_view kVolumeType = "test.audio-operation";

// The parameter is optional, so each action also runs without arguments.
ActionSpec spec(std::string id, std::string type, std::uint8_t effect = resource::kEffectOperation) {
  return ActionSpec{.id = std::move(id),
                    .title = "Title",
                    .params = {params::ActionParam{
                        .name = "value", .title = "Value", .required = false, .kind = params::ParamKind::Number}},
                    .operation_type = type,
                    .encoder = resource::make_encoder([type](const ActionArgs& a) {
                      // The payload is the arguments dumped as JSON text, so a test can compare it
                      // literally: a `value` of 0.3 arrives as {"value":0.3}. The lambda holds its
                      // own copy of `type`, because it outlives this call.
                      return EncodedAction{type, a.json().dump()};
                    }),
                    .effect_class = effect};
}

// An action whose arguments must be given: a level and one of two outputs.
ActionSpec route_spec() {
  // Starts from `spec` for the type and encoder, then replaces the optional parameter. Neither new
  // parameter sets `required`, so both rely on the default, which the test of missing arguments
  // expects to mean required.
  ActionSpec route = spec("route", std::string(kVolumeType));
  route.params = {
      params::ActionParam{.name = "value", .title = "Level", .kind = params::ParamKind::Number},
      params::ActionParam{
          .allowed_values = {"Speakers", "Headphones"}, .name = "choice", .title = "Output", .kind = params::ParamKind::Choice},
  };
  return route;
}

// One action for each way a request can end. The operation type picks the branch in
// `FakeRoot::start_operation`: "test.fail" fails and "test.nobody" falls through to not handled,
// while `press` carries the control type and must be refused before it gets there. The order
// counts too, as the catalogue test reads `volume` at index 0 and `reset` at index 1.
Resource sound_section() {
  return Resource("test.section:sound", "section", "Sound")
      .with_action(spec("volume", std::string(kVolumeType)))
      .with_action(spec("reset", "test.reset").destructive())
      .with_action(spec("firmware", "test.firmware").privileged())
      .with_action(spec("press", std::string(executor::kControlInvokeType)))
      .with_action(spec("broken", "test.fail"))
      .with_action(spec("ignored", "test.nobody"))
      .with_action(route_spec());
}

// The only action here with the navigation effect; its type is answered `handled`, so it ends with
// one line and no outcome is awaited.
Resource network_section() {
  return Resource("test.section:network", "section", "Network").with_action(
      spec("open", "settings.open-pane", resource::kEffectNavigation));
}

// The root widget as the endpoint sees it; every member is called on the pump thread.
class FakeRoot final : public EndpointRoot {
 public:
  // Atomic because the pump counts and the test thread reads. It counts lookups that find nothing
  // as well.
  std::atomic<int> resolutions{0};
  std::vector<Resource> resources() override {
    // The order of the children is fixed by the catalogue test, which expects sound at index 1.
    return {Resource("test.root", "root", "Test").with_child(network_section()).with_child(sound_section())};
  }
  std::optional<Resource> resolve_resource(std::string_view id) override {
    ++resolutions;
    // Sound's first reading is made while its service is still being set up, which ends at once.
    if (id == "test.section:sound" && sound_being_set_up.exchange(false)) {
      // The section comes back without actions, just once: the exchange has already cleared the
      // flag, so the next lookup gets the full section. `ask_before_refusal` answers false for
      // this id, so the second reading has to happen without a question to wait for.
      return Resource("test.section:sound", "section", "Sound");
    }
    for (auto r : {network_section(), sound_section()}) {
      if (r.id == id) return r;
    }
    // Known only after `end_listing(true)`; until then the item is as absent as any unknown id,
    // which is what leads the endpoint to ask.
    if (id == kLateItem && late_item_listed) return Resource(std::string(kLateItem), "item", "Late");
    return std::nullopt;
  }
  std::atomic<bool> sound_being_set_up{false};

  // An item of a listing read elsewhere: a request for it the root does not hold asks for the
  // listing, which runs until the test ends it (`end_listing`).
  static constexpr std::string_view kLateItem = "test.item:late";
  bool ask_before_refusal(std::string_view id, std::string_view) override {
    // Only ids of the form "test.item:..." lead to a question. For other unknown ids, such as
    // "test.section:nothing", there is nothing to ask and the request is refused without waiting.
    if (!id.starts_with("test.item:")) return false;
    // Set before the counter goes up. The test waits for the counter and then calls `end_listing`;
    // in the other order its `listing = false` could be overwritten here, and the request would go
    // on waiting.
    listing = true;
    ++listings_asked;
    return true;
  }
  bool still_asking(std::string_view, std::string_view) override { return listing; }
  void end_listing(bool lists_late_item) {
    // Stored before `listing` is cleared, because the pump looks the item up again once the
    // question has ended. The other way round it could find the question over and the item still
    // absent.
    late_item_listed = lists_late_item;
    listing = false;
  }
  std::atomic<int> listings_asked{0};
  std::vector<SearchResult> search(std::string_view query, std::size_t limit) override {
    std::vector<SearchResult> out;
    if (query == "vpn" && limit > 0) {
      // The id is the prefix followed by an encoded action address, the form an "open" request
      // takes back, so a test can pass on a found id unchanged.
      out.push_back({"Personal Settings",
                     std::string(kActionResultPrefix) + door::ActionAddress{"test.section:network", "open"}.encode(),
                     "Network", "Wi-Fi, VPN", 7});
    }
    return out;
  }
  std::optional<Resource> open_result(const door::ActionAddress& address) override {
    // Only this address opens. For another one, even if it is well formed, no provider answers,
    // and the endpoint reports that.
    if (address.resource_id == "test.section:network" && address.action_id == "open") return network_section();
    return std::nullopt;
  }
  RouteResult start_operation(const RequestId& id, const executor::Operation& op) override {
    std::lock_guard lock(mutex);
    // Recorded before the answer is chosen, so failed and unhandled operations count in
    // `started_ops()` too. An empty list therefore proves that nothing was handed to the root.
    started.push_back(op);
    // Only the newest request can get an outcome: starting another replaces this id, and `outcome`
    // then answers none for the earlier one.
    last_id = id;
    if (op.request.operation_type == kVolumeType || op.request.operation_type == "test.reset" ||
        op.request.operation_type == "test.firmware") {
      return {RouteResult::Kind::started, {}};
    }
    if (op.request.operation_type == "test.fail") return {RouteResult::Kind::failed, "device is gone"};
    if (op.request.operation_type == "settings.open-pane") return {RouteResult::Kind::handled, {}};
    // The default `RouteResult` is `not_handled`, which "test.nobody" reaches.
    return {};
  }
  std::optional<FinalOutcome> outcome(const RequestId& id, bool cancel) override {
    std::lock_guard lock(mutex);
    if (id != last_id) return std::nullopt;
    // Counted before the hold is looked at, so a cancel shows up even while the outcome is held
    // back. It changes nothing else: the operation still reports success later.
    if (cancel) ++cancels;
    // While the outcome is held, the left side ends the test and `polls` stays as it is. Once
    // released, polls 1 and 2 answer none and poll 3 reports. The count is not reset between
    // operations, so a later one in the same test reports at its first poll.
    if (!finish || ++polls < 3) return std::nullopt;
    return FinalOutcome{FinalOutcome::Kind::succeeded, "", "Output volume set to 30%"};
  }

  std::vector<executor::Operation> started_ops() {
    // Returns a copy made under the lock, so the test can go through it while the pump adds more.
    std::lock_guard lock(mutex);
    return started;
  }
  int cancel_count() {
    std::lock_guard lock(mutex);
    return cancels;
  }
  void hold_outcome(bool hold) {
    std::lock_guard lock(mutex);
    finish = !hold;
  }

 private:
  // Guards the plain members below it. The flags of the listing are atomics instead, since they
  // are set and read one at a time.
  std::mutex mutex;
  std::vector<executor::Operation> started;
  RequestId last_id{};
  int polls = 0;
  int cancels = 0;
  bool finish = true;
  std::atomic<bool> listing{false};
  std::atomic<bool> late_item_listed{false};
};

// The endpoint on a socket in a temporary runtime folder, served by a stand-in UI thread that
// runs `serve_pending` whenever the socket thread wakes it (and at least every 20 ms).
struct EndpointFixture : ::testing::Test {
  fs::path runtime_dir;
  fs::path socket_path;
  FakeRoot root;
  std::shared_ptr<executor::Executor> exec = std::make_shared<executor::Executor>();
  host::ActionHost host{exec, "org.test.App"};
  std::unique_ptr<ActionEndpoint> endpoint;
  // Guards `woken`. The flag keeps a wake-up that comes while the pump is busy: the next wait sees
  // it and returns at once.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool woken = false;
  std::atomic<bool> stop{false};
  // The stand-in UI thread steps the endpoint down on its next turn.
  std::atomic<bool> step_down_asked{false};
  std::thread ui;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zorv-endpoint-XXXXXX").string();
    // `mkdtemp` writes the final name over the X's in place, hence the mutable string, and creates
    // the folder with mode 0700. The "zorv" folder below it is not created here; that is left to
    // `listen`.
    runtime_dir = ::mkdtemp(tmpl.data());
    socket_path = runtime_dir / "zorv" / "settings-actions.sock";
  }

  void start(EndpointOptions options = {}) {
    // Call it once per test. A second call would replace the endpoint under the running pump and
    // then assign to a `ui` that is still joinable, which terminates the program.
    endpoint = std::make_unique<ActionEndpoint>(options);
    auto ok = endpoint->listen(socket_path, [this] { wake(); });
    ASSERT_TRUE(ok.has_value()) << ok.error();
    ui = std::thread([this] {
      while (!stop.load()) {
        {
          // The lock covers the wait alone and is released before the endpoint is served, so
          // `wake()` on the socket thread does not have to wait for the requests being worked on.
          std::unique_lock lock(wake_mutex);
          wake_cv.wait_for(lock, 20ms, [this] { return woken; });
          woken = false;
        }
        // Done on the pump, the thread that also serves requests, so the two can't overlap. The
        // exchange makes one request step down once, and it comes before `serve_pending` so that
        // the same turn already answers as an ending instance.
        if (step_down_asked.exchange(false)) endpoint->step_down();
        endpoint->serve_pending(root, host);
      }
    });
  }

  void wake() {
    {
      std::lock_guard lock(wake_mutex);
      woken = true;
    }
    wake_cv.notify_one();
  }

  void TearDown() override {
    stop.store(true);
    // The pump is joined before the endpoint goes, because it calls through that pointer on each
    // turn; it notices `stop` within 20 ms even without a wake-up. A test that never called
    // `start()` has no thread to join.
    if (ui.joinable()) ui.join();
    endpoint.reset();
    std::error_code ec;
    fs::remove_all(runtime_dir, ec);
  }

  EndpointClient client() {
    auto c = EndpointClient::connect(socket_path);
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
  }

  // Opens a connection for this one request and drops it on return. `lines` collects the answer
  // lines including the final one, which is also the return value; if the call fails, the test is
  // marked failed and a null JSON value is returned.
  json call(const json& request, std::vector<json>* lines = nullptr) {
    auto c = client();
    auto answer = c.call(request, kWait, [&](const json& line, std::string_view) {
      if (lines) lines->push_back(line);
    });
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(json());
  }

  bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
  }
};

TEST_F(EndpointFixture, ListsTheWholeCatalogueOrOneResource) {
  start();
  const json all = call({{"op", "list"}});
  EXPECT_EQ(all["status"], "ok");
  ASSERT_EQ(all["resources"].size(), 1u);
  EXPECT_EQ(all["resources"][0]["id"], "test.root");
  EXPECT_EQ(all["resources"][0]["children"][1]["id"], "test.section:sound");

  const json one = call({{"op", "list"}, {"resource", "test.section:sound"}});
  ASSERT_EQ(one["resources"].size(), 1u);
  const json& volume = one["resources"][0]["actions"][0];
  EXPECT_EQ(volume["id"], "volume");
  EXPECT_EQ(volume["operation_type"], kVolumeType);
  EXPECT_EQ(volume["params"][0]["name"], "value");
  EXPECT_EQ(volume["params"][0]["kind"], "number");
  EXPECT_EQ(one["resources"][0]["actions"][1]["destructive"], true);

  // A well-formed request for something unknown is `failed`, while `error` is kept for a malformed
  // line.
  const json missing = call({{"op", "list"}, {"resource", "test.section:nothing"}});
  EXPECT_EQ(missing["status"], "failed");
  EXPECT_EQ(missing["message"], "unknown resource test.section:nothing");
}

// A listing of an item the root does not hold while it asks for what the item is read from waits
// for that question, then lists the item, or calls it unknown once the question found none; the
// question is asked once.
TEST_F(EndpointFixture, AListedItemTheRootIsAskingForIsAnsweredOnceTheQuestionEnds) {
  struct Case {
    bool listed;
    std::string_view status;
  };
  // Both cases run against the same endpoint, so the state the first leaves behind has to be
  // cleared before the second.
  for (const Case c : {Case{true, "ok"}, Case{false, "failed"}}) {
    SCOPED_TRACE(c.listed);
    if (!endpoint) start();
    // The counter runs on across the cases, so each compares with its own starting value.
    const int asked_before = root.listings_asked;
    // Forgets the item the previous case listed. Otherwise the second lookup would find it at once
    // and no question would be asked.
    root.end_listing(false);
    json answer;
    // The request is answered only after `end_listing`, which this thread calls below, so the
    // client has to wait on a thread of its own.
    std::thread client_thread([&] { answer = call({{"op", "list"}, {"resource", std::string(FakeRoot::kLateItem)}}); });
    // Kept in a variable and checked after the join: the listing must be ended in either case, or
    // the client thread would sit out its full wait.
    const bool asked = eventually([&] { return root.listings_asked > asked_before; });
    root.end_listing(c.listed);
    wake();
    client_thread.join();
    EXPECT_TRUE(asked) << "the listing was never asked for";
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    if (c.listed) {
      ASSERT_EQ(answer["resources"].size(), 1u) << answer.dump();
      EXPECT_EQ(answer["resources"][0]["id"], FakeRoot::kLateItem);
    } else {
      EXPECT_EQ(answer["message"], "unknown resource " + std::string(FakeRoot::kLateItem));
    }
    // Exactly one more question, also in the case that finds nothing: the empty result settles the
    // request and does not start another round.
    EXPECT_EQ(root.listings_asked, asked_before + 1);
  }
}

TEST_F(EndpointFixture, InvokeReportsRunningThenTheRootsOutcome) {
  start();
  std::vector<json> lines;
  const json final = call({{"op", "invoke"},
                           {"resource", "test.section:sound"},
                           {"action", "volume"},
                           {"args", {{"value", 0.3}}}},
                          &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["status"], "running");
  EXPECT_EQ(final["status"], "succeeded");
  EXPECT_EQ(final["message"], "Output volume set to 30%");

  const auto ops = root.started_ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].request.operation_type, kVolumeType);
  EXPECT_EQ(ops[0].request.payload, R"({"value":0.3})");
  EXPECT_EQ(ops[0].mode, resource::kEffectOperation);
  // The request came over a socket, so it must not pass for a call made inside the application;
  // the uid is the one the kernel reports for the peer, here this very process.
  EXPECT_FALSE(ops[0].context.caller.is_in_process());
  EXPECT_EQ(ops[0].context.caller.uid, ::geteuid());
  // The application builds the resource once per request, and the checked action is the one run.
  EXPECT_EQ(root.resolutions.load(), 1);
  // Polled, since the count is lowered on the pump while this thread already holds the answer.
  EXPECT_TRUE(eventually([&] { return endpoint->in_flight() == 0; }));
}

TEST_F(EndpointFixture, ProtectedAndControlActionsNeedMoreThanAnAddress) {
  start();
  // `confirm` lifts the refusal of the destructive `reset`, but not that of the control action
  // `press`, which stays refused with it.
  const struct {
    std::string action;
    bool confirm;
    std::string status;
    std::string message;
  } cases[] = {
      {"reset", false, "refused", std::string(kConfirmRequired)},
      {"firmware", false, "refused", std::string(kConfirmRequired)},
      {"press", true, "refused", std::string(kControlRefused)},
      {"reset", true, "succeeded", "Output volume set to 30%"},
  };
  for (const auto& c : cases) {
    const auto before = root.started_ops().size();
    const json answer = call({{"op", "invoke"},
                              {"resource", "test.section:sound"},
                              {"action", c.action},
                              {"confirm", c.confirm}});
    EXPECT_EQ(answer["status"], c.status) << c.action;
    EXPECT_EQ(answer["message"], c.message) << c.action;
    const bool ran = c.status == "succeeded";
    // The root must see exactly one more operation when the action ran and none when it was
    // refused, so a refusal can't be given after the fact.
    EXPECT_EQ(root.started_ops().size(), before + (ran ? 1 : 0)) << c.action << " reached the root";
  }
}

TEST_F(EndpointFixture, RefusalsAndFailuresCarryTheirMessage) {
  start();
  // The first two cases are settled from the catalogue alone; the last three messages and statuses
  // come from what `start_operation` answered.
  const struct {
    std::string resource;
    std::string action;
    std::string status;
    std::string message;
  } cases[] = {
      {"test.section:nothing", "volume", "failed", "unknown resource test.section:nothing"},
      {"test.section:sound", "louder", "failed", "test.section:sound does not publish the action louder"},
      {"test.section:sound", "broken", "failed", "device is gone"},
      {"test.section:sound", "ignored", "not_handled", std::string(kNotHandled)},
      {"test.section:network", "open", "handled", ""},
  };
  for (const auto& c : cases) {
    const json answer = call({{"op", "invoke"}, {"resource", c.resource}, {"action", c.action}});
    EXPECT_EQ(answer["status"], c.status) << c.resource << " " << c.action;
    EXPECT_EQ(answer.value("message", ""), c.message) << c.resource << " " << c.action;
  }
}

// A section read while what publishes its actions was still being set up, which ended before the
// root could refuse the request: the section is read again, and the action runs.
TEST_F(EndpointFixture, AnActionPublishedOnceItsSectionIsSetUpIsFoundOnASecondReading) {
  start();
  root.sound_being_set_up = true;
  const json answer = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "reset"}, {"confirm", true}});
  EXPECT_EQ(answer["status"], "succeeded") << answer.dump();
  // The reading without actions must start nothing, and the second one must start the action once.
  EXPECT_EQ(root.started_ops().size(), 1u);
}

TEST_F(EndpointFixture, ArgumentsOfTheWrongTypeOrMissingAreRefusedNamingTheParameter) {
  start();
  // Text such as "nan", null and booleans are not converted to numbers. Each message names the
  // offending parameter, so a client can tell which one to correct.
  const struct {
    json args;
    std::string message;
  } cases[] = {
      {{{"value", "loud"}, {"choice", "Speakers"}}, "argument \"value\" must be a number"},
      {{{"value", "nan"}, {"choice", "Speakers"}}, "argument \"value\" must be a number"},
      {{{"value", nullptr}, {"choice", "Speakers"}}, "argument \"value\" must be a number"},
      {{{"value", true}, {"choice", "Speakers"}}, "argument \"value\" must be a number"},
      {{{"choice", "Speakers"}}, "missing argument \"value\" (a number)"},
      {{{"value", 0.3}, {"choice", "Bluetooth"}}, "argument \"choice\" is not one of the action's choices"},
      {{{"value", 0.3}}, "missing argument \"choice\" (a text)"},
  };
  for (const auto& c : cases) {
    const json answer =
        call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "route"}, {"args", c.args}});
    EXPECT_EQ(answer["status"], "refused") << c.args.dump();
    EXPECT_EQ(answer.value("message", ""), c.message) << c.args.dump();
  }
  // A number too large for a double is not read as infinity (nor sent on as null).
  auto c = client();
  // Sent as raw text because a JSON value can't carry it: the largest double is about 1.8e308, so
  // 1e309 would become infinity, which the library writes as null. The expected status is "error",
  // not "refused", as the line already fails while being parsed.
  ASSERT_TRUE(c.send_raw("{\"op\":\"invoke\",\"resource\":\"test.section:sound\",\"action\":\"route\","
                         "\"args\":{\"value\":1e309,\"choice\":\"Speakers\"}}\n")
                  .has_value());
  auto line = c.read_line(kWait);
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(json::parse(*line)["status"], "error") << *line;
  EXPECT_TRUE(root.started_ops().empty());

  const json good = call({{"op", "invoke"},
                          {"resource", "test.section:sound"},
                          {"action", "route"},
                          {"args", {{"value", 0.3}, {"choice", "Headphones"}}}});
  EXPECT_EQ(good["status"], "succeeded") << good.dump();
  ASSERT_EQ(root.started_ops().size(), 1u);
  // `choice` comes first because the library keeps object keys sorted, whatever order they were
  // given in.
  EXPECT_EQ(root.started_ops()[0].request.payload, R"({"choice":"Headphones","value":0.3})");
}

TEST_F(EndpointFixture, SearchListsResultsAndOpeningOneRunsItsOpenAction) {
  start();
  const json found = call({{"op", "search"}, {"query", "vpn"}});
  EXPECT_EQ(found["status"], "ok");
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["title"], "Network");
  EXPECT_EQ(call({{"op", "search"}, {"query", "nothing"}})["results"].size(), 0u);

  // The found id holds the control characters of the prefix; they travel as JSON escapes in both
  // directions and must come back unchanged.
  const json opened = call({{"op", "open"}, {"result", found["results"][0]["id"]}});
  EXPECT_EQ(opened["status"], "handled");
  const auto ops = root.started_ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].request.operation_type, "settings.open-pane");
  EXPECT_EQ(ops[0].mode, resource::kEffectNavigation);

  // Without the prefix the id carries no action address. The next id has the prefix and a readable
  // address, but no provider claims it.
  EXPECT_EQ(call({{"op", "open"}, {"result", "settings.section:network#open"}})["status"], "failed");
  const std::string other = std::string(kActionResultPrefix) + "test.section:sound#open";
  EXPECT_EQ(call({{"op", "open"}, {"result", other}})["message"], "no search provider opens this result");
}

TEST_F(EndpointFixture, MalformedLinesGetAnErrorAndTheConnectionStaysUsable) {
  start();
  auto c = client();
  // Each case expects exactly one answer, so the blank lines in the third must produce none; an
  // extra answer would be read as that of the next case. The fourth needs the `s` suffix, as a
  // plain literal would end at its NUL.
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"{nope\n", "request is not valid JSON"},
      {"{\"op\":\"list\",\"x\":1}\n", "unknown field \"x\""},
      {"\n   \n{\"op\":7}\n", "field \"op\" must be a string"},
      // Not answered as the list before the NUL, with the invocation after it dropped unseen.
      {"{\"op\":\"list\"}\0{\"op\":\"invoke\",\"resource\":\"test.section:sound\",\"action\":\"volume\"}\n"s,
       "request line holds a NUL byte"},
  };
  for (const auto& bad : cases) {
    ASSERT_TRUE(c.send_raw(bad.line).has_value());
    auto line = c.read_line(kWait);
    ASSERT_TRUE(line.has_value()) << line.error();
    const json answer = json::parse(*line);
    EXPECT_EQ(answer["status"], "error");
    EXPECT_EQ(answer["message"], bad.message);
  }
  // The same connection after four errors: a malformed line costs the client only that request.
  const auto good = c.call({{"op", "list"}, {"resource", "test.section:sound"}}, kWait);
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ((*good)["status"], "ok");
  EXPECT_TRUE(root.started_ops().empty());
}

TEST_F(EndpointFixture, AnOverlongLineIsRefusedAndTheConnectionClosed) {
  start();
  auto c = client();
  // Sent from a thread of its own: the server stops reading once the line passes the cap.
  std::thread writer([fd = c.fd()] {
    // Ten chunks of 1 MiB without a newline. A line of exactly 1048576 bytes is still allowed, so
    // it takes more than the first chunk to pass the cap.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 10; ++i) {
      // Once the server closes, the send fails and the thread ends; `MSG_NOSIGNAL` keeps that
      // failure from killing the test process with SIGPIPE.
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  auto line = c.read_line(kWait);
  ASSERT_TRUE(line.has_value()) << line.error();
  const json answer = json::parse(*line);
  EXPECT_EQ(answer["status"], "error");
  EXPECT_NE(answer["message"].get<std::string>().find("longer than 1048576 bytes"), std::string::npos);
  EXPECT_TRUE(c.closed_within(kWait));
  ::shutdown(c.fd(), SHUT_RDWR);
  // The shutdown above frees a send that is still blocked. The join has to come before `c` is
  // destroyed, because the thread uses its descriptor.
  writer.join();
  // The application goes on serving everyone else.
  EXPECT_EQ(call({{"op", "list"}})["status"], "ok");
}

TEST_F(EndpointFixture, AHalfClosedConnectionStillGetsItsAnswers) {
  start();
  auto c = client();
  // Two requests, the last without its newline, then the client stops sending.
  ASSERT_TRUE(c.send_raw("{\"op\":\"search\",\"query\":\"vpn\"}\n{\"op\":\"invoke\",\"resource\":\"test.section:sound\","
                         "\"action\":\"volume\",\"args\":{\"value\":0.3}}")
                  .has_value());
  // The server takes one request at a time, so the second stays in its buffer until the search is
  // answered. Then it finds no newline but a closed reading side, and takes the remainder as the
  // last line.
  c.shutdown_write();
  std::vector<std::string> statuses;
  while (auto line = c.read_line(kWait)) statuses.push_back(json::parse(*line)["status"]);
  // The loop ends when the server closes, which it does for a half-closed client only when no
  // input, pending answer or unsent output is left.
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "running", "succeeded"}));
}

TEST_F(EndpointFixture, AClientThatLeavesDoesNotStrandItsOperation) {
  start();
  root.hold_outcome(true);
  {
    auto c = client();
    ASSERT_TRUE(c.send({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}}).has_value());
    auto running = c.read_line(kWait);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(json::parse(*running)["status"], "running");
  }  // the client disconnects while the operation runs
  // The endpoint tells the root to cancel once the client is gone. The outcome is still held, so
  // the operation stays in flight.
  EXPECT_TRUE(eventually([&] { return root.cancel_count() == 1; }));
  EXPECT_EQ(endpoint->in_flight(), 1u);
  // The root still gets asked until it reports, so whatever it keeps for the request is cleared.
  root.hold_outcome(false);
  EXPECT_TRUE(eventually([&] { return endpoint->in_flight() == 0; }));
  // Still one after all the later polls: the cancel is passed on once and not repeated with each
  // question.
  EXPECT_EQ(root.cancel_count(), 1);
}

// The end of a run while a request waits for its outcome: the endpoint steps down. Its socket's
// path goes at once and the instance lock is let go, so another start can be the instance; a
// request that still comes on a connection already open is refused with the ending code; the
// waiting request keeps its place and gets its outcome.
TEST_F(EndpointFixture, SteppingDownLetsAnotherStartInAndStillAnswersTheWaitingRequest) {
  start();
  // Takes the instance lock as a running application would, so that stepping down has something to
  // let go.
  const auto held = hold_instance_lock(socket_path);
  ASSERT_TRUE(held.has_value() && *held);
  root.hold_outcome(true);
  auto waiting = client();
  ASSERT_TRUE(waiting.send({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}}).has_value());
  auto running = waiting.read_line(kWait);
  ASSERT_TRUE(running.has_value());
  // Connected before the step-down, as no new connection is possible afterwards; it stands for a
  // client that comes late with its request.
  auto idle = client();

  step_down_asked.store(true);
  wake();
  ASSERT_TRUE(eventually([&] { return !fs::exists(socket_path); })) << "the socket's path stayed";
  EXPECT_FALSE(EndpointClient::connect(socket_path).has_value()) << "a new connection was taken";
  // Another process takes the instance lock at once.
  const pid_t other = ::fork();
  if (other == 0) {
    // Opens the lock file afresh, so it competes for the lock as a newly started program would.
    // `LOCK_NB` turns a lock still held into exit code 1 instead of a hang.
    const int fd = ::open((socket_path.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instance lock is still held";

  const json refused = [&] {
    // A plain "list" would normally be "ok", so the failure can only come from the endpoint
    // ending.
    auto answer = idle.call({{"op", "list"}}, kWait);
    return answer.value_or(json());
  }();
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["code"], kEndingCode);

  root.hold_outcome(false);
  auto outcome = waiting.read_line(kWait);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(json::parse(*outcome)["status"], "succeeded");
}

TEST_F(EndpointFixture, AnOperationWithoutOutcomeTimesOutForTheClientOnly) {
  start(EndpointOptions{.outcome_timeout = 200ms});
  root.hold_outcome(true);
  const json answer = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}});
  EXPECT_EQ(answer["status"], "failed");
  EXPECT_EQ(answer["code"], kNoOutcomeCode);
  // The client has its answer after 200 ms, but the operation keeps its place until the root
  // reports.
  EXPECT_EQ(endpoint->in_flight(), 1u);
  root.hold_outcome(false);
  EXPECT_TRUE(eventually([&] { return endpoint->in_flight() == 0; }));
}

TEST_F(EndpointFixture, OperationsAwaitingTheirOutcomeAreBounded) {
  start(EndpointOptions{.max_in_flight = 1});
  root.hold_outcome(true);
  auto first = client();
  ASSERT_TRUE(first.send({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}}).has_value());
  auto running = first.read_line(kWait);
  // Reading "running" first makes sure the operation holds the only place before the second
  // request is sent.
  ASSERT_TRUE(running.has_value());
  const json second = call({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}});
  EXPECT_EQ(second["status"], "refused");
  EXPECT_EQ(second["message"], kTooManyWaiting);
  // Reading the catalogue is never held up by running operations.
  EXPECT_EQ(call({{"op", "list"}})["status"], "ok");
  root.hold_outcome(false);
  auto done = first.read_line(kWait);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(json::parse(*done)["status"], "succeeded");
  // The second request was turned away by the endpoint itself and never reached the root.
  EXPECT_EQ(root.started_ops().size(), 1u);
}

TEST_F(EndpointFixture, ConnectionsBeyondTheLimitAndIdleOnesAreClosed) {
  // `a` and `b` take both slots and send nothing at first, so the idle limit of 300 ms also bounds
  // how long they keep them: `c` and `d` have to connect within that time to be refused.
  start(EndpointOptions{.limits = ServerLimits{.max_connections = 2, .idle_timeout = 300ms}});
  auto a = client();
  auto b = client();
  auto c = client();
  auto refused = c.read_line(kWait);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(json::parse(*refused)["message"], "too many connections; try again later");
  // A client whose request cannot be sent any more, the connection being closed at the door,
  // answers with the refusal the application wrote first.
  auto d = client();
  ASSERT_TRUE(d.closed_within(kWait));
  const auto answer = d.call({{"op", "list"}}, kWait);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["status"], "error");
  EXPECT_EQ((*answer)["message"], "too many connections; try again later");
  // A client that connects and says nothing loses its slot.
  ASSERT_TRUE(a.send_raw("{\"op\":").has_value());
  // The half line sent above restarts the idle time but completes no request, so the connection is
  // closed all the same.
  EXPECT_TRUE(a.closed_within(kWait));
  EXPECT_TRUE(b.closed_within(kWait));
  EXPECT_EQ(call({{"op", "list"}})["status"], "ok");
}

// A peer of another user, whatever the socket's mode lets through, is turned away and logged.
TEST_F(EndpointFixture, AnotherUsersConnectionIsRefusedAndLogged) {
  ZORV_REQUIRE_ROOT("to act as another user");
  // Created before the endpoint listens, so that it is in place when the refusal is logged.
  base::log::TestSink sink;
  // Open modes on purpose, so the peer check itself is what stops the other user.
  const fs::path open_dir = runtime_dir / "open";
  fs::create_directory(open_dir);
  auto listener = [&] {
    ::chmod(open_dir.c_str(), 0700);
    auto l = bind_listener(open_dir / "s.sock");
    ::chmod(open_dir.c_str(), 0777);
    ::chmod((open_dir / "s.sock").c_str(), 0666);
    ::chmod(runtime_dir.c_str(), 0755);
    // The modes are loosened only after the bind. `runtime_dir` needs it as well, because
    // `mkdtemp` made it 0700 and another user could not pass through it to the socket.
    return l;
  }();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  endpoint = std::make_unique<ActionEndpoint>();
  // No pump is started: the refusal is made on the socket thread when the connection is accepted,
  // without asking the UI side.
  ASSERT_TRUE(endpoint->listen_on(std::move(*listener), [] {}).has_value());

  // Exit codes: 0 refused with the expected line, 10+ a failure step.
  auto as_nobody = [](const fs::path& path) -> int {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first, because after giving up the root uid the process may no longer
      // change its gid.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      auto c = EndpointClient::connect(path);
      if (!c) ::_exit(11);
      (void)c->send({{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}});
      // The result of the send is ignored, since the server refuses without reading a request and
      // may have closed the connection by then.
      auto line = c->read_line(kWait);
      if (!line) ::_exit(12);
      const bool refused = line->find("\"status\":\"refused\"") != std::string::npos &&
                           line->find("same user") != std::string::npos;
      ::_exit(refused && c->closed_within(kWait) ? 0 : 13);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 99 stands for a child that did not exit by itself, for instance one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  };
  EXPECT_EQ(as_nobody(open_dir / "s.sock"), 0);
  EXPECT_TRUE(sink.contains("refused action endpoint connection", "action_endpoint_accept"));
  EXPECT_TRUE(root.started_ops().empty());
}

TEST_F(EndpointFixture, TheDefaultSocketKeepsOtherUsersOutAltogether) {
  ZORV_REQUIRE_ROOT("to act as another user");
  start();
  ::chmod(runtime_dir.c_str(), 0755);
  // With `runtime_dir` opened to 0755, only the modes below it can keep the other user out. Here
  // even the connect must fail (exit code 0), unlike the test above, where it succeeds and the
  // peer check refuses; 10 means the child could not change user.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(EndpointClient::connect(socket_path).has_value() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace zorv_actions::endpoint

}  // namespace endpoint_test
