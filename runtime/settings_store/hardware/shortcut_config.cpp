/*
 * Reads, changes and writes the shortcut bindings, stored in a JSON document as an object from
 * decimal code to chord text. `load` and `read` share `bindings_of` but treat failures
 * differently: the first logs and falls back to the defaults, the second returns the error.
 * `update_at` merges a change into what the file holds, while `save_to` replaces the whole binding
 * object. Both go through `update_document`, and both write chords in their canonical text.
 */
#include "settings_store/hardware/shortcut_config.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_store::hardware {
namespace {

constexpr std::string_view kShortcutsKey = "shortcuts";

struct DefaultChord {
  std::uint8_t code;
  std::string_view chord;
};
// Codes 13 to 16 move windows; the desktop keeps them to itself but they live in the same file.
constexpr std::array<DefaultChord, 21> kDefaults = {{
    {0, "Super+Space"},        {1, "Super+Tab"},         {2, "Super+L"},
    {3, "Super+A"},            {4, "Super+Shift+/"},     {5, "Super+Left"},
    {6, "Super+Right"},        {7, "Super+["},           {8, "Super+]"},
    {9, "Super+Up"},           {10, "Super+Down"},       {11, "Super+Page Up"},
    {12, "Super+Page Down"},   {13, "Super+Shift+Up"},   {14, "Super+Shift+Down"},
    {15, "Super+Shift+Page Up"}, {16, "Super+Shift+Page Down"}, {17, "Super+Shift+Left"},
    {18, "Super+Shift+Right"}, {19, "Super+-"},          {20, "Super+="},
}};

// The whole text must be a number, so "5x", "-1" and "" give none. The range is checked before the
// narrowing cast, which would turn 256 into 0.
std::optional<std::uint8_t> code_of(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty() || value > kLastShortcutCode) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The bindings a document holds: the defaults when it has no "shortcuts" object; members with an
// unknown code or an unreadable chord are skipped.
ShortcutConfig bindings_of(const Document& doc) {
  const auto member = doc.find(kShortcutsKey);
  // An object that is present but empty is taken at its word: no shortcut is bound and no default
  // is filled in.
  if (member == doc.end() || !member->is_object()) return ShortcutConfig::defaults();
  ShortcutConfig config;
  for (const auto& [key, value] : member->items()) {
    const auto code = code_of(key);
    if (!code || !value.is_string()) continue;
    if (auto chord = KeyChord::parse(value.get_ref<const std::string&>()))
      config.chords.insert_or_assign(*code, *chord);
  }
  return config;
}

Document serialized(const ShortcutConfig& config) {
  Document bindings = Document::object();
  for (const auto& [code, chord] : config.chords) bindings[std::to_string(code)] = chord.display();
  return bindings;
}

}  // namespace

std::optional<std::filesystem::path> shortcuts_path() { return config_path(kShortcutsFile); }

ShortcutConfig ShortcutConfig::defaults() {
  ShortcutConfig config;
  for (const auto& d : kDefaults) {
    // A table entry that did not parse would be left out without any report, so a new default has
    // to be a text `KeyChord::parse` accepts.
    if (auto chord = KeyChord::parse(d.chord)) config.chords.emplace(d.code, std::move(*chord));
  }
  return config;
}

ShortcutConfig ShortcutConfig::load() {
  const auto path = shortcuts_path();
  return path ? load_from(*path) : defaults();
}

// Always gives a usable configuration. A missing file is the normal first start and is not logged;
// other failures are logged and hidden behind the defaults. Callers that must tell the two apart
// use `read_from`.
ShortcutConfig ShortcutConfig::load_from(const std::filesystem::path& path) {
  auto doc = load_at(path);
  if (!doc) {
    if (doc.error().kind != IoErrorKind::not_found) {
      base::log::warn("failed to read shortcut configuration", {.op = "shortcuts_load", .error = doc.error().text()});
    }
    return defaults();
  }
  return bindings_of(*doc);
}

std::expected<ShortcutConfig, std::string> ShortcutConfig::read() {
  const auto path = shortcuts_path();
  if (!path) return defaults();
  return read_from(*path);
}

std::expected<ShortcutConfig, std::string> ShortcutConfig::read_from(const std::filesystem::path& path) {
  auto doc = load_at(path);
  if (doc) return bindings_of(*doc);
  // No file means nothing was customised, which is a valid answer and not an error.
  if (doc.error().kind == IoErrorKind::not_found) return defaults();
  return std::unexpected(path.filename().string() + ": " + unreadable_reason(path, doc.error()));
}

std::expected<ShortcutConfig, IoError> ShortcutConfig::update(const Change& change) {
  const auto path = shortcuts_path();
  // Without a configuration directory a change has nowhere to go and fails, whereas reading still
  // gives the defaults.
  if (!path) return std::unexpected(no_config_dir());
  return update_at(*path, change);
}

