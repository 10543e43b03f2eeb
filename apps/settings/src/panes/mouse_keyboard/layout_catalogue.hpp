#pragma once
// The keyboard layouts a person can add as input sources: every layout and variant the system's
// XKB rules describe, labelled and sorted by label, or a built-in list of common layouts when the
// rules cannot be read, so the list is never empty.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings_store/hardware/keyboard_input_source.hpp"

namespace panes::mouse_keyboard {

struct KeyboardLayoutOption {
  settings_store::hardware::KeyboardInputSource source;
  std::string label;

  friend bool operator==(const KeyboardLayoutOption&, const KeyboardLayoutOption&) = default;
};

// The rules files, in the order they are tried.
inline constexpr std::array<std::string_view, 2> kXkbRulesFiles = {
    "/usr/share/X11/xkb/rules/evdev.xml",
    "/usr/share/X11/xkb/rules/base.xml",
};

// The catalogue from the system's rules files. Never fails; parsed again only when a rules
// file's modification time or size changed (the catalogue is read many times per build).
std::vector<KeyboardLayoutOption> read_xkb_layouts();

// A catalogue kept for a list of rules files, read again when any of them changed (modification
// time, size, or whether it exists). Safe to share between threads.
class LayoutCatalogueCache {
 public:
  explicit LayoutCatalogueCache(std::vector<std::filesystem::path> files);
  [[nodiscard]] std::vector<KeyboardLayoutOption> layouts();
  // How many times the files were parsed.
  [[nodiscard]] std::size_t parses() const;

 private:
  struct Stamp {
    bool exists = false;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  [[nodiscard]] std::vector<Stamp> stamps() const;

  std::vector<std::filesystem::path> m_files;
  mutable std::mutex m_mutex;
  std::optional<std::vector<Stamp>> m_stamps;
  std::vector<KeyboardLayoutOption> m_layouts;
  std::size_t m_parses = 0;
};

// The same from the given files, tried in order; the built-in list when none yields a layout.
std::vector<KeyboardLayoutOption> read_xkb_layouts_from(std::span<const std::filesystem::path> files);

// The layouts of one rules file, sorted; none when the file cannot be read, is not well-formed
// or describes no usable layout.
std::optional<std::vector<KeyboardLayoutOption>> read_rules_file(const std::filesystem::path& file);

// The sixteen common layouts used when no rules file can be read, in their fixed order.
std::vector<KeyboardLayoutOption> builtin_layouts();

// Appends the source "layout" or "layout:variant" with the label trimmed of white space (the
// source text when that leaves nothing); adds nothing when the source is not a valid source text.
void parse_input_source(std::vector<KeyboardLayoutOption>& out, std::string_view layout,
                        std::optional<std::string_view> variant, std::string_view label);

}  // namespace panes::mouse_keyboard
