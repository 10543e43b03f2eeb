/*
 * Drives Executor::invoke end to end against specs built here, and checks where each invocation
 * stops. The fixture gives the executor a sink that records into received, a resolver that knows
 * one settings section, and a decoder for "test.put"; tests add further resources through publish.
 * A request of type "settings.audio-operation" ends in the sink, one of type "test.put" is decoded
 * to a PutFlag and resolved against the document, and refusals are told apart by the error kind.
 * The last tests use the registry, the host and the context without the fixture.
 */
#include "zorv_actions/executor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "zorv_actions/host.hpp"

namespace zorv_actions {
namespace executor_test {

using context::ActionContext;
using context::Caller;
using resource::ActionSpec;
using resource::Resource;

// The executor is built for this uid, so an external caller with 1000 counts as the same user and
// one with 1001 as a stranger.
constexpr uid_t kOwnUid = 1000;

// A typed action that writes one key into the document.
class PutFlag : public TypedAction {
 public:
  explicit PutFlag(std::string key) : m_key(std::move(key)) {}
  std::string debug_text() const override { return "PutFlag { key: " + m_key + " }"; }
  // The empty key is turned down before the document is touched. It gives the tests an action that
  // decodes properly and still fails when it is resolved.
  std::expected<void, ActionError> resolve(collab_doc::Document& doc) override {
    if (m_key.empty()) return std::unexpected(ActionError::failed("empty key"));
    if (auto r = doc.put(collab_doc::ROOT, m_key, true); !r) return std::unexpected(ActionError::failed(r.error().message));
    return {};
  }

 private:
  std::string m_key;
};

// Accepts only a JSON string and takes it as the key: the payload "k" with its quotes gives a
// PutFlag for k, while a bare k is a decode error. Parsing runs with exceptions off, so malformed
// text comes back as a discarded value, which is not a string either and ends in the same error.
PayloadDecoder put_flag_decoder() {
  return [](std::string_view payload) -> std::expected<std::unique_ptr<TypedAction>, ActionError> {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_string()) return std::unexpected(ActionError::decode("test.put", "expected a string"));
    return std::make_unique<PutFlag>(j.get<std::string>());
  };
}

// Declares the optional "value" the encoder passes on.
ActionSpec op_spec(std::string id, std::string type, std::uint8_t effect = 1) {
  // The encoder captures its own copy of type, because it is shared by copies of the spec and
  // outlives this call. Only id is moved; type is still needed for the field and the capture.
  ActionSpec spec{.id = std::move(id), .title = "T", .operation_type = type,
                  .encoder = resource::make_encoder([type](const ActionArgs& a) {
                    // Passes the whole argument object on as compact JSON, so a test can compare
                    // the payload as text.
                    return EncodedAction{type, a.json().dump()};
                  }),
                  .effect_class = effect};
  // The parameter has to be declared, since an argument that no parameter names is refused. It is
  // optional so that tests can also invoke these actions with no arguments at all.
  spec.params.push_back(params::ActionParam{.name = "value", .required = false, .kind = params::ParamKind::Number});
  return spec;
}

// GoogleTest builds a fresh fixture for each TEST_F, so received and doc start empty and nothing
// published in one test is visible in the next.
struct ExecutorFixture : ::testing::Test {
  executor::Executor exec{kOwnUid};
  std::vector<executor::Operation> received;
  collab_doc::Document doc;

  void SetUp() override {
    exec.set_operation_sink([this](const executor::Operation& op) -> std::expected<void, ActionError> {
      received.push_back(op);
      return {};
    });
    // Builds the section anew on each call. The chain works on a temporary because with_action,
    // destructive and privileged can only be called on rvalues.
    exec.set_resolver([](std::string_view id) -> std::optional<Resource> {
      if (id != "settings.section:sound") return std::nullopt;
      return Resource("settings.section:sound", "settings.section", "Sound")
          .with_action(op_spec("volume", "settings.audio-operation"))
          .with_action(op_spec("forget", "settings.audio-operation").destructive())
          .with_action(op_spec("elevate", "settings.audio-operation").privileged())
          .with_action(op_spec("pref", "test.put", 0));
    });
    // The decoder is what sets "test.put" apart from the audio type: with it, such a request
    // becomes a typed action and does not go to the sink.
    exec.registry().insert("test.put", put_flag_decoder());
  }

