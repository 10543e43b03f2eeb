/*
 * Finds installed packages as folders under a root, each named by its package id. default_root
 * picks that root: the system folder, or one that simulated_root writes out from the simulated
 * device's JSON section. The listing and the name lookup take the root as an argument, so they
 * work alike on both. simulated_root remembers the last section it wrote, under a mutex, so that
 * repeated calls skip the writing.
 */
#include "launcher/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/atomic_file.hpp"
#include "base/environment.hpp"
#include "base/interface_thread.hpp"
#include "base/small_file.hpp"
#include "launcher/manifest.hpp"
#include "sim_device/device.hpp"

namespace launcher::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "launcher";

// Plain ASCII ranges, so the answer does not depend on the locale and the bytes of a non-ASCII
// letter are refused.
bool id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The manifest keys of the simulated device, as TOML. Only the kinds a manifest uses are carried.
void put_toml(toml::table& out, const std::string& key, const sim_device::Json& value) {
  if (value.is_string()) {
    out.insert_or_assign(key, value.get<std::string>());
  } else if (value.is_boolean()) {
    out.insert_or_assign(key, value.get<bool>());
  } else if (value.is_number_integer()) {
    out.insert_or_assign(key, value.get<std::int64_t>());
  } else if (value.is_array()) {
    toml::array list;
    for (const auto& item : value) {
      // parse_manifest refuses a whole manifest over one non-text entry; here such entries are
      // dropped, so ["md", 3] is written as ["md"].
      if (item.is_string()) list.push_back(item.get<std::string>());
    }
    out.insert_or_assign(key, std::move(list));
  } else if (value.is_object()) {
    toml::table inner;
    for (const auto& [k, v] : value.items()) put_toml(inner, k, v);
    out.insert_or_assign(key, std::move(inner));
  }
}

std::string manifest_text(const sim_device::Json& manifest) {
  toml::table table;
  if (manifest.is_object()) {
    for (const auto& [k, v] : manifest.items()) put_toml(table, k, v);
  }
  std::ostringstream out;
  out << table << '\n';
  return out.str();
}

}  // namespace

// "." and ".." consist of permitted bytes but would name the root itself or its parent, so they
// are refused separately. A slash is no id byte, so an accepted id stays a single path component.
bool valid_package_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPackageIdBytes || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), id_byte);
}

// A root that cannot be opened gives an empty list, and a failed step ends the listing with what
// was found so far. Directory order is unspecified, hence the sort by id.
std::vector<InstalledPackage> list_installed(const fs::path& root) {
  base::interface_thread::refuse_wait("launcher::registry::list_installed (lists the package registry)");
  std::vector<InstalledPackage> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!valid_package_id(name)) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    out.push_back({name, it->path()});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

// Falls back to the id when the manifest cannot be read or gives no name. The id is checked before
// it is joined to the root: "a/b" comes back unchanged and no file is read.
std::string display_name_for_package_id(const fs::path& root, std::string_view id) {
  if (!valid_package_id(id)) return std::string(id);
  const auto read = manifest::read_manifest(root / std::string(id));
  if (read && read->display_name && !read->display_name->empty()) return *read->display_name;
  return std::string(id);
}

std::expected<fs::path, std::string> simulated_root(const sim_device::Device& device) {
  // The folder sits beside the device's file: /tmp/device.json gives /tmp/device.json.packages.
  const fs::path root = device.path().parent_path() / (device.path().filename().string() + ".packages");
  auto section = device.section(kSection);
  if (!section) return std::unexpected(section.error());
  // The folder is written from the device's section; every listing of the catalogue asks for it,
  // so it is written again only when that section changed or the folder went away.
  struct Written {
    fs::path root;
    sim_device::Json section;
  };
  // Never destroyed: a worker may still ask for the folder while the program exits.
  static auto& written_mutex = *new std::mutex;
  static auto& written = *new std::optional<Written>;
  {
    const std::lock_guard lock(written_mutex);
    std::error_code exists_ec;
    if (written && written->root == root && written->section == *section && fs::is_directory(root, exists_ec)) {
      return root;
    }
  }
  std::set<std::string> listed;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", root.string(), ec.message()));
  const auto packages = section->is_object() ? section->find("packages") : section->end();
  if (section->is_object() && packages != section->end() && packages->is_array()) {
    for (const auto& package : *packages) {
      if (!package.is_object()) continue;
      const auto id = package.find("id");
      if (id == package.end() || !id->is_string()) continue;
      const std::string name = id->get<std::string>();
      if (!valid_package_id(name)) continue;
      listed.insert(name);
      const fs::path folder = root / name;
      const fs::path file = folder / manifest::kFileName;
      const auto manifest = package.find("manifest");
      const std::string text = manifest_text(manifest != package.end() ? *manifest : sim_device::Json::object());
      // A file that cannot be read counts as empty text, while the generated text ends in a
      // newline, so the two differ and the file is written.
      if (base::read_small_file(file, manifest::kMaxManifestBytes).value_or("") == text) continue;
      fs::create_directories(folder, ec);
      if (ec) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
      if (auto written = atomic_file::write(file, text); !written) return std::unexpected(written.error().text());
    }
  }
  // Runs after the loop above, when the set of listed ids is complete; folders whose id is not in
  // it are removed.
  for (const auto& installed : list_installed(root)) {
    if (listed.contains(installed.id)) continue;
    fs::remove_all(installed.path, ec);
  }
  const std::lock_guard lock(written_mutex);
  // The section is moved from here, so this must come after the last use of its iterators.
  written = Written{root, std::move(*section)};
  return root;
}

// A non-empty device variable wins even where the system folder exists. With neither, the
// simulated device is still tried, and its error is passed on.
std::expected<fs::path, std::string> default_root() {
  const bool simulated_device = base::environment::non_empty_value(sim_device::kPathEnv).has_value();
  std::error_code ec;
  if (!simulated_device && fs::is_directory(fs::path(kSystemRoot), ec)) {
    return fs::path(kSystemRoot);
  }
  auto device = sim_device::Device::from_env();
  if (!device) return std::unexpected(device.error());
  return simulated_root(*device);
}

}  // namespace launcher::registry
