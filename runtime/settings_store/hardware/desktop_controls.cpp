#include "settings_store/hardware/desktop_controls.hpp"

#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_store::hardware {
namespace {

constexpr std::string_view kVimKey = "vim_navigation";

// The switches a document holds; a member that is missing or of another kind keeps its default.
DesktopControlsConfig switches_of(const Document& doc) {
  DesktopControlsConfig config;
  const auto vim = doc.find(kVimKey);
  if (vim != doc.end() && vim->is_boolean()) config.vim_navigation = vim->get<bool>();
  return config;
}

}  // namespace

std::optional<std::filesystem::path> desktop_controls_path() { return config_path(kDesktopControlsFile); }

std::string unread_controls_refusal(std::string_view why) {
  return fmt::format("the stored desktop navigation switches could not be read: {}; the file was left as it is", why);
}

DesktopControlsConfig DesktopControlsConfig::load() {
  const auto path = desktop_controls_path();
  return path ? load_from(*path) : DesktopControlsConfig{};
}

DesktopControlsConfig DesktopControlsConfig::load_from(const std::filesystem::path& path) {
  auto doc = load_at(path);
  if (!doc) {
    if (doc.error().kind != IoErrorKind::not_found) {
      base::log::warn("failed to read desktop controls", {.op = "desktop_controls_load", .error = doc.error().text()});
    }
    return DesktopControlsConfig{};
  }
  return switches_of(*doc);
}

std::expected<DesktopControlsConfig, std::string> DesktopControlsConfig::read() {
  const auto path = desktop_controls_path();
  if (!path) return DesktopControlsConfig{};
  return read_from(*path);
}

std::expected<DesktopControlsConfig, std::string> DesktopControlsConfig::read_from(const std::filesystem::path& path) {
  auto doc = load_at(path);
  if (doc) return switches_of(*doc);
  if (doc.error().kind == IoErrorKind::not_found) return DesktopControlsConfig{};
  return std::unexpected(path.filename().string() + ": " + unreadable_reason(path, doc.error()));
}

std::expected<void, IoError> DesktopControlsConfig::save() const {
  const auto path = desktop_controls_path();
  if (!path) return std::unexpected(no_config_dir());
  return save_to(*path);
}

std::expected<void, IoError> DesktopControlsConfig::save_to(const std::filesystem::path& path) const {
  auto written = update_document(path, [&](Document& doc, const StoredDocument& stored) -> std::expected<void, IoError> {
    // What the file holds was never seen: it is neither replaced nor put aside, and can still be
    // mended.
    if (stored.unreadable) {
      return std::unexpected(IoError{IoErrorKind::invalid_data,
                                     unread_controls_refusal(fmt::format("{}: {}", path.filename().string(),
                                                                         stored.unreadable_because))});
    }
    doc[std::string(kVersionKey)] = kDocumentVersion;
    doc[std::string(kVimKey)] = vim_navigation;
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace settings_store::hardware
