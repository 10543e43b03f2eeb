#include "settings_store/paths.hpp"

#include <cstdlib>

namespace settings_store {
namespace {

constexpr std::string_view kDesktopDir = "zorv";
constexpr std::string_view kSettingsFile = "settings.json";

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  // A relative value would resolve against whatever the working directory happens to be.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool plain_relative(std::string_view name) {
  if (name.empty()) return false;
  const std::filesystem::path p(name);
  if (p.is_absolute() || p.has_root_name()) return false;
  for (const auto& part : p) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  // A trailing slash leaves an empty final component.
  return p.has_filename();
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = env_path("XDG_CONFIG_HOME")) return xdg;
  if (auto home = env_path("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> config_path(std::string_view name) {
  if (!plain_relative(name)) return std::nullopt;
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / kDesktopDir / std::filesystem::path(name);
}

std::optional<std::filesystem::path> settings_path() { return config_path(kSettingsFile); }

}  // namespace settings_store
