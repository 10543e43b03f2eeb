// What the Storage pane shows: the space per kind, the synced-storage accounting, the largest
// items, the cache cleanup preview and the storage tools. The view reads only the pane's state
// and calls no service; every byte count goes through the SI byte formatter.
#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "lib/ui_builders.hpp"
#include "panes/storage/storage_pane.hpp"
#include "zorv_ui/format/bytes.hpp"
#include "zorv_ui/widget/button.hpp"

namespace panes::storage {

namespace w = zorv_ui::widget;

namespace {

namespace view_text {
constexpr std::string_view kNotAvailable = "Not available";
constexpr std::string_view kVerifying = "Verifying remote copies and freeing local space\u2026";
constexpr std::string_view kNothingReclaimable =
    "Nothing is safely reclaimable. Dirty, pinned, shared, and unverified content stays local.";
constexpr std::string_view kOffline = "You are offline. Local synced content stays available and cannot be reclaimed.";
constexpr std::string_view kNoItems = "No Zorv application storage was found on this device.";
constexpr std::string_view kCacheExplained =
    "Only the cache items listed below will be removed. App data, synced files, and installed packages are never "
    "part of this action.";
constexpr std::string_view kNoCacheToClean = "There is no application cache to clean.";
constexpr std::string_view kToolsExplained =
    "These open the exact specialist workspace through the shell. Settings does not duplicate destructive disk or "
    "restore workflows.";
}  // namespace view_text

constexpr std::size_t kMaxRows = 8;

using zorv_ui::format::bytes_si;

// A button that writes true into `control` when pressed.
w::WidgetBox press_button(std::string_view id, std::string label, std::string_view control) {
  return std::make_unique<w::Button>(std::string(id), std::move(label), std::string(control));
}

struct SyncedSums {
  std::uint64_t total = 0;
  std::uint64_t local = 0;
  std::uint64_t remote_only = 0;
  std::uint64_t freeable = 0;
};

SyncedSums sums_of(const synced::SyncedStorageSnapshot& snapshot) {
  SyncedSums out;
  for (const auto& u : snapshot.usage) {
    out.total += u.total_bytes;
    out.local += u.local_bytes;
    out.remote_only += u.remote_only_bytes;
    out.freeable += u.freeable_bytes;
  }
  return out;
}

}  // namespace

w::WidgetBox StoragePane::build_view() {
  ui::WidgetList cards;
  cards.push_back(usage_card());
  cards.push_back(synced_card());
  cards.push_back(largest_card());
  cards.push_back(cache_card());
  cards.push_back(tools_card());
  return ui::section_stack(std::move(cards));
}

w::WidgetBox StoragePane::usage_card() {
  constexpr std::array<policy::StorageKind, policy::kStorageKindCount> kKinds = {
      policy::StorageKind::InstalledApps, policy::StorageKind::AppData, policy::StorageKind::Cache,
      policy::StorageKind::SyncedFiles};
  const auto totals = m_snapshot.totals();
  const bool scanned = shows_read(kScanPart);
  ui::WidgetList rows;
  for (const auto kind : kKinds) {
    std::string value;
    if (kind == policy::StorageKind::SyncedFiles) {
      value = m_synced && shows_read(kSyncedPart) ? bytes_si(sums_of(*m_synced).total) : std::string(settings_app::kNotRead);
    } else if (!scanned) {
      value = unscanned();
    } else if (!m_snapshot.measured(kind)) {
      value = view_text::kNotAvailable;
    } else {
      const auto it = totals.find(kind);
      value = bytes_si(it == totals.end() ? 0 : it->second);
    }
    rows.push_back(ui::info_row(std::string(policy::kind_label(kind)), std::move(value)));
  }
  // While the scan is not read its line says why, with its Refresh; it says nothing while it runs
  // beside "Measuring…".
  if (part(kScanPart).failure) rows.push_back(part_line(kScanPart));
  return ui::card_plain("Storage use", ui::stack(std::move(rows)));
}

std::string StoragePane::unscanned() const {
  return std::string(part(kScanPart).failure ? settings_app::kNotRead : text::kMeasuring);
}

w::WidgetBox StoragePane::synced_card() {
  ui::WidgetList rows;
  if (!m_synced || !shows_read(kSyncedPart)) {
    // Not read, or its last reading failed (the files shown before may have been freed since):
    // no sum is known and none is offered to free. The line says why, with its Refresh; the
    // pane base asks the service again by itself meanwhile.
    for (const char* row : {"On this device", "On other devices only", "Safe to free"}) {
      rows.push_back(ui::info_row(row, std::string(settings_app::kNotRead)));
    }
    rows.push_back(part_line(kSyncedPart));
    if (const auto freed = change_line(kFreeKey)) rows.push_back(ui::text(*freed));
    return ui::card_plain("Synced storage", ui::stack(std::move(rows)));
  }
  const SyncedSums sums = sums_of(*m_synced);
  rows.push_back(ui::info_row("On this device", bytes_si(sums.local)));
  rows.push_back(ui::info_row("On other devices only", bytes_si(sums.remote_only)));
  rows.push_back(ui::info_row("Safe to free", bytes_si(sums.freeable)));
  // What the last free came to, whoever asked for it.
  if (const auto freed = change_line(kFreeKey)) rows.push_back(ui::text(*freed));
  std::size_t shown = 0;
  for (const auto& file : m_synced->files) {
    if (shown == kMaxRows) break;
    if (file.freeable_bytes == 0) continue;
    rows.push_back(ui::info_row(file.path, bytes_si(file.freeable_bytes)));
    ++shown;
  }
  // After a free the sums shown are those from before it until the service is read again: no
  // button offers them meanwhile, or a second press would act on files already handed over.
  const bool evicting_now = evicting();
  // A free or cleanup ended since the files shown were read: their sums are from before it.
  const bool rereading = work().ledger().ended_since(m_synced_shown_mark);
  if (sums.freeable == 0 || evicting_now || rereading) {
    if (evicting_now) {
      rows.push_back(ui::text(std::string(view_text::kVerifying)));
    } else if (sums.freeable == 0) {
      rows.push_back(ui::text(std::string(m_synced->online ? view_text::kNothingReclaimable : view_text::kOffline)));
    }
    return ui::card_plain("Synced storage", ui::stack(std::move(rows)));
  }
  return ui::card("Synced storage",
                  press_button(widget_id::kFree, "Free " + bytes_si(sums.freeable), control::kFree),
                  ui::stack(std::move(rows)));
}

w::WidgetBox StoragePane::largest_card() const {
  ui::WidgetList rows;
  if (!shows_read(kScanPart)) {
    rows.push_back(ui::text(unscanned()));
    return ui::card_plain("Largest items", ui::stack(std::move(rows)));
  }
  if (m_snapshot.items.empty()) {
    rows.push_back(ui::text(std::string(view_text::kNoItems)));
    return ui::card_plain("Largest items", ui::stack(std::move(rows)));
  }
  // A copy: the snapshot keeps its own order.
  std::vector<policy::StorageItem> items = m_snapshot.items;
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  for (std::size_t i = 0; i < items.size() && i < kMaxRows; ++i) {
    rows.push_back(ui::info_row(items[i].name,
                                fmt::format("{} \u00b7 {}", bytes_si(items[i].bytes), policy::kind_label(items[i].kind))));
  }
  return ui::card_plain("Largest items", ui::stack(std::move(rows)));
}

w::WidgetBox StoragePane::cache_card() const {
  ui::WidgetList rows;
  if (!shows_read(kScanPart)) {
    rows.push_back(ui::text(unscanned()));
    if (const auto cleaned = change_line(kCleanupKey)) rows.push_back(ui::text(*cleaned));
    return ui::card_plain("Cache cleanup", ui::stack(std::move(rows)));
  }
  if (!m_preview || m_preview->items.empty()) {
    rows.push_back(ui::text(std::string(view_text::kNoCacheToClean)));
    if (const auto cleaned = change_line(kCleanupKey)) rows.push_back(ui::text(*cleaned));
    return ui::card_plain("Cache cleanup", ui::stack(std::move(rows)));
  }
  rows.push_back(ui::text(std::string(view_text::kCacheExplained)));
  for (std::size_t i = 0; i < m_preview->items.size() && i < kMaxRows; ++i) {
    const auto& item = m_preview->items[i];
    rows.push_back(ui::info_row(cache_item_label(item.path), bytes_si(item.bytes)));
  }
  if (const auto cleaned = change_line(kCleanupKey)) rows.push_back(ui::text(*cleaned));
  if (cleaning()) {
    // No second removal can start while one runs.
    rows.push_back(ui::text(std::string(text::kCleaning)));
    return ui::card_plain("Cache cleanup preview", ui::stack(std::move(rows)));
  }
  return ui::card("Cache cleanup preview",
                  press_button(widget_id::kClean, "Remove " + bytes_si(m_preview->total_bytes), control::kCleanup),
                  ui::stack(std::move(rows)));
}

w::WidgetBox StoragePane::tools_card() const {
  ui::WidgetList rows;
  rows.push_back(ui::setting_row_with_description("Disks", "Partitions, formatting, drive health, and removable media",
                                                  press_button(widget_id::kDisks, "Open Disks", control::kDisks)));
  rows.push_back(ui::setting_row_with_description("Backups", "Backup history, schedules, retention, and restore",
                                                  press_button(widget_id::kBackups, "Open Backups", control::kBackups)));
  rows.push_back(ui::text(std::string(view_text::kToolsExplained)));
  if (const auto opened = change_line(kToolsKey)) rows.push_back(ui::text(*opened));
  return ui::card_plain("Storage tools", ui::stack(std::move(rows)));
}

}  // namespace panes::storage
