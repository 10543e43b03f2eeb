/*
 * Runs the action endpoint against a fake root widget, with the UI loop on a second thread and a
 * socket client on the test's own. A client request pokes the loop, which serves it through the
 * action host; an invoked action reaches the root as an operation request. The root only notes
 * that request as running, a later sync marks it performed, and the outcome is handed out after
 * that. The root's mutex guards what both threads touch, and an atomic flag in the backend ends
 * the loop so that the thread can be joined.
 */
#include "zorv_ui/action_endpoint/widget_root.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "zorv_actions/endpoint/client.hpp"
#include "zorv_ui/search/search_provider.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::action_endpoint {
namespace widget_root_test {

namespace fs = std::filesystem;
namespace ep = zorv_actions::endpoint;
using namespace std::chrono_literals;
using nlohmann::json;
using zorv_actions::resource::ActionSpec;
using zorv_actions::resource::Resource;

constexpr auto kWait = 5000ms;
constexpr std::string_view kVolumeType = "test.audio-operation";

// Builds the one section these tests work with. The root's listing and resolving and the
// provider's open all call it, so they agree on the resource id and on the action "volume".
Resource sound_section() {
  ActionSpec volume{.id = "volume",
                    .title = "Set output volume",
                    .operation_type = std::string(kVolumeType),
                    .encoder = zorv_actions::resource::make_encoder([](const zorv_actions::ActionArgs& a) {
                      // The arguments become the payload as JSON text, so a value of 0.3 travels
                      // as {"value":0.3}.
                      return zorv_actions::EncodedAction{std::string(kVolumeType), a.json().dump()};
                    })};
  // The encoder passes "value" on, so the action declares it.
  volume.params.push_back(
      zorv_actions::params::ActionParam{.name = "value", .required = false, .kind = zorv_actions::params::ParamKind::Number});
  return Resource("test.section:sound", "section", "Sound").with_action(std::move(volume));
}

// Knows a single query, "volume", and answers it with one entry. The entry's id joins the
// action-result prefix, the section's resource id and "#volume", which is what lets a client open
// the result as an action.
class Provider final : public search::SearchProvider {
 public:
  std::string_view name() const override { return "Personal Settings"; }
  bool cursor_is_current(const search::provider::SearchCursor&) const override { return false; }
  std::vector<search::provider::SearchEntry> query_first_page(std::string_view q) const override {
    return query_limited(q, 256);
  }
  std::vector<search::provider::SearchEntry> query_limited(std::string_view q, std::size_t count) const override {
    if (q != "volume" || count == 0) return {};
    return {{.provider_name = "Personal Settings",
             .title = "Sound",
             .id = std::string(ep::kActionResultPrefix) + "test.section:sound#volume"}};
  }
  search::provider::SearchPage query(std::string_view, std::size_t, std::size_t, std::size_t) const override {
    return {};
  }
  std::shared_ptr<const zorv_actions::resource::Resource> open(
      const zorv_actions::door::ActionAddress& address) const override {
    if (address.resource_id != "test.section:sound") return nullptr;
    return std::make_shared<const Resource>(sound_section());
  }
};

// A root that, like the application's, finishes a started request in its next sync.
class FakeRoot final : public widget::LeafWidget {
 public:
  std::string_view widget_type_name() const override { return "test::FakeRoot"; }
  std::string_view type_name() const override { return "FakeRoot"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override {
    m_node = ctx.tree.new_leaf({});
    return m_node;
  }
  void draw(const draw::DrawArgs&) override {}

  std::vector<std::shared_ptr<const zorv_actions::Resource>> resources() const override {
    return {std::make_shared<const zorv_actions::Resource>(
        Resource("test.root", "root", "Test").with_child(sound_section()))};
  }
  std::shared_ptr<const zorv_actions::ResourceResolution> resolve_resource(std::string_view id) const override {
    // The section resolves by its own id, although the listing shows it only as a child of
    // "test.root".
    if (id != "test.section:sound") return nullptr;
    return std::make_shared<const zorv_actions::ResourceResolution>(zorv_actions::ResourceResolution{sound_section()});
  }
  std::vector<std::shared_ptr<search::SearchProvider>> search_providers() const override {
    return {std::make_shared<Provider>()};
  }
  // Records the request before looking at its kind, so refused ones are kept too. Started promises
  // an outcome later: the id is remembered here, and performed is reset so that an earlier sync
  // cannot count for this request.
  widget::RouteAnswer start_resource_operation_with_document(const widget::OperationRequest& request) override {
    std::lock_guard lock(mutex);
    received.push_back(request);
    if (request.body.kind != kVolumeType) return widget::NotHandled{};
    running = request.id;
    performed = false;
    return widget::Started{};
  }
  void sync(widget::SyncContext&) override {
    std::lock_guard lock(mutex);
    // A sync with nothing running changes nothing, so only a request that has been started can
    // become performed.
    if (running) performed = true;
  }
  // Reports success as well, despite the name. It gives nothing until the matching request has
  // been through a sync, and clearing `running` means each outcome is handed out once.
  std::optional<widget::OperationOutcome> operation_failure(const widget::RequestId& id, bool) override {
    std::lock_guard lock(mutex);
    if (!running || *running != id || !performed) return std::nullopt;
    running.reset();
    return widget::OperationOutcome{.kind = widget::OperationOutcome::Kind::succeeded, .message = "Output volume set to 30%"};
  }

  // Returns a copy made under the lock, so the caller can look through it while the loop goes on
  // adding requests.
  std::vector<widget::OperationRequest> requests() {
    std::lock_guard lock(mutex);
    return received;
  }

 private:
  std::mutex mutex;
  std::vector<widget::OperationRequest> received;
  std::optional<widget::RequestId> running;
  bool performed = false;
};

// A headless backend another thread can stop.
class StoppableBackend final : public launch::HeadlessBackend {
 public:
  StoppableBackend() : HeadlessBackend({640, 480}) {}
  bool should_quit() const override { return m_stop.load(); }
  void wait(wake::LoopWaker& waker, std::optional<launch::Clock::time_point> deadline) override {
    // Once stopped, it returns at once instead of blocking for an event that may not come.
    if (!m_stop.load()) HeadlessBackend::wait(waker, deadline);
  }
  // The flag is set before the notify. The other way round, the loop could wake, still read false
  // and go back to waiting.
  void stop(wake::LoopWaker& waker) {
    m_stop.store(true);
    waker.notify();
  }

