#include "settings_store/hardware/desktop_controls.hpp"

#include <string>

#include "base/log.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_store::hardware {
namespace {
constexpr std::string_view kVimKey = "vim_navigation";
}  // namespace

std::optional<std::filesystem::path> desktop_controls_path() { return config_path(kDesktopControlsFile); }

DesktopControlsConfig DesktopControlsConfig::load() {
  const auto path = desktop_controls_path();
  return path ? load_from(*path) : DesktopControlsConfig{};
}

DesktopControlsConfig DesktopControlsConfig::load_from(const std::filesystem::path& path) {
  DesktopControlsConfig config;
  auto doc = load_at(path);
  if (!doc) {
    if (doc.error().kind != IoErrorKind::not_found) {
      base::log::warn("failed to read desktop controls", {.op = "desktop_controls_load", .error = doc.error().text()});
    }
    return config;
  }
  const auto vim = doc->find(kVimKey);
  if (vim != doc->end() && vim->is_boolean()) config.vim_navigation = vim->get<bool>();
  return config;
}

std::expected<void, IoError> DesktopControlsConfig::save() const {
  const auto path = desktop_controls_path();
  if (!path) return std::unexpected(no_config_dir());
  return save_to(*path);
}

std::expected<void, IoError> DesktopControlsConfig::save_to(const std::filesystem::path& path) const {
  auto written = update_document(path, [&](Document& doc) -> std::expected<void, IoError> {
    doc[std::string(kVersionKey)] = kDocumentVersion;
    doc[std::string(kVimKey)] = vim_navigation;
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace settings_store::hardware
