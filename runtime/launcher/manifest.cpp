#include "launcher/manifest.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace launcher::manifest {
namespace {

struct Refusal {
  std::string text;
};

template <class T>
std::optional<T> take(const toml::table& table, std::string_view key, std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (const auto* b = node->as_boolean()) return b->get();
  } else {
    if (const auto* s = node->as_string()) return s->get();
  }
  throw Refusal{fmt::format("{}{} has the wrong type", where, key)};
}

// A list of strings; absent is empty.
std::vector<std::string> take_list(const toml::table& table, std::string_view key) {
  // Longer lists are no declaration a person could choose from.
  constexpr std::size_t kMaxEntries = 256;
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const toml::array* list = node->as_array();
  if (list == nullptr) throw Refusal{fmt::format("{} must be a list", key)};
  std::vector<std::string> out;
  for (const toml::node& item : *list) {
    const auto* text = item.as_string();
    if (text == nullptr) throw Refusal{fmt::format("{} must hold texts", key)};
    if (out.size() == kMaxEntries) throw Refusal{fmt::format("{} has too many entries", key)};
    out.push_back(text->get());
  }
  return out;
}

}  // namespace

std::optional<std::string> Entrypoint::gui_bin() const {
  if (!gui || gui->empty()) return std::nullopt;
  return gui;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view source) {
  try {
    const toml::table root = toml::parse(text, source);
    Manifest m;
    m.app_id = take<std::string>(root, "app_id", "").value_or(std::string{});
    m.display_name = take<std::string>(root, "display_name", "");
    m.service = take<bool>(root, "service", "").value_or(false);
    m.extensions = take_list(root, "extensions");
    m.schemes = take_list(root, "schemes");
    m.mime_types = take_list(root, "mime_types");
    if (const toml::node* entry = root.get("entrypoint")) {
      const toml::table* table = entry->as_table();
      if (table == nullptr) throw Refusal{"entrypoint must be a table"};
      m.entrypoint.gui = take<std::string>(*table, "gui", "entrypoint.");
    }
    return m;
  } catch (const toml::parse_error& e) {
    return std::unexpected(fmt::format("{}: {}", source, e.description()));
  } catch (const Refusal& r) {
    return std::unexpected(fmt::format("{}: {}", source, r.text));
  }
}

namespace {

// What identifies one version of a manifest file: a rewrite replaces the file (a new inode) or at
// least changes its time or size.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::expected<Manifest, std::string> read_manifest_file(const std::filesystem::path& path);

}  // namespace

std::expected<Manifest, std::string> read_manifest(const std::filesystem::path& package_dir) {
  // Every listing of the catalogue reads the installed packages' manifests (notifications,
  // default applications, accessibility); a manifest is parsed again only when its file changed.
  struct Cached {
    Stamp stamp;
    std::expected<Manifest, std::string> manifest;
  };
  // Never destroyed: a worker may still read a manifest while the program exits.
  static auto& mutex = *new std::mutex;
  static auto& cache = *new std::map<std::filesystem::path, Cached>;
  constexpr std::size_t kMaxCached = 512;
  const std::filesystem::path path = package_dir / kFileName;
  const auto stamp = stamp_of(path);
  if (stamp) {
    const std::lock_guard lock(mutex);
    if (const auto it = cache.find(path); it != cache.end() && it->second.stamp == *stamp) return it->second.manifest;
  }
  auto manifest = read_manifest_file(path);
  // Kept only when the file did not change while it was read.
  if (stamp && stamp_of(path) == stamp) {
    const std::lock_guard lock(mutex);
    if (cache.size() >= kMaxCached) cache.clear();
    cache.insert_or_assign(path, Cached{*stamp, manifest});
  }
  return manifest;
}

namespace {

std::expected<Manifest, std::string> read_manifest_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("could not open {}", path.string()));
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxManifestBytes) return std::unexpected(fmt::format("{} is too large", path.string()));
  }
  if (in.bad()) return std::unexpected(fmt::format("could not read {}", path.string()));
  return parse_manifest(text, path.string());
}

}  // namespace

}  // namespace launcher::manifest