  ActionContext ctx(Caller c) { return ActionContext{.caller = std::move(c)}; }
};

// No document is passed, as a request bound for the sink needs none. The payload is the argument
// object exactly as op_spec's encoder dumped it.
TEST_F(ExecutorFixture, SameUserCallerReachesTheSink) {
  auto r = exec.invoke(ctx(Caller::external(kOwnUid)), {"settings.section:sound", "volume"},
                       ActionArgs(nlohmann::json{{"value", 0.5}}), nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request.operation_type, "settings.audio-operation");
  EXPECT_EQ(received[0].request.payload, R"({"value":0.5})");
  EXPECT_EQ(received[0].mode, 1);
}

// The loop covers plain, destructive, privileged and preference actions, so no mark or effect
// class opens a way around the caller check. With pref the payload would not be a JSON string and
// the decoder would reject it; the answer Refused shows that the caller is checked first.
TEST_F(ExecutorFixture, OtherOrUnknownUserIsRefusedForEveryAction) {
  for (const char* action : {"volume", "forget", "elevate", "pref"}) {
    // An external caller whose uid is not known is treated like a different user, not like the own
    // one.
    for (auto caller : {Caller::external(kOwnUid + 1), Caller::external(std::nullopt)}) {
      auto r = exec.invoke(ctx(caller), {"settings.section:sound", action}, {}, &doc);
      ASSERT_FALSE(r) << action;
      EXPECT_EQ(r.error().kind, ActionError::Kind::Refused) << action;
    }
  }
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(doc.get(collab_doc::ROOT, "x")->has_value());
}

// Neither mark blocks a caller that passes the user check.
TEST_F(ExecutorFixture, MarkedActionsRunForTheSameUser) {
  for (const char* action : {"forget", "elevate"}) {
    EXPECT_TRUE(exec.invoke(ctx(Caller::external(kOwnUid)), {"settings.section:sound", action}, {}, nullptr));
    EXPECT_TRUE(exec.invoke(ctx(Caller::in_process("app")), {"settings.section:sound", action}, {}, nullptr));
  }
  // Two actions times two callers gives four deliveries.
  EXPECT_EQ(received.size(), 4u);
}

TEST_F(ExecutorFixture, ControlInvokeIsAcceptedOnlyFromTheOwnHost) {
  // The resolver answers nothing for this id, so the invocation can only find the resource through
  // publish.
  exec.publish(Resource("zorv.control:x", "zorv.control", "X")
                   .with_action(op_spec("invoke", std::string(executor::kControlInvokeType))));
  // The same uid that is enough for an ordinary operation is not enough for this request type; the
  // caller must be in process.
  auto outside = exec.invoke(ctx(Caller::external(kOwnUid)), {"zorv.control:x", "invoke"}, {}, nullptr);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, ActionError::Kind::Refused);
  EXPECT_TRUE(received.empty());
  auto inside = exec.invoke(ctx(Caller::in_process("app")), {"zorv.control:x", "invoke"}, {}, nullptr);
  ASSERT_TRUE(inside);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request.operation_type, executor::kControlInvokeType);
}

TEST_F(ExecutorFixture, AnEncoderCannotSmuggleAControlInvokeRequest) {
  // The action spec declares an ordinary type, its encoder answers a control invoke.
  ActionSpec sneaky = op_spec("sneaky", "settings.audio-operation");
  // Ignores its arguments and answers a type other than the operation_type of its spec.
  sneaky.encoder = resource::make_encoder([](const ActionArgs&) {
    return EncodedAction{std::string(executor::kControlInvokeType), "\"x\""};
  });
  exec.publish(Resource("r", "k", "R").with_action(std::move(sneaky)));
  // This caller may run an action of the declared type, as the first test shows, so the refusal
  // comes from what the encoder answered.
  auto r = exec.invoke(ctx(Caller::external(kOwnUid)), {"r", "sneaky"}, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ActionError::Kind::Refused);
  EXPECT_TRUE(received.empty());
}

// The two failures come from successive lookups. For "nope" there is neither a published nor a
// resolved resource; the sound section is found, but find_action has no match in it.
TEST_F(ExecutorFixture, UnknownResourceAndActionAreReported) {
  auto r1 = exec.invoke(ctx(Caller::in_process("app")), {"nope", "open"}, {}, nullptr);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind, ActionError::Kind::UnknownResource);
  auto r2 = exec.invoke(ctx(Caller::in_process("app")), {"settings.section:sound", "nope"}, {}, nullptr);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, ActionError::Kind::MissingAction);
}

TEST_F(ExecutorFixture, TypedRequestIsResolvedAgainstTheDocument) {
  ActionSpec set = op_spec("set", "test.put", 0);
  // Replaces op_spec's encoder, whose payload is the argument object and would not decode. The
  // payload here is a quoted JSON string, so the decoder builds a PutFlag with the key flag.
  set.encoder = resource::make_encoder([](const ActionArgs&) { return EncodedAction{"test.put", "\"flag\""}; });
  exec.publish(Resource("p", "k", "P").with_action(std::move(set)));
  auto r = exec.invoke(ctx(Caller::in_process("app")), {"p", "set"}, {}, &doc);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->typed);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(doc.get(collab_doc::ROOT, "flag")->has_value());
  // The same action fails without a document, because a typed action has nothing to be resolved
  // against.
  EXPECT_FALSE(exec.invoke(ctx(Caller::in_process("app")), {"p", "set"}, {}, nullptr));
}

