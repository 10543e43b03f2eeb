#pragma once
// The launcher's package registry: a folder holding one folder per installed package, named by
// the package's reverse-domain id, each with its manifest (launcher/manifest.hpp).
//
// A package id becomes a path component, so every id is checked with `valid_package_id` before
// it is joined to a folder; an id that fails is never looked up.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sim_device {
class Device;
}

namespace launcher::registry {

// Longest package id.
inline constexpr std::size_t kMaxPackageIdBytes = 160;

// 1 to 160 bytes, each an ASCII letter or digit, ".", "-" or "_", and not "." or ".." (which
// would name the registry itself or its parent).
[[nodiscard]] bool valid_package_id(std::string_view id);

struct InstalledPackage {
  std::string id;
  std::filesystem::path path;  // the package's folder

  friend bool operator==(const InstalledPackage&, const InstalledPackage&) = default;
};

// The packages under `root`, sorted by id: every folder whose name is a valid package id. A
// missing or unreadable registry lists nothing. Lists a folder: never on the interface thread.
[[nodiscard]] std::vector<InstalledPackage> list_installed(const std::filesystem::path& root);

// The name the registry gives a package: its manifest's display name when the package is
// installed under `root` and names itself, else the id as given.
[[nodiscard]] std::string display_name_for_package_id(const std::filesystem::path& root, std::string_view id);

// ---- where the registry lives ----

// The desktop's own registry.
inline constexpr std::string_view kSystemRoot = "/var/lib/zorv/packages";

// The registry of a simulated device: the folder "<state file>.packages" beside the device's
// state file, brought in line with the device's "launcher" section ("packages": a list of
// {"id", "manifest"} where "manifest" holds the manifest's keys) on every call. Entries with an
// invalid id are skipped; package folders the section no longer lists are removed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> simulated_root(const sim_device::Device& device);

// The registry the program reads: the simulated device's when one is named in the environment
// or when the machine has no registry of its own, else `kSystemRoot`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_root();

}  // namespace launcher::registry