 private:
  std::atomic<bool> m_stop{false};
};

// Takes one client through list, invoke, search and open, then stops the loop and checks what
// reached the root.
TEST(WidgetRootEndpoint, ServesTheRootWidgetFromTheUiLoop) {
  std::string tmpl = (fs::temp_directory_path() / "zorv-ui-endpoint-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path socket = dir / "zorv" / "settings-actions.sock";

  app::App app;
  StoppableBackend backend;
  auto owned = std::make_unique<FakeRoot>();
  // The loop takes ownership of the widget in the next lines, so this reference is the way back to
  // it and is good only while the loop keeps the widget.
  FakeRoot& root = *owned;
  launch::EventLoop loop(app, std::move(owned), backend);
  auto executor = std::make_shared<zorv_actions::executor::Executor>();
  zorv_actions::host::ActionHost host(executor, "org.test.App");
  ep::ActionEndpoint endpoint;
  // As the program listens: a request only pokes the loop, and serving it asks for the pass.
  const wake::WakeHandle wake = wake::WakeHandle::create();
  // Listening starts before the UI thread does, so the client can connect straight away without
  // retrying.
  ASSERT_TRUE(endpoint.listen(socket, [wake] { wake.poke(); }).has_value());
  // The thread works on this function's locals by reference, so it has to be joined before they go
  // out of scope.
  std::thread ui([&] { run_serving(loop, backend, endpoint, host); });

  auto client = ep::EndpointClient::connect(socket);
  ASSERT_TRUE(client.has_value()) << client.error();

  const auto listed = client->call({{"op", "list"}}, kWait);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["resources"][0]["children"][0]["id"], "test.section:sound");

  std::vector<std::string> statuses;
  // The callback gathers the status of every line the call delivers, which shows that "running" is
  // reported before the final "succeeded".
  const auto invoked = client->call(
      {{"op", "invoke"}, {"resource", "test.section:sound"}, {"action", "volume"}, {"args", {{"value", 0.3}}}}, kWait,
      [&](const json& line, std::string_view) { statuses.push_back(line["status"]); });
  ASSERT_TRUE(invoked.has_value()) << invoked.error();
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "succeeded"}));
  EXPECT_EQ((*invoked)["message"], "Output volume set to 30%");

  const auto found = client->call({{"op", "search"}, {"query", "volume"}}, kWait);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ((*found)["results"].size(), 1u);
  // Opening the search result carries out the action it names, so this is the second operation
  // request to reach the root.
  const auto opened = client->call({{"op", "open"}, {"result", (*found)["results"][0]["id"]}}, kWait);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)["status"], "succeeded");

  backend.stop(loop.waker());
  ui.join();
  endpoint.stop();

  const auto requests = root.requests();
  // One request comes from invoke and one from open; the list and search calls start no operation.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.kind, kVolumeType);
  EXPECT_EQ(requests[0].body.mode, widget::kModeEffect);
  EXPECT_EQ(requests[0].body.payload, R"({"value":0.3})");
  // Client and server share this process, so the user id seen at the socket is the test's own
  // effective one.
  EXPECT_EQ(requests[0].body.context.peer_uid, ::geteuid());
  EXPECT_NE(requests[0].body.context.origin, "local");
  EXPECT_NE(requests[0].id, requests[1].id);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Launches the same program twice on one socket path, first publishing its actions and then not,