// Each parameter kind once, on one action; "zone" and "cap" may be left out, the others not.
Resource arguments_section() {
  using params::ActionParam;
  using params::ParamKind;
  // Assigning params below drops the "value" parameter that op_spec declared; the new "value" is
  // required. "zone" is a choice without allowed values and so takes any text, while "choice" and
  // "cap" accept only what they list.
  ActionSpec spec = op_spec("set", "settings.audio-operation");
  spec.params = {
      ActionParam{.name = "value", .title = "Level", .kind = ParamKind::Number},
      ActionParam{.name = "on", .title = "On", .kind = ParamKind::Boolean},
      ActionParam{.allowed_values = {"Speakers", "Headphones"}, .name = "choice", .title = "Device",
                  .kind = ParamKind::Choice},
      ActionParam{.name = "label", .title = "Label", .kind = ParamKind::FreeText},
      ActionParam{.name = "zone", .title = "Zone", .required = false, .kind = ParamKind::Choice},
      ActionParam{.allowed_values = {"80%", "100%"}, .name = "cap", .title = "Cap", .required = false,
                  .kind = ParamKind::Choice},
  };
  return Resource("args", "k", "Arguments").with_action(std::move(spec));
}

TEST_F(ExecutorFixture, ArgumentsThatDoNotReadAsTheirParameterNeverReachTheEncoder) {
  exec.publish(arguments_section());
  // Holds just the four required arguments. Each case below changes or removes one entry, so a
  // failure can only come from that entry.
  const nlohmann::json good = {{"value", 0.3}, {"on", true}, {"choice", "Headphones"}, {"label", "Desk"}};
  // Works on a copy of good, so the cases do not affect each other. It replaces an existing entry
  // or adds a new one, such as "zone".
  const auto with = [&](std::string_view name, nlohmann::json value) {
    nlohmann::json args = good;
    args[std::string(name)] = std::move(value);
    return args;
  };
  const auto without = [&](std::string_view name) {
    nlohmann::json args = good;
    args.erase(std::string(name));
    return args;
  };
  // The JSON type is checked before the value: the text "nan" is not a number, while a real NaN is
  // one and fails as not finite. Null does not count as left out, so a null "zone" is refused
  // although the parameter is optional. Choices are compared with case, so "headphones" does not
  // match "Headphones".
  const struct {
    nlohmann::json args;
    std::string message;
  } cases[] = {
      {with("value", "loud"), "argument \"value\" must be a number"},
      {with("value", "nan"), "argument \"value\" must be a number"},
      {with("value", "0.3"), "argument \"value\" must be a number"},
      {with("value", nullptr), "argument \"value\" must be a number"},
      {with("value", true), "argument \"value\" must be a number"},
      {with("value", nlohmann::json::array()), "argument \"value\" must be a number"},
      {with("value", nlohmann::json::object()), "argument \"value\" must be a number"},
      {with("value", std::numeric_limits<double>::infinity()), "argument \"value\" must be a finite number"},
      {with("value", std::nan("")), "argument \"value\" must be a finite number"},
      {without("value"), "missing argument \"value\" (a number)"},
      {with("on", "yes"), "argument \"on\" must be true or false"},
      {with("on", 1), "argument \"on\" must be true or false"},
      {without("on"), "missing argument \"on\" (true or false)"},
      {with("choice", "Bluetooth"), "argument \"choice\" is not one of the action's choices"},
      {with("choice", "headphones"), "argument \"choice\" is not one of the action's choices"},
      {with("choice", 1), "argument \"choice\" must be a text"},
      {without("choice"), "missing argument \"choice\" (a text)"},
      {with("label", false), "argument \"label\" must be a text"},
      {without("label"), "missing argument \"label\" (a text)"},
      {with("zone", nullptr), "argument \"zone\" must be a text"},
      {with("cap", "90%"), "argument \"cap\" is not one of the action's choices"},
  };
  // Each case runs for both kinds of caller, since being in process does not exempt a caller from
  // the argument checks.
  for (const auto& c : cases) {
    for (auto caller : {Caller::external(kOwnUid), Caller::in_process("app")}) {
      auto r = exec.invoke(ctx(caller), {"args", "set"}, ActionArgs(c.args), nullptr);
      // The replace handler keeps dump from throwing on text that is not valid UTF-8 while a
      // failure message is being written.
      ASSERT_FALSE(r) << c.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      EXPECT_EQ(r.error().kind, ActionError::Kind::InvalidArgument);
      EXPECT_EQ(r.error().to_string(), c.message) << c.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  EXPECT_TRUE(received.empty());

  // Optional parameters may be left out; given, they are checked like the others. An argument no
  // parameter names is refused before the encoder runs: it would silently run without it.
  for (const auto& args : {good, with("zone", "Europe/Berlin"), with("cap", "80%"), with("value", 7),
                           with("value", -0.5)}) {
    // Integers pass as numbers, and -0.5 passes because this parameter declares no range.
    auto r = exec.invoke(ctx(Caller::external(kOwnUid)), {"args", "set"}, ActionArgs(args), nullptr);
    // The message is only evaluated when the check fails, so r.error() is not read on a result
    // that holds a value.
    EXPECT_TRUE(r) << args.dump() << ": " << r.error().to_string();
  }
  ASSERT_EQ(received.size(), 5u);
  auto extra = exec.invoke(ctx(Caller::external(kOwnUid)), {"args", "set"}, ActionArgs(with("extra", "x")), nullptr);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind, ActionError::Kind::InvalidArgument);
  EXPECT_EQ(extra.error().message, "action \"set\" takes no argument \"extra\"");
  // Still the five accepted invocations from the loop; the refused one added nothing.
  EXPECT_EQ(received.size(), 5u);
  // The number reaches the encoder with its double value.
  EXPECT_EQ(nlohmann::json::parse(received[0].request.payload)["value"].get<double>(), 0.3);
}

TEST(ActionRegistryTest, InsertReplacesTheEarlierDecoder) {
  ActionRegistry reg;
  // This decoder can only fail, so the successful decode further down proves that the second
  // insert took its place.
  reg.insert("t", [](std::string_view) -> std::expected<std::unique_ptr<TypedAction>, ActionError> {
    return std::unexpected(ActionError::decode("t", "old"));
  });
  reg.insert("t", put_flag_decoder());
  EXPECT_EQ(reg.size(), 1u);
  auto a = reg.decode("t", "\"k\"");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->debug_text(), "PutFlag { key: k }");
  // An unregistered type is reported as such, whatever its payload.
  EXPECT_EQ(reg.decode("u", "").error().kind, ActionError::Kind::UnknownType);
}

