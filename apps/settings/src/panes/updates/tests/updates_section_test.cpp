/*
 * Checks the Updates section of the action catalogue as data, without running anything on the
 * system. The first test compares each published action with a table row and turns its encoded
 * payload back into an UpdateOperation, so typed operations are compared and not JSON text. The
 * second asks the three binder functions for ids inside and outside their own groups.
 */
#include "panes/updates/updates_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/update_operation.hpp"

namespace updates_section_test {

using records::UpdateOperation;

// The two checks are EXPECTs, so a bad payload does not stop the test: it comes back as a default
// UpdateOperation, and the caller's comparison goes on with that.
UpdateOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, UpdateOperation::kTypeId);
  auto op = UpdateOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(UpdateOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

TEST(UpdatesSection, PublishesTheNineActionsInOrderWithTheirMarks) {
  const auto section = actions::updates_section();
  EXPECT_EQ(section.id, "settings.section:updates");
  EXPECT_EQ(section.kind, "settings.section");
  EXPECT_EQ(section.title, "Updates");
  struct Row {
    std::string id;
    std::string title;
    bool destructive;
    UpdateOperation request;  // what an invocation with {"value": true, "choice": "Weekly"} yields
  };
  // Rows are matched by index, so moving an action in the catalogue means moving its row too.
  const std::vector<Row> rows = {
      {"automatic", "Set automatic updates", false, {UpdateOperation::SetAutomatic{true}}},
      {"check", "Check for updates", false, {UpdateOperation::Check{}}},
      {"restart", "Restart into staged update", true, {UpdateOperation::Restart{}}},
      {"rollback", "Roll back to previous image", true, {UpdateOperation::Rollback{}}},
      {"refresh-firmware", "Refresh firmware updates", false, {UpdateOperation::RefreshFirmware{}}},
      {"install-firmware", "Install firmware updates", true, {UpdateOperation::InstallFirmware{}}},
      {"review-rollback", "Review rollback", false, {UpdateOperation::ReviewRollback{}}},
      {"schedule", "Set update schedule", false, {UpdateOperation::SetSchedule{"Weekly"}}},
      {"metered", "Set metered-network update policy", false, {UpdateOperation::SetMetered{true}}},
  };
  // Fatal, because the loop indexes the section by the table's length and would read past the end
  // of a shorter one.
  ASSERT_EQ(section.actions.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& spec = section.actions[i];
    const auto& row = rows[i];
    EXPECT_EQ(spec.id, row.id);
    EXPECT_EQ(spec.title, row.title) << row.id;
    EXPECT_EQ(spec.is_destructive, row.destructive) << row.id;
    // Every action gets both arguments and has to take only its own: `automatic` keeps true,
    // `schedule` keeps "Weekly", and `check` keeps neither.
    EXPECT_EQ(decode(spec.encode(args({{"value", true}, {"choice", "Weekly"}}))), row.request) << row.id;
    if (row.id == "review-rollback") {
      EXPECT_EQ(spec.effect_class, actions::kEffectNavigation);
      EXPECT_FALSE(spec.contract) << "the runner must never take the review for an effect";
    } else {
      EXPECT_EQ(spec.effect_class, actions::kEffectOperation) << row.id;
      ASSERT_TRUE(spec.contract) << row.id;
    }
  }
  const auto* schedule = section.find_action("schedule");
  ASSERT_EQ(schedule->params.size(), 1U);
  // The labels are spelled out in order, so renaming or reordering one shows up here.
  EXPECT_EQ(schedule->params.front().allowed_values, (std::vector<std::string>{"System schedule", "Daily", "Weekly"}));
}

TEST(UpdatesSection, EachBinderBindsItsOwnActionsAndNoOther) {
  for (auto id : {"automatic", "metered"}) {
    auto binding = actions::bind_updates_action(id);
    ASSERT_TRUE(binding) << id;
    EXPECT_EQ(binding->address.resource_id, "settings.section:updates");
    EXPECT_EQ(binding->address.action_id, id);
  }
  auto choice = actions::bind_updates_choice();
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->address.action_id, "schedule");
  for (auto id : {"check", "restart", "rollback", "refresh-firmware", "install-firmware", "review-rollback"}) {
    auto binding = actions::bind_updates_unit_action(id);
    ASSERT_TRUE(binding) << id;
    EXPECT_EQ(binding->address.action_id, id);
  }
  // `check`, `schedule` and `restart` are published but belong to the other binders; "reinstall"
  // and the empty id are not published at all.
  for (auto id : {"check", "schedule", "restart", "reinstall", ""}) EXPECT_FALSE(actions::bind_updates_action(id)) << id;
  // "Check" with a capital is refused although "check" binds, so ids are matched by exact case.
  for (auto id : {"automatic", "schedule", "metered", "Check", "reinstall"}) {
    EXPECT_FALSE(actions::bind_updates_unit_action(id)) << id;
  }
}

}  // namespace updates_section_test
