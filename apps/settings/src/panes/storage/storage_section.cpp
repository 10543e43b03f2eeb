/*
 * Builds the Storage section of the action catalogue from a fixed table that pairs an id and title
 * with a typed storage operation. Each row becomes a spec carrying that operation as its payload,
 * gains a device-local contract and is appended in table order, so a skipped row leaves the others
 * in sequence.
 */
#include "panes/storage/storage_section.hpp"

#include <array>

#include "actions/spec_builders.hpp"
#include "records/storage_operation.hpp"

namespace actions {
namespace {

using records::StorageOperation;

struct StorageAction {
  std::string_view id;
  std::string_view title;
  StorageOperation operation;
  bool destructive;
};

}  // namespace

Resource storage_section() {
  const std::array<StorageAction, 4> kActions = {{
      {"cleanup-caches", "Clean application caches", {StorageOperation::CleanupCaches{}}, true},
      {"free-synced-files", "Free downloaded synced files", {StorageOperation::FreeSyncedFiles{}}, true},
      {"open-disks", "Open Disks", {StorageOperation::OpenDisks{}}, false},
      {"open-backups", "Open Backups", {StorageOperation::OpenBackups{}}, false},
  }};
  Resource section{std::string(kStorageSectionId), std::string(kSectionKind), "Storage"};
  for (const auto& a : kActions) {
    auto spec = operation_spec_base(std::string(a.id), std::string(a.title), zorv_actions::resource::kEffectOperation,
                                    StorageOperation::kTypeId, a.operation);
    // A payload that cannot be written leaves the action out rather than publish a broken one.
    if (!spec) continue;
    ActionSpec built = std::move(*spec).with_contract(device_local_contract({kDeviceLocalTag, "storage"}));
    // Removing caches or synced files goes through destructive(); the two rows that open a tool
    // are appended as built.
    section.actions.push_back(a.destructive ? std::move(built).destructive() : std::move(built));
  }
  return section;
}

}  // namespace actions
