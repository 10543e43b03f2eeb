// The catalogue's Storage section: its four requests, their payloads and marks.
#include <gtest/gtest.h>

#include "panes/storage/storage_section.hpp"
#include "records/storage_operation.hpp"
#include "zorv_actions/params.hpp"

namespace storage_section_test {

using records::StorageOperation;

// Compares the section with a table by index, so a swapped pair of requests fails just as a
// missing one does. Each request is also encoded and decoded again, which ties the catalogue entry
// to the operation it stands for.
TEST(StorageSection, PublishesTheFourRequestsInOrderWithOnlyTheRemovalsDestructive) {
  const auto section = actions::storage_section();
  EXPECT_EQ(section.id, "settings.section:storage");
  EXPECT_EQ(section.kind, "settings.section");
  EXPECT_EQ(section.title, "Storage");
  struct Expected {
    std::string_view id;
    std::string_view title;
    StorageOperation operation;
    bool destructive;
  };
  const Expected expected[] = {
      {"cleanup-caches", "Clean application caches", {StorageOperation::CleanupCaches{}}, true},
      {"free-synced-files", "Free downloaded synced files", {StorageOperation::FreeSyncedFiles{}}, true},
      {"open-disks", "Open Disks", {StorageOperation::OpenDisks{}}, false},
      {"open-backups", "Open Backups", {StorageOperation::OpenBackups{}}, false},
  };
  // Stops the test on a different count, since the loop indexes section.actions by the table's
  // size and would read past the end of a shorter list.
  ASSERT_EQ(section.actions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& spec = section.actions[i];
    const auto& e = expected[i];
    SCOPED_TRACE(std::string(e.id));
    EXPECT_EQ(spec.id, e.id);
    EXPECT_EQ(spec.title, e.title);
    EXPECT_EQ(spec.is_destructive, e.destructive);
    EXPECT_FALSE(spec.is_privileged);
    EXPECT_EQ(spec.effect_class, actions::kEffectOperation);
    // Asserted rather than expected, because the next check dereferences the contract.
    ASSERT_TRUE(spec.contract.has_value());
    EXPECT_EQ(spec.contract->tags, (std::vector<std::string>{"device-local", "storage"}));
    EXPECT_TRUE(spec.params.empty());
    // The requests take no parameters, so an empty object is enough to encode one. The payload is
    // judged by what it decodes to and not by its text, so a change in JSON layout passes as long
    // as both directions agree.
    const auto request = spec.encode(zorv_actions::ActionArgs(nlohmann::json::object()));
    EXPECT_EQ(request.operation_type, StorageOperation::kTypeId);
    auto decoded = StorageOperation::from_json_slice(request.payload);
    ASSERT_TRUE(decoded) << request.payload;
    EXPECT_EQ(*decoded, e.operation);
  }
}

}  // namespace storage_section_test