// `change` works on the bindings found in the document being updated, not on a copy the caller
// loaded earlier. The result is the configuration after the change, also when nothing had to be
// written.
std::expected<ShortcutConfig, IoError> ShortcutConfig::update_at(const std::filesystem::path& path,
                                                                 const Change& change) {
  ShortcutConfig config;
  bool unchanged = false;
  auto written =
      update_document(path, [&](Document& doc, const StoredDocument& stored) -> std::expected<void, IoError> {
        // What the file holds was never seen: it is neither replaced nor put aside, and can still
        // be mended.
        if (stored.unreadable) {
          return std::unexpected(IoError{IoErrorKind::invalid_data,
                                         fmt::format("the stored shortcuts could not be read: {}: {}; the file was "
                                                     "left as it is",
                                                     path.filename().string(), stored.unreadable_because)});
        }
        config = bindings_of(doc);
        // Kept to tell afterwards which codes the change added, altered or removed.
        const ShortcutConfig before = config;
        if (auto changed = change(config, stored); !changed) {
          // The refusal of `change` is passed on as `invalid_input`, and the file is not written.
          return std::unexpected(IoError{IoErrorKind::invalid_input, changed.error()});
        }
        const auto member = doc.find(kShortcutsKey);
        // True when the file has no binding object and `config` therefore began as the defaults.
        // All bindings must then be written: storing only a changed one would create an object
        // that lacks the others, and the next load would take those as unbound. For the same
        // reason this case is written even if the change altered nothing.
        const bool whole = member == doc.end() || !member->is_object();
        if (config.chords == before.chords && !whole) {
          // An error is how a merge leaves the file as it is; it is no failure here.
          unchanged = true;
          return std::unexpected(IoError{IoErrorKind::other, "unchanged"});
        }
        doc[std::string(kVersionKey)] = kDocumentVersion;
        if (whole) {
          doc[std::string(kShortcutsKey)] = serialized(config);
          return {};
        }
        // Member by member: a member this change did not touch keeps what the file holds, even one
        // this program cannot read.
        Document& bindings = *member;
        // Codes the change removed. Only codes that were read into `before` can be erased, so
        // members skipped while reading stay.
        for (const auto& [code, chord] : before.chords) {
          if (!config.chords.contains(code)) bindings.erase(std::to_string(code));
        }
        // If only code 5 gets a new chord, only the member "5" is rewritten; the text of the
        // others stays as it was typed, even where `display` would spell it differently.
        for (const auto& [code, chord] : config.chords) {
          const auto was = before.chords.find(code);
          if (was == before.chords.end() || !(was->second == chord)) bindings[std::to_string(code)] = chord.display();
        }
        return {};
      });
  // The "unchanged" error raised above ends here as success; other errors reach the caller.
  if (!written && !unchanged) return std::unexpected(written.error());
  return config;
}

std::expected<void, IoError> ShortcutConfig::save() const {
  const auto path = shortcuts_path();
  if (!path) return std::unexpected(no_config_dir());
  return save_to(*path);
}

// Unlike `update_at`, this drops members of the old binding object that are not in this
// configuration, including those `bindings_of` skips. Other members of the document are left
// alone, apart from the version.
std::expected<void, IoError> ShortcutConfig::save_to(const std::filesystem::path& path) const {
  const Document bindings = serialized(*this);
  auto written = update_document(path, [&](Document& doc) -> std::expected<void, IoError> {
    doc[std::string(kVersionKey)] = kDocumentVersion;
    doc[std::string(kShortcutsKey)] = bindings;
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

// The pointer leads into `chords`, so it must not outlive this object or the entry. Null means the
// code has no chord.
const KeyChord* ShortcutConfig::chord(std::uint8_t code) const {
  const auto it = chords.find(code);
  return it == chords.end() ? nullptr : &it->second;
}

// Nothing is changed unless all checks pass.
std::expected<void, std::string> ShortcutConfig::set(std::uint8_t code, const KeyChord& chord) {
  if (code > kLastShortcutCode) return std::unexpected("unknown shortcut");
  // The length keeps the letter "F" from counting as a function key, and no named key starts with
  // 'F'. So "F5" may stand alone, while "F" and "F1" need a modifier.
  const bool function_key = chord.key.size() >= 2 && chord.key[0] == 'F';
  if (!chord.has_modifier() && (!function_key || chord.key == "F1")) {
    return std::unexpected("a shortcut needs a modifier key");
  }
  for (const auto& [other, bound] : chords) {
    // The code's own entry is skipped, so setting a shortcut to the chord it already has succeeds.
    if (other != code && bound == chord) return std::unexpected("that chord is already used by another shortcut");
  }
  chords.insert_or_assign(code, chord);
  return {};
}

}  // namespace settings_store::hardware
