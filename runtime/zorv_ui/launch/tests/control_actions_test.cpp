// A control's bound action as the launched program runs it: through the application's action
// host, with the control's value as the argument the action reads, and with the outcome of a
// started request collected until the root gives it.
#include "zorv_ui/launch/control_actions.hpp"

#include <gtest/gtest.h>

#include "zorv_actions/endpoint/resource_resolution.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/widget/base.hpp"
#include "zorv_ui/widget/button.hpp"

namespace zorv_ui::launch {
namespace control_actions_test {

using nlohmann::json;
using zorv_actions::params::ActionParam;
using zorv_actions::params::ParamKind;
using zorv_actions::resource::ActionSpec;
using zorv_actions::resource::Resource;

// Root claims requests of this kind as its own; the other kind below only labels the specs of the
// argument table.
constexpr std::string_view kVolumeType = "test.audio-operation";
constexpr std::string_view kPrefType = "test.pref";

ActionParam param(std::string name, ParamKind kind) {
  ActionParam p;
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

// An action whose request carries its arguments as they came.
ActionSpec echo_spec(std::string id, std::string_view type, std::vector<ActionParam> params) {
  // The encoder keeps its own string copy of `type`, because the parameter is a view that may be
  // gone by the time the action is encoded. The payload is the arguments dumped as JSON, which
  // lets a test read back exactly what the control's value became.
  return ActionSpec{.id = std::move(id),
                    .title = "Echo",
                    .params = std::move(params),
                    .operation_type = std::string(type),
                    .encoder = zorv_actions::resource::make_encoder([type = std::string(type)](const zorv_actions::ActionArgs& a) {
                      return zorv_actions::EncodedAction{type, a.json().dump()};
                    })};
}

Resource sound_section() {
  return Resource("test.section:sound", "section", "Sound")
      .with_action(echo_spec("volume", kVolumeType, {param("value", ParamKind::Number)}));
}

// A control that hands over whatever invocation the test queues.
class Knob final : public widget::LeafWidget {
 public:
  std::optional<widget::ControlInvocation> pending;
  std::string_view widget_type_name() const override { return "test::Knob"; }
  std::string_view type_name() const override { return "Knob"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override {
    m_node = ctx.tree.new_leaf({});
    return m_node;
  }
  void draw(const draw::DrawArgs&) override {}
  std::optional<widget::ControlInvocation> take_control_invocation() override {
    // Exchanging with nullopt empties the slot, so one queued invocation is handed over once
    // however many passes follow.
    return std::exchange(pending, std::nullopt);
  }
};

// A root that, like the application's, starts the volume request, finishes it in a later sync
// and keeps it until its outcome is asked for.
class Root final : public widget::ContainerWidget {
 public:
  // Holds every request that reached the root, also those it refuses or passes on.
  std::vector<widget::OperationRequest> received;
  std::vector<bool> asked;  // the cancel flag of every outcome request for the running one
  // The volume request in progress; it stays set until operation_failure() has given its outcome,
  // and while it is set another volume request is refused.
  std::optional<widget::RequestId> running;
  int syncs_until_done = 0;

  std::string_view widget_type_name() const override { return "test::Root"; }
  std::string_view type_name() const override { return "Root"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override { return build_children(ctx, {}); }
  std::shared_ptr<const zorv_actions::ResourceResolution> resolve_resource(std::string_view id) const override {
    // Any other id gives null, which is how the unknown resource "test.section:nowhere" comes
    // about.
    if (id != "test.section:sound") return nullptr;
    return std::make_shared<const zorv_actions::ResourceResolution>(zorv_actions::ResourceResolution{sound_section()});
  }
  widget::RouteAnswer start_resource_operation_with_document(const widget::OperationRequest& request) override {
    // Recorded before any check, so an empty `received` proves that no request got as far as the
    // root.
    received.push_back(request);
    if (request.body.kind != kVolumeType) return ContainerWidget::start_resource_operation_with_document(request);
    if (running) return widget::Failed{"another operation is still running"};
    running = request.id;
    // Two syncs must pass before the outcome is ready: the first leaves 1, the second 0. The
    // outcome therefore has to be collected later than the start.
    syncs_until_done = 2;
    return widget::Started{};
  }
  void sync(widget::SyncContext& ctx) override {
    if (syncs_until_done > 0) --syncs_until_done;
    ContainerWidget::sync(ctx);
  }
  std::optional<widget::OperationOutcome> operation_failure(const widget::RequestId& id, bool cancel) override {
    // An id that is not the running one goes to the base class and leaves no entry in `asked`.
    if (!running || *running != id) return ContainerWidget::operation_failure(id, cancel);
    asked.push_back(cancel);
    // Nullopt means still running, so the caller has to ask again. Once the countdown is at 0 the
    // hold is dropped and the outcome, here a success, is given once.
    if (syncs_until_done > 0) return std::nullopt;
    running.reset();
    return widget::OperationOutcome{.kind = widget::OperationOutcome::Kind::succeeded, .message = "done"};
  }
};

// Puts a Knob under a Root and runs one pass before each test. The loop owns both widgets; `root`
// and `knob` are plain pointers into its tree and are valid as long as the loop lives. `loop` is
// declared last, so it is destroyed before the backend and the application it was built with.
struct ControlActions : ::testing::Test {
  app::App app{"org.test.App"};
  HeadlessBackend backend{{400, 300}};
  Root* root = nullptr;
  Knob* knob = nullptr;
  std::unique_ptr<EventLoop> loop;

  void SetUp() override {
    auto r = std::make_unique<Root>();
    auto k = std::make_unique<Knob>();
    knob = k.get();
    r->push(std::move(k));
    root = r.get();
    loop = std::make_unique<EventLoop>(app, std::move(r), backend);
    loop->run_once();
  }
  void TearDown() override { loop->waker().shut_down(); }

  // Queues one invocation on the knob, wakes the loop and runs a single pass. The defaults name
  // the action that sound_section() offers; a test passes other names to miss it.
  void turn(widget::ControlValue value, std::string resource = "test.section:sound", std::string action = "volume") {
    knob->pending = widget::ControlInvocation{"knob", std::nullopt, widget::BoundAction{resource, action, "Volume"},
                                              std::move(value), nullptr};
    loop->waker().notify();
    loop->run_once();
  }
};

TEST_F(ControlActions, ABoundControlRunsItsActionWithItsValueAsTheApplicationItself) {
  turn(0.3);
  ASSERT_EQ(root->received.size(), 1u);
  const auto& body = root->received[0].body;
  EXPECT_EQ(body.kind, kVolumeType);
  // Compared as parsed JSON, so spacing in the payload text does not matter.
  EXPECT_EQ(json::parse(body.payload), (json{{"value", 0.3}}));
  // A local origin without a peer uid marks the request as the application's own rather than one
  // from another process.
  EXPECT_EQ(body.context.origin, "local");
  EXPECT_EQ(body.context.peer_uid, std::nullopt);
}

TEST_F(ControlActions, TheOutcomeOfAStartedRequestIsAskedForOnEveryPassUntilTheRootGivesIt) {
  turn(0.3);
  // Every pass asks (with or without a frame), so the root's hold on the request never sticks.
  for (int i = 0; i < 4; ++i) {
    loop->waker().notify();
    // The first pass of each round follows a wake and the second does not, which makes up to eight
    // chances to count down the two syncs and then fetch the outcome.
    loop->run_once();
    loop->run_once();
  }
  EXPECT_FALSE(root->running.has_value()) << "the root was never asked for the outcome after it finished";
  ASSERT_GE(root->asked.size(), 2u);
  for (const bool cancel : root->asked) EXPECT_FALSE(cancel);
  // The count is taken after the outcome was given; one more pass must leave it unchanged.
  const auto asked = root->asked.size();
  loop->run_once();
  EXPECT_EQ(root->asked.size(), asked) << "a reported request is not asked for again";
  EXPECT_EQ(app.endpoint().awaiting(), 0u);
  // The root took the next request: nothing it kept for the first one was left behind.
  turn(0.6);
  ASSERT_EQ(root->received.size(), 2u);
  // `received` also counts refused requests, so its size alone proves little. `running` was seen
  // empty above, so its being set again shows that the second request was started.
  EXPECT_TRUE(root->running.has_value());
}

// The first turn names a resource that exists but has no "balance" action, the second a resource
// the root does not resolve. Neither may leave a request with the root or an outcome the endpoint
// still waits for.
TEST_F(ControlActions, AControlBoundToAnUnknownActionChangesNothing) {
  turn(0.3, "test.section:sound", "balance");
  turn(0.3, "test.section:nowhere", "volume");
  EXPECT_TRUE(root->received.empty());
  EXPECT_EQ(app.endpoint().awaiting(), 0u);
}

// The button's action encodes to the control-invoke kind with the quoted control id as payload.
// Root records that request and, as it is not a volume request, passes it to ContainerWidget. The
// test wants both ends of the path: one request at the root and one run of the handler.
TEST_F(ControlActions, AControlButtonsHandlerRunsOnceThroughItsSynthesizedAction) {
  int runs = 0;
  auto button = std::make_unique<widget::button::Button>("open-tool", "Open tool");
  const std::string payload = widget::json_quote("open-tool");
  ActionSpec invoke{.id = "invoke",
                    .title = "Open tool",
                    .operation_type = std::string(widget::button::kControlInvokeKind),
                    .encoder = zorv_actions::resource::make_encoder([payload](const zorv_actions::ActionArgs&) {
                      return zorv_actions::EncodedAction{std::string(widget::button::kControlInvokeKind), payload};
                    }),
                    .effect_class = zorv_actions::resource::kEffectOperation};
  button->set_resource(std::make_shared<const zorv_actions::Resource>(
      Resource("zorv.control:open-tool", "zorv.control", "Open tool").with_action(std::move(invoke))));
  button->on_action(widget::BoundAction{"zorv.control:open-tool", "invoke", "Open tool"});
  button->set_handler([&runs] { ++runs; });
  // Kept because ownership moves into the tree on the next line, while the press below still needs
  // the button.
  auto* b = button.get();
  root->push(std::move(button));
  loop->waker().notify();
  // The button joins a tree that has already had its first pass, so one pass runs with it in place
  // before it is pressed.
  loop->run_once();
  b->press();
  loop->waker().notify();
  loop->run_once();
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(root->received.size(), 1u);
  EXPECT_EQ(root->received[0].body.kind, widget::button::kControlInvokeKind);
  EXPECT_EQ(root->received[0].body.payload, payload);
}

// Calls control_arguments() directly, without a loop, and compares the JSON object it builds from
// a spec's parameters and a control's value.
TEST(ControlArguments, TheValueGoesUnderTheNameOfTheParameterThatReadsIt) {
  struct Case {
    const char* what;
    std::vector<ActionParam> params;
    widget::ControlValue value;
    json expected;
  };
  // The key is the parameter's own name, not a fixed "value". With several parameters the kind
  // decides: false skips the free-text "label", although it comes first, and lands under
  // "enabled", and "label" is left out. A choice stays text, so "80" does not become a number.
  // Without a parameter to read it, or without a value, the object is empty.
  const std::vector<Case> cases = {
      {"slider", {param("value", ParamKind::Number)}, 0.25, {{"value", 0.25}}},
      {"toggle", {param("value", ParamKind::Boolean)}, true, {{"value", true}}},
      {"drop-down", {param("choice", ParamKind::Choice)}, std::string("Headphones"), {{"choice", "Headphones"}}},
      {"charge cap", {param("percent", ParamKind::Choice)}, std::string("80"), {{"percent", "80"}}},
      {"named text", {param("label", ParamKind::FreeText)}, std::string("Work"), {{"label", "Work"}}},
      {"several, by kind",
       {param("label", ParamKind::FreeText), param("enabled", ParamKind::Boolean)},
       false,
       {{"enabled", false}}},
      {"press of a unit action", {}, true, json::object()},
      {"no value", {param("value", ParamKind::Number)}, std::monostate{}, json::object()},
  };
  for (const auto& c : cases) {
    const ActionSpec spec = echo_spec("a", kPrefType, c.params);
    EXPECT_EQ(control_arguments(spec, c.value), c.expected) << c.what;
  }
}

}  // namespace zorv_ui::launch

}  // namespace control_actions_test
