/*
 * Maps a program's bare name to the path it is run from. One snapshot, built by checking the whole
 * table against an optional folder, answers the queries, and set_standin_folder swaps in a new one
 * under the same mutex. Files added to the folder later go unnoticed until it is set again.
 */
#include "base/programs.hpp"

#include <mutex>
#include <system_error>

namespace programs {

namespace {

struct Resolved {
  std::optional<std::filesystem::path> folder;
  std::array<std::string, kTable.size()> paths;
  std::array<bool, kTable.size()> stood_in{};
};

Resolved resolve(std::optional<std::filesystem::path> folder) {
  Resolved r;
  r.folder = std::move(folder);
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    r.paths[i] = std::string(kTable[i].path);
    if (!r.folder) continue;
    const auto candidate = *r.folder / kTable[i].name;
    std::error_code ec;
    // The error_code overload returns false for a missing candidate instead of throwing, so the
    // table's path stays.
    if (std::filesystem::is_regular_file(candidate, ec)) {
      r.paths[i] = candidate.string();
      r.stood_in[i] = true;
    }
  }
  return r;
}

std::mutex g_mutex;

Resolved& resolved() {
  // Built on first use with no folder, so queries made before set_standin_folder get the table's
  // paths. Callers hold g_mutex while they use the reference.
  static Resolved r = resolve(std::nullopt);
  return r;
}

std::optional<std::size_t> index_of(std::string_view name) {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string path(std::string_view name) {
  const auto i = index_of(name);
  if (!i) return std::string(name);
  const std::lock_guard lock(g_mutex);
  return resolved().paths[*i];
}

bool stood_in(std::string_view name) {
  const auto i = index_of(name);
  if (!i) return false;
  const std::lock_guard lock(g_mutex);
  return resolved().stood_in[*i];
}

void set_standin_folder(std::optional<std::filesystem::path> folder) {
  // The file checks run before the lock is taken, so a slow disk does not hold up readers.
  auto r = resolve(std::move(folder));
  const std::lock_guard lock(g_mutex);
  resolved() = std::move(r);
}

bool plain_absolute(std::string_view text) {
  const std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return false;
  for (const auto& part : path.relative_path()) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

std::optional<std::filesystem::path> standin_folder() {
  const std::lock_guard lock(g_mutex);
  return resolved().folder;
}

}  // namespace programs