// and checks that the path is gone after each run.
TEST(WidgetRootEndpoint, ALaunchedProgramIsReachableOnlyWhenItPublishesItsActions) {
  std::string tmpl = (fs::temp_directory_path() / "zorv-ui-endpoint-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path socket = dir / "zorv" / "settings-actions.sock";
  for (const bool publish : {true, false}) {
    launch::LaunchDescriptor d;
    d.app_id = "org.test.App";
    d.build = [] { return std::make_unique<FakeRoot>(); };
    d.register_actions = [publish](app::App& a) {
      a.actions_registered = true;
      a.publish_actions = publish;
    };
    // A new backend for each pass, because the stop flag is never cleared.
    StoppableBackend backend;
    // Starts at -1 so that a status of 0 can only have come from the program itself.
    std::atomic<int> status{-1};
    std::thread ui([&] { status = run_with_actions(d, backend, socket); });
    auto client = ep::EndpointClient::connect(socket);
    // The socket is opened on the other thread at some later moment, so connecting is retried up
    // to 200 times with 10 ms pauses, about two seconds. The pass that does not publish skips
    // this.
    for (int i = 0; i < 200 && publish && !client; ++i) {
      std::this_thread::sleep_for(10ms);
      client = ep::EndpointClient::connect(socket);
    }
    if (publish) {
      ASSERT_TRUE(client.has_value()) << client.error();
      const auto listed = client->call({{"op", "list"}, {"resource", "test.section:sound"}}, kWait);
      ASSERT_TRUE(listed.has_value()) << listed.error();
      EXPECT_EQ((*listed)["status"], "ok");
    } else {
      // Absence cannot be polled for, so the program gets 100 ms in which a socket could have
      // appeared.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(ep::EndpointClient::connect(socket).has_value());
    }
    // The loop's waker is the current one while the loop runs.
    backend.stop(*wake::LoopWaker::current());
    ui.join();
    // Read after the join, when the thread has stored its result.
    EXPECT_EQ(status.load(), 0);
    EXPECT_FALSE(fs::exists(socket)) << "the socket is removed when the program ends";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Calls operation_request directly, with no loop or socket. Only the caller changes between the
// two halves, so the differences in origin and peer_uid come from it: an outside caller is named
// by its user id, while one in the same process is "local" and has no peer.
TEST(WidgetRootEndpoint, OutsideRequestsCarryTheCallerNotTheLocalOrigin) {
  zorv_actions::executor::Operation op;
  op.request = {"k", "\"p\""};
  op.mode = 2;
  op.context.caller = zorv_actions::context::Caller::external(1000);
  const auto outside = operation_request({}, op);
  EXPECT_EQ(outside.body.context.origin, "unix:uid=1000");
  EXPECT_EQ(outside.body.context.peer_uid, 1000u);
  EXPECT_EQ(outside.body.mode, 2);
  op.context.caller = zorv_actions::context::Caller::in_process("org.test.App");
  EXPECT_EQ(operation_request({}, op).body.context.origin, "local");
  EXPECT_EQ(operation_request({}, op).body.context.peer_uid, std::nullopt);
}

}  // namespace zorv_ui::action_endpoint

}  // namespace widget_root_test
