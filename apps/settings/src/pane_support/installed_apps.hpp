#pragma once
// The applications installed on the machine, as the panes that name them read them (Apps & Files,
// Notifications, Accessibility): the launcher registry's packages with their manifests, and the
// desktop entries of the person's and the system's application folders.
//
// Listing them lists folders of the person's and reads a file per application, which a slow or
// remote home can hold for as long as it likes: a listing is made on a worker (`read`), never on
// the interface thread. What answers there at once (the published sections, the current values
// of the catalogue) takes the last listing a worker made (`last`), which starts the next one; until
// the first has come back, nothing names an installed application.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_entry/desktop_entry.hpp"
#include "launcher/manifest.hpp"

namespace settings_app::installed_apps {

struct Package {
  std::string id;                // the registry's id: the package folder's name
  std::filesystem::path folder;  // the package's folder
  std::expected<launcher::manifest::Manifest, std::string> manifest;

  friend bool operator==(const Package&, const Package&) = default;
};

struct Listing {
  // The packages of the registry, sorted by id; none when no registry was found.
  std::vector<Package> packages;
  // The visible desktop entries, sorted by id.
  std::vector<desktop_entry::DesktopEntry> entries;

  // The name the registry gives a package: its manifest's display name when the package `id` is
  // listed and names itself, else the id as given.
  [[nodiscard]] std::string display_name(std::string_view id) const;

  friend bool operator==(const Listing&, const Listing&) = default;
};

// The packages of the registry at `root` with their manifests, and no desktop entries. Lists a
// folder: never on the interface thread.
[[nodiscard]] Listing read_registry(const std::filesystem::path& root);
// The registry the program reads (launcher::registry::default_root) and the desktop entries of
// the search folders; why not, when that registry is there but could not be read (a machine with
// no registry lists no packages). Never on the interface thread.
[[nodiscard]] std::expected<Listing, std::string> read();

// The last listing a worker made, none before the first came back; starts the next listing
// unless one started a moment ago. Returns at once: what the interface thread uses.
[[nodiscard]] std::optional<Listing> last();
// Starts a listing unless one runs: at start, so the catalogue names the applications soon.
void prefetch();
// Asks for a listing that begins now (or as soon as the running one ends): its number, for
// `ended`. Returns at once: a request naming an application the last listing did not hold waits
// for it before it is refused.
[[nodiscard]] std::uint64_t ask();
[[nodiscard]] bool ended(std::uint64_t listing);
// Whether a listing has come back since start.
[[nodiscard]] bool answered();
// Starts a listing and waits at most `limit` for it; true when it came. Never on the interface
// thread: tests use it to start from a known listing.
bool settle(std::chrono::milliseconds limit);

// The service a request for an item naming an application hears of while no listing has come
// back: "the application registry service has not answered yet".
inline constexpr std::string_view kService = "application registry";

}  // namespace settings_app::installed_apps
