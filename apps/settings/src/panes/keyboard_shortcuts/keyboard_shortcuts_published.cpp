// The Keyboard Shortcuts pane's published preferences: one key chord per rebindable shortcut of
// the pane's catalogue, and the Vim-navigation switch. The settings action learns which shortcut
// ids exist from these rows alone.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "panes/keyboard_shortcuts/keyboard_shortcuts_section.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/hardware/shortcut_config.hpp"

namespace actions {

namespace {

namespace hw = settings_store::hardware;
using records::SettingValue;
using zorv_actions::ActionError;

constexpr std::string_view kVimModeKey = "shortcuts.vim_mode";

}  // namespace

std::vector<PublishedRow> keyboard_shortcuts_published_rows() {
  std::vector<PublishedRow> rows;
  for (const auto& entry : panes::keyboard_shortcuts::shortcut_catalogue()) {
    const std::string key(entry.id);
    const std::uint8_t code = entry.code;
    rows.push_back(
        PublishedRow{{key},
                     [code](StoredPreferences& s) -> std::optional<SettingValue> {
                       // No default stands in for a chord whose file does not read.
                       if (!s.shortcuts_read()) return std::nullopt;
                       const auto* chord = s.shortcuts().chord(code);
                       return SettingValue{chord ? chord->display() : std::string()};
                     },
                     [key, code](const SettingValue& value, StoredPreferences& s) -> std::expected<void, ActionError> {
                       const std::string* text = text_value_of(value);
                       const auto chord = text ? hw::KeyChord::parse(*text) : std::nullopt;
                       if (!chord) {
                         return std::unexpected(setting_refused(
                             key, text ? fmt::format("{:?} is not a key chord", *text) : "not a key chord"));
                       }
                       // Judged and written on the file as it is under its lock, changing this
                       // shortcut's member alone: another program may bind a chord meanwhile.
                       std::optional<std::string> refused;
                       auto saved = hw::ShortcutConfig::update(
                           [&](hw::ShortcutConfig& config,
                               const settings_store::StoredDocument& document) -> std::expected<void, std::string> {
                             if (s.already_stored_in(config, document)) return {};
                             if (auto set = config.set(code, *chord); !set) {
                               refused = set.error();
                               return std::unexpected(set.error());
                             }
                             return {};
                           });
                       if (refused) return std::unexpected(setting_refused(key, *refused));
                       if (!saved) return std::unexpected(ActionError::failed(saved.error().text()));
                       return {};
                     },
                     PublishedKind::text,
                     {},
                     settings_app::file_writers::SharedFile::shortcuts,
                     std::string(entry.label)});
  }
  rows.push_back(PublishedRow{
      {std::string(kVimModeKey)},
      [](StoredPreferences& s) -> std::optional<SettingValue> {
        if (!s.controls_read()) return std::nullopt;
        return SettingValue{s.controls().vim_navigation};
      },
      [](const SettingValue& value, StoredPreferences& s) -> std::expected<void, ActionError> {
        const bool* on = bool_value_of(value);
        if (!on) return std::unexpected(setting_not_a_choice(kVimModeKey, value));
        // Over a file that does not read, the defaults are no stored value to find "already" set.
        if (auto stored = hw::DesktopControlsConfig::read(); !stored) {
          return std::unexpected(ActionError::failed(hw::unread_controls_refusal(stored.error())));
        }
        if (s.already_stored()) return {};
        hw::DesktopControlsConfig config = hw::DesktopControlsConfig::load();
        config.vim_navigation = *on;
        if (auto saved = config.save(); !saved) return std::unexpected(ActionError::failed(saved.error().text()));
        return {};
      },
      PublishedKind::boolean,
      {},
      settings_app::file_writers::SharedFile::desktop_controls,
      "Vim navigation"});
  return rows;
}

}  // namespace actions
