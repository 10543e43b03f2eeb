/*
 * Builds per-user configuration paths from the environment, without checking that the result
 * exists.
 */
#include "settings_store/paths.hpp"

#include <cstdlib>

#include "base/environment.hpp"

namespace settings_store {
namespace {

constexpr std::string_view kDesktopDir = "zorv";
constexpr std::string_view kSettingsFile = "settings.json";

bool plain_relative(std::string_view name) {
  if (name.empty()) return false;
  const std::filesystem::path p(name);
  if (p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p) {
    // Dot components are refused rather than resolved, so "a/./b" fails even though it would stay
    // inside the directory.
    if (part.empty() || part == "." || part == "..") return false;
  }
  // A trailing slash leaves an empty final component.
  return p.has_filename();
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = base::environment::absolute_path("XDG_CONFIG_HOME")) return xdg;
  if (auto home = base::environment::absolute_path("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> config_path(std::string_view name) {
  if (!plain_relative(name)) return std::nullopt;
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  // With /c as the configuration directory, "files/accounts.json" gives
  // /c/zorv/files/accounts.json. An absolute right-hand side would replace everything before it,
  // which is why the name is checked first.
  return *dir / kDesktopDir / std::filesystem::path(name);
}

std::optional<std::filesystem::path> settings_path() { return config_path(kSettingsFile); }

}  // namespace settings_store
