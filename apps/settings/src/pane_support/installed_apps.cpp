#include "pane_support/installed_apps.hpp"

#include <algorithm>

#include "launcher/registry.hpp"
#include "pane_support/snapshot_cache.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app::installed_apps {
namespace {

SnapshotCache<Listing>& cache() {
  // Never destroyed: a worker may still list while the program's static objects go at exit.
  static auto& listings = []() -> SnapshotCache<Listing>& {
    auto& made = *new SnapshotCache<Listing>(
        "installed-apps", [](const std::optional<Listing>&) -> std::expected<Listing, std::string> { return read(); });
    // A request that waits for a listing is judged again when the loop serves requests; nothing
    // is drawn for it (the catalogue is no part of the window).
    made.on_end([] { zorv_ui::wake::WakeHandle::create().poke(); });
    return made;
  }();
  return listings;
}

}  // namespace

std::string Listing::display_name(std::string_view id) const {
  const auto found = std::lower_bound(packages.begin(), packages.end(), id,
                                      [](const Package& p, std::string_view wanted) { return p.id < wanted; });
  if (found != packages.end() && found->id == id && found->manifest && found->manifest->display_name &&
      !found->manifest->display_name->empty()) {
    return *found->manifest->display_name;
  }
  return std::string(id);
}

Listing read_registry(const std::filesystem::path& root) {
  Listing out;
  for (auto& package : launcher::registry::list_installed(root)) {
    auto manifest = launcher::manifest::read_manifest(package.path);
    out.packages.push_back({std::move(package.id), std::move(package.path), std::move(manifest)});
  }
  return out;
}

std::expected<Listing, std::string> read() {
  auto root = launcher::registry::default_root();
  // Without the system's registry and with no simulated device named, the machine has none.
  if (!root && root.error() != sim_device::kNoDeviceNamed) {
    return std::unexpected("the application registry could not be read: " + root.error());
  }
  Listing out = root ? read_registry(*root) : Listing{};
  out.entries = desktop_entry::cache::cached_scan();
  return out;
}

std::optional<Listing> last() {
  auto reading = cache().listed();
  if (!reading || !*reading) return std::nullopt;
  return std::move(**reading);
}

void prefetch() { cache().refresh(); }

std::uint64_t ask() { return cache().ask(); }

bool ended(std::uint64_t listing) { return cache().ended(listing); }

bool answered() { return cache().answered(); }

bool settle(std::chrono::milliseconds limit) { return cache().settle(limit); }

}  // namespace settings_app::installed_apps
