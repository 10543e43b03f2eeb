/*
 * Checks that a button bound to a handler publishes one resource and runs that handler when its
 * own invoke payload comes back. The tests that invoke read the payload from the resource's first
 * action through encode and feed it to invoke_resource_operation_v2, so encoding and recognition
 * are tested as a pair. A payload naming another control shows that foreign ids do not run the
 * handler.
 */
#include "lib/control_button.hpp"

#include <gtest/gtest.h>

#include "zorv_actions/resource.hpp"

namespace control_button_test {

using zorv_ui::widget::Button;

// Wraps an encoded payload as the invoke operation a button receives; mode and kind stay fixed, so
// the tests vary only the payload.
zorv_ui::widget::OperationBody invoke_body(std::string payload) {
  return zorv_ui::widget::OperationBody{.mode = 1, .kind = "zorv.ui.control.invoke", .payload = std::move(payload)};
}

// Binding twice must replace, not add: one resource remains, and its action runs the second
// handler alone.
TEST(BindControlButtonTest, RebindingReplacesResourceAndHandler) {
  int first = 0;
  int second = 0;
  auto button = std::make_unique<Button>("open-workspace-app-defaults", "Open current workspace app rules");
  button = ui::bind_control_button(std::move(button), [&] { ++first; });
  const auto resource_before = button->resources();
  ASSERT_EQ(resource_before.size(), 1u);
  button = ui::bind_control_button(std::move(button), [&] { ++second; });
  const auto resources = button->resources();
  ASSERT_EQ(resources.size(), 1u);
  // Compared by pointer, so reusing the first resource object would fail even with equal contents.
  EXPECT_NE(resources[0].get(), resource_before[0].get());
  EXPECT_EQ(resources[0]->id, "zorv.control:open-workspace-app-defaults");
  EXPECT_EQ(resources[0]->kind, "zorv.control");

  const auto answer = button->invoke_resource_operation_v2(invoke_body(resources[0]->actions[0].encode({}).payload));
  EXPECT_TRUE(std::holds_alternative<zorv_ui::widget::Handled>(answer));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// The id holds a quote and a backslash: the resource name keeps them as they are, while the
// payload is a JSON string with both escaped.
TEST(BindControlButtonTest, BoundActionIsTheSynthesizedInvoke) {
  auto button = ui::bind_control_button(std::make_unique<Button>("agent-models-save-provider-p\"1\\", "Save details"),
                                        [] {});
  ASSERT_TRUE(button->bound_action());
  EXPECT_EQ(button->bound_action()->resource, "zorv.control:agent-models-save-provider-p\"1\\");
  EXPECT_EQ(button->bound_action()->action, "invoke");
  EXPECT_EQ(button->bound_action()->title, "Save details");
  const auto resources = button->resources();
  ASSERT_EQ(resources.size(), 1u);
  const auto payload = resources[0]->actions[0].encode({}).payload;
  EXPECT_EQ(payload, R"("agent-models-save-provider-p\"1\\")");
}

TEST(BindControlButtonTest, HandlerRunsOncePerInvocationOfItsOwnControlOnly) {
  int runs = 0;
  auto button = ui::bind_control_button(std::make_unique<Button>("agent-models-set-api-key-p\"1\\", "Save key"),
                                        [&] { ++runs; });
  const auto payload = button->resources()[0]->actions[0].encode({}).payload;
  button->invoke_resource_operation_v2(invoke_body(payload));
  button->invoke_resource_operation_v2(invoke_body(payload));
  // This payload names another control, so three calls leave the count at 2.
  button->invoke_resource_operation_v2(invoke_body(R"("agent-models-remove-api-key-p")"));
  EXPECT_EQ(runs, 2);
}

TEST(BindControlButtonTest, EveryControlIdTheActionEncodesReachesItsHandler) {
  // Ids are outside text: whatever the action layer writes into the payload, the button must
  // recognise as its own, including escapes a hand-rolled quoter writes differently.
  for (const std::string id : {"plain", "quote\"and\\slash", "form\ffeed\bback", "tab\tnew\nline\x01"}) {
    int runs = 0;
    auto button = ui::bind_control_button(std::make_unique<Button>(id, "Press"), [&] { ++runs; });
    const auto payload = button->resources()[0]->actions[0].encode({}).payload;
    const auto answer = button->invoke_resource_operation_v2(invoke_body(payload));
    EXPECT_TRUE(std::holds_alternative<zorv_ui::widget::Handled>(answer)) << id;
    EXPECT_EQ(runs, 1) << id;
  }
}

}  // namespace control_button_test
