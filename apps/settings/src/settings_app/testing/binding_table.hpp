#pragma once
// One check for the tables of a view's bindings: each row names a control and the catalogue
// action it must invoke (resource and action id); the control must be in the tree and carry that
// one action and no other.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app::testing {

struct BoundRow {
  std::string_view control;
  std::string_view resource;
  std::string_view action;
};

inline void expect_bound(zorv_ui::widget::Widget& root, std::initializer_list<BoundRow> rows) {
  for (const BoundRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.control);
    auto* widget = zorv_ui::testing::find_by_control_id(root, row.control);
    ASSERT_NE(widget, nullptr);
    const auto bindings = widget->control_action_bindings();
    ASSERT_EQ(bindings.size(), 1U);
    ASSERT_TRUE(bindings[0].action.has_value());
    EXPECT_EQ(bindings[0].action->resource, row.resource);
    EXPECT_EQ(bindings[0].action->action, row.action);
  }
}

}  // namespace settings_app::testing