// The sink must exist before the first dispatch, as the test counts what is logged from then on.
// The successful dispatch names the app id the host was built with.
TEST(ActionHostTest, DispatchWithContextResolvesAndLogsFailures) {
  auto exec = std::make_shared<executor::Executor>(kOwnUid);
  exec->registry().insert("test.put", put_flag_decoder());
  host::ActionHost host(exec, "org.zorv.Settings");
  collab_doc::Document doc;
  base::log::TestSink sink;

  ASSERT_TRUE(host.dispatch_with_context(doc, {.type_id = "test.put", .payload = "k", .label = "Put",
                                               .target_app_id = "org.zorv.Settings"}));
  EXPECT_TRUE(doc.get(collab_doc::ROOT, "k")->has_value());
  EXPECT_FALSE(sink.contains("action dispatch failed"));

  // Three dispatches that must fail: an empty string leaves PutFlag without a key, a number is not
  // the string its decoder wants, and "other" is not this host's app id.
  EXPECT_FALSE(host.dispatch_with_context(doc, {.type_id = "test.put", .payload = ""}));
  EXPECT_FALSE(host.dispatch_with_context(doc, {.type_id = "test.put", .payload = 1}));
  EXPECT_FALSE(host.dispatch_with_context(doc, {.type_id = "test.put", .payload = "x", .target_app_id = "other"}));
  // Four dispatches leave three events, one for each failure and none for the success.
  EXPECT_EQ(sink.events().size(), 3u);
  EXPECT_TRUE(sink.contains("action dispatch failed", "action_dispatch"));
}

TEST(ActionContextTest, EnrichedCopyCarriesActorAndHeads) {
  collab_doc::Document doc;
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "a", true));
  const auto heads = doc.heads();
  // The caller must survive the enrichment, while actor and heads are taken from the document. The
  // heads are read once beforehand, so the same value is passed in and compared.
  const auto ctx = ActionContext{.caller = Caller::in_process("app")}.enriched_by(doc.actor_id(), heads);
  EXPECT_TRUE(ctx.caller.is_in_process());
  EXPECT_EQ(ctx.actor.size(), 16u);
  EXPECT_EQ(ctx.heads, heads);
}

}  // namespace executor_test
}  // namespace zorv_actions
