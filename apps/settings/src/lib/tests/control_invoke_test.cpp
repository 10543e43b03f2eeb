/*
 * Checks the resource and the binding that control_binding builds from a control id, a label and
 * an effect class. The resource offers one "invoke" action and the binding addresses that same
 * action, so invoking it through an executor delivers the control's id as a JSON string. Ids stay
 * raw in resource ids and are escaped only in payloads.
 */
#include "lib/control_invoke.hpp"

#include <gtest/gtest.h>

#include "zorv_actions/executor.hpp"

namespace control_invoke_test {

TEST(ControlBindingTest, ControlIdIsVerbatimInTheResourceAndEscapedInThePayload) {
  const std::string id = "agent-models-save-provider-a\"b\\c";
  const auto cb = ui::control_binding(id, "Save details", 1);
  EXPECT_EQ(cb.resource.id, "zorv.control:" + id);
  EXPECT_EQ(cb.resource.kind, "zorv.control");
  EXPECT_EQ(cb.resource.title, "Save details");
  ASSERT_EQ(cb.resource.actions.size(), 1u);
  const auto& spec = cb.resource.actions[0];
  EXPECT_EQ(spec.id, "invoke");
  EXPECT_EQ(spec.title, "Save details");
  EXPECT_TRUE(spec.params.empty());
  EXPECT_EQ(spec.effect_class, 1);
  EXPECT_EQ(spec.operation_type, "zorv.ui.control.invoke");
  const auto request = spec.encode({});
  EXPECT_EQ(request.operation_type, "zorv.ui.control.invoke");
  // The quote and the backslash of the id each gain one backslash, and the whole id sits in
  // quotes.
  EXPECT_EQ(request.payload, R"("agent-models-save-provider-a\"b\\c")");
  EXPECT_EQ(cb.binding.address.resource_id, cb.resource.id);
  EXPECT_EQ(cb.binding.address.action_id, "invoke");
  // The binding carries its own spec, which must encode exactly what the published action encodes.
  EXPECT_EQ(cb.binding.spec.encode({}), request);
}

TEST(ControlBindingTest, LabelKeepsItsEllipsisAndSameIdsGiveSameResourceIds) {
  const auto a = ui::control_binding("about.identity-backup.button", "Create encrypted backup\u2026", 1);
  const auto b = ui::control_binding("about.identity-backup.button", "Other", 1);
  EXPECT_EQ(a.resource.title, "Create encrypted backup\u2026");
  EXPECT_EQ(a.resource.id, b.resource.id);
}

TEST(ControlBindingTest, EveryInvocationOfTheBindingReachesTheOwnHostOnly) {
  zorv_actions::executor::Executor exec(1000);
  std::vector<std::string> payloads;
  // The sink records what the executor lets through, so payloads shows which invocations arrived.
  exec.set_operation_sink([&](const zorv_actions::executor::Operation& op)
                              -> std::expected<void, zorv_actions::ActionError> {
    if (op.request.operation_type == actions::kControlInvokeType) payloads.push_back(op.request.payload);
    return {};
  });
  auto cb = ui::control_binding("open-workspace-privacy", "Open current workspace access", 1);
  exec.publish(cb.resource);
  const auto own = zorv_actions::context::ActionContext{.caller = zorv_actions::context::Caller::in_process("app")};
  ASSERT_TRUE(exec.invoke(own, cb.binding.address, cb.binding.arguments(), nullptr));
  ASSERT_TRUE(exec.invoke(own, cb.binding.address, cb.binding.arguments(), nullptr));
  // The external caller carries the same 1000 as the executor and is still refused, so payloads
  // stays at two entries.
  const auto outside = zorv_actions::context::ActionContext{.caller = zorv_actions::context::Caller::external(1000)};
  EXPECT_FALSE(exec.invoke(outside, cb.binding.address, cb.binding.arguments(), nullptr));
  EXPECT_EQ(payloads, (std::vector<std::string>{R"("open-workspace-privacy")", R"("open-workspace-privacy")"}));
}

// The byte 0xFF is never valid in UTF-8: the payload holds U+FFFD (EF BF BD) instead, while the
// resource id keeps the raw byte.
TEST(ControlBindingTest, TextThatIsNotUtf8StillGivesValidJson) {
  const auto cb = ui::control_binding(std::string("x\xff"), "L", 1);
  EXPECT_EQ(cb.resource.id, std::string("zorv.control:x\xff"));
  EXPECT_EQ(cb.resource.actions[0].encode({}).payload, "\"x\xEF\xBF\xBD\"");
}

}  // namespace control_invoke_test
