#pragma once
// The desktop's global shortcut bindings: one chord per action code. Kept in
// "<config dir>/zorv/shortcuts.json" as {"version": 1, "shortcuts": {"<code>": "<chord>", ...}}.
// A missing file means the default bindings; a code without a member has no chord.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "settings_store/document_store.hpp"
#include "settings_store/hardware/key_chord.hpp"
#include "settings_store/io_error.hpp"

namespace settings_store::hardware {

inline constexpr std::string_view kShortcutsFile = "shortcuts.json";
// Action codes run from 0 to this one.
inline constexpr std::uint8_t kLastShortcutCode = 20;

struct ShortcutConfig {
  std::map<std::uint8_t, KeyChord> chords;

  // The bindings the desktop ships with.
  [[nodiscard]] static ShortcutConfig defaults();
  // The stored bindings; the defaults when there is no file. A file that cannot be read or
  // parsed also gives the defaults (and is put aside by the next `save`, not lost); members with
  // an unknown code or an unreadable chord are skipped.
  [[nodiscard]] static ShortcutConfig load();
  [[nodiscard]] static ShortcutConfig load_from(const std::filesystem::path& path);
  // As `load`, but a file that cannot be read or parsed is "shortcuts.json: <why>", not the
  // defaults: for a reader that must not show the defaults as what is stored.
  [[nodiscard]] static std::expected<ShortcutConfig, std::string> read();
  [[nodiscard]] static std::expected<ShortcutConfig, std::string> read_from(const std::filesystem::path& path);
  // Writes the bindings atomically; "no config dir" without a configuration directory.
  [[nodiscard]] std::expected<void, IoError> save() const;
  [[nodiscard]] std::expected<void, IoError> save_to(const std::filesystem::path& path) const;

  // The way to change bindings while other programs change the same file: under the file's lock
  // the bindings are read as the file holds them now, `change` edits them (or refuses with a
  // text, or leaves them as read), and only the members it changed are written, so another
  // program's chord set meanwhile stays. What `change` judges (a chord already used, a chord
  // already bound) it judges on the file as it is then. A file without bindings is written whole.
  // A file that does not parse is neither changed nor put aside: the update fails with kind
  // invalid_data, naming the file and why. A refusal fails with kind invalid_input and its text;
  // nothing is written then, nor when the bindings are left as read. Returns the bindings as they
  // stand.
  using Change = std::function<std::expected<void, std::string>(ShortcutConfig&, const StoredDocument&)>;
  [[nodiscard]] static std::expected<ShortcutConfig, IoError> update(const Change& change);
  [[nodiscard]] static std::expected<ShortcutConfig, IoError> update_at(const std::filesystem::path& path,
                                                                        const Change& change);

  [[nodiscard]] const KeyChord* chord(std::uint8_t code) const;
  // Binds `chord` to `code`, or says why not: an unknown code, a chord without a modifier
  // (function keys other than F1 excepted; F1 alone always opens the desktop guide), or a chord
  // another code already uses. A refused chord changes nothing.
  std::expected<void, std::string> set(std::uint8_t code, const KeyChord& chord);
};

[[nodiscard]] std::optional<std::filesystem::path> shortcuts_path();

}  // namespace settings_store::hardware
