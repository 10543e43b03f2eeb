#include "desktop_policy/defaults.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/environment.hpp"
#include "base/file_lock.hpp"
#include "base/json/codec.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"

namespace desktop_policy::defaults {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";
constexpr std::string_view kSchemePrefix = "x-scheme-handler/";
constexpr std::string_view kDesktopSuffix = ".desktop";
constexpr std::size_t kMaxPartBytes = 127;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::uintmax_t kMaxMimeXmlBytes = 512 * 1024;
constexpr std::string_view kExtensionsFile = "zorv-extension-defaults.json";
constexpr std::string_view kInvalidSuffix = ".invalid-";

// The extension file: extension (without its dot) -> application id.
struct ExtensionChoices {
  std::map<std::string, std::string> extensions;
};
constexpr base::json::Field kExtensionFields[] = {
    base::json::field<&ExtensionChoices::extensions>("extensions"),
};

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One part of a media type: letters, digits and "+-._", starting with a letter or digit.
bool mime_part(std::string_view s) {
  if (s.empty() || s.size() > kMaxPartBytes || !lower_alnum(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return lower_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; });
}

// An id as the file may hold it: printable, and nothing that would end the value or the line.
bool storable_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != ';' && c != '=' && c != '[' && c != ']' && c != '\\';
  });
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return out;
}

// The file's text; none for a missing file; an error for anything else that keeps it unread.
std::expected<std::optional<std::string>, std::string> read_file(const fs::path& path) {
  auto text = base::read_small_file(path, kMaxFileBytes);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().code == ENOENT) return std::nullopt;
  if (text.error().kind == base::FileReadError::Kind::too_large) {
    return std::unexpected(fmt::format("{} is too large to be a defaults list", path.string()));
  }
  return std::unexpected(fmt::format("could not read {}: {}", path.string(), std::strerror(text.error().code)));
}

std::optional<std::string> first_desktop_id(std::string_view value) {
  value = base::text::trim_key_file(value);
  const std::size_t semi = value.find(';');
  std::string_view first = base::text::trim_key_file(value.substr(0, semi));
  if (first.ends_with(kDesktopSuffix)) first.remove_suffix(kDesktopSuffix.size());
  if (!storable_id(first)) return std::nullopt;
  return std::string(first);
}

const base::json::RecordDesc& json_desc(base::json::Tag<ExtensionChoices>) {
  static constexpr base::json::RecordDesc desc{"ExtensionChoices", kExtensionFields};
  return desc;
}

// Keeps the bytes of an extension file we could not read as ours next to it, so a person's
// hand edit is not silently lost when a save replaces the file. Reads leave the file alone: a
// program that lists once a second would otherwise fill the folder with copies of one file.
std::expected<void, std::string> keep_aside(const fs::path& path, std::string_view text) {
  fs::path aside = path;
  aside += std::string(kInvalidSuffix) + std::to_string(std::time(nullptr));
  if (auto written = atomic_file::write(aside, text); !written) return std::unexpected(written.error().text());
  return {};
}

// The extension file as a save finds it: its choices, and whether its bytes were no JSON of
// ours (then the choices are empty and the bytes are what the save keeps aside).
struct ExtensionFile {
  std::map<std::string, std::string> extensions;
  std::optional<std::string> unparseable;
};

// The extension file; empty for a missing one; an error when it cannot be read.
std::expected<ExtensionFile, std::string> read_extensions(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ExtensionFile{};
  auto parsed = base::json::from_text<ExtensionChoices>(**text);
  if (!parsed) return ExtensionFile{.extensions = {}, .unparseable = std::move(**text)};
  return ExtensionFile{.extensions = std::move(parsed->extensions), .unparseable = std::nullopt};
}

// One line of a key file: its text and its own line end ("\n", "\r\n", or none at the end of
// the file), so a line a save leaves alone is written back byte for byte.
struct RawLine {
  std::string_view body;
  std::string_view end;
};

std::vector<RawLine> raw_lines(std::string_view text) {
  std::vector<RawLine> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    RawLine line{text.substr(0, nl), {}};
    if (nl != std::string_view::npos) {
      const bool crlf = line.body.ends_with('\r');
      if (crlf) line.body.remove_suffix(1);
      line.end = text.substr(line.body.size(), crlf ? 2 : 1);
    }
    out.push_back(line);
    text.remove_prefix(line.body.size() + line.end.size());
  }
  return out;
}

std::string_view without_desktop_suffix(std::string_view entry) {
  if (entry.ends_with(kDesktopSuffix)) entry.remove_suffix(kDesktopSuffix.size());
  return entry;
}

// A kind's value with `id` first, then every entry the value listed before, in its order; an
// entry listed twice (with or without ".desktop") is kept once.
std::string chosen_first(std::string_view id, std::string_view old_value) {
  std::string out = fmt::format("{}{};", id, kDesktopSuffix);
  std::vector<std::string_view> seen{id};
  while (!old_value.empty()) {
    const std::size_t semi = old_value.find(';');
    const std::string_view entry = base::text::trim_key_file(old_value.substr(0, semi));
    old_value = semi == std::string_view::npos ? std::string_view{} : old_value.substr(semi + 1);
    if (entry.empty() || std::ranges::find(seen, without_desktop_suffix(entry)) != seen.end()) continue;
    seen.push_back(without_desktop_suffix(entry));
    out.append(entry);
    out.push_back(';');
  }
  return out;
}

// The list's text with the kind's line in "[Default Applications]" naming `id` first. Every other
// line stays as it is, where it is. A kind without a line gets one after the last line of the
// group; a list without the group gets the group at its end.
std::string with_choice(std::string_view text, const ResourceKind& kind, std::string_view id) {
  const std::string key = *kind.mimeapps_key();
  const std::vector<RawLine> lines = raw_lines(text);
  std::optional<std::size_t> line_of_kind;
  std::optional<std::size_t> end_of_group;  // the last line of the first group, blanks left out
  bool in_defaults = false;
  bool in_first_group = false;
  for (std::size_t i = 0; i < lines.size() && !line_of_kind; ++i) {
    const std::string_view line = base::text::trim_key_file(lines[i].body);
    if (!line.empty() && line.front() == '[') {
      in_defaults = line == kDefaultsGroup;
      in_first_group = in_defaults && !end_of_group;
      if (in_first_group) end_of_group = i;
      continue;
    }
    if (!in_defaults || line.empty() || line.front() == '#') continue;
    if (in_first_group) end_of_group = i;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first line of a kind is the one in force, as the desktop reads it.
    if (ResourceKind::from_mimeapps_key(base::text::trim_key_file(line.substr(0, eq))) == kind) line_of_kind = i;
  }
  std::string out;
  out.reserve(text.size() + key.size() + id.size() + 16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RawLine& raw = lines[i];
    if (i == line_of_kind) {
      const std::string_view line = base::text::trim_key_file(raw.body);
      const std::size_t eq = line.find('=');
      out += fmt::format("{}={}", base::text::trim_key_file(line.substr(0, eq)), chosen_first(id, line.substr(eq + 1)));
      out.append(raw.end);
      continue;
    }
    out.append(raw.body);
    out.append(raw.end);
    if (!line_of_kind && i == end_of_group) {
      if (raw.end.empty()) out.push_back('\n');
      out += fmt::format("{}={}\n", key, chosen_first(id, {}));
    }
  }
  if (!line_of_kind && !end_of_group) {
    if (!out.empty() && !out.ends_with('\n')) out.push_back('\n');
    if (!out.empty() && !out.ends_with("\n\n")) out.push_back('\n');
    out += fmt::format("{}\n{}={}\n", kDefaultsGroup, key, chosen_first(id, {}));
  }
  return out;
}

std::string decode_xml_text(std::string_view raw) {
  constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  while (!raw.empty()) {
    bool decoded = false;
    if (raw.front() == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (raw.starts_with(entity)) {
          out.push_back(c);
          raw.remove_prefix(entity.size());
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out.push_back(raw.front());
      raw.remove_prefix(1);
    }
  }
  return out;
}

// The English comment (the one without a language) of a media type's XML file in the shared
// MIME database; none when the file is missing, too large or holds none.
std::optional<std::string> mime_database_comment(const fs::path& root, std::string_view type) {
  auto text = read_file(root / (std::string(type) + ".xml"));
  if (!text || !*text || (*text)->size() > kMaxMimeXmlBytes) return std::nullopt;
  constexpr std::string_view kOpen = "<comment>";
  constexpr std::string_view kClose = "</comment>";
  const std::string_view xml = **text;
  const std::size_t start = xml.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = xml.find(kClose, start + kOpen.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string comment = decode_xml_text(base::text::trim_key_file(xml.substr(start + kOpen.size(), end - start - kOpen.size())));
  // A label is one line of printable text.
  if (comment.empty() || comment.size() > 200 ||
      std::any_of(comment.begin(), comment.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::nullopt;
  }
  return comment;
}

struct KnownLabel {
  std::string_view mime;
  std::string_view label;
};
constexpr KnownLabel kKnownLabels[] = {
    {"application/pdf", "PDF documents"},     {"text/plain", "Plain text"},
    {"text/html", "Web pages"},               {"image/png", "PNG images"},
    {"image/jpeg", "JPEG images"},            {"audio/mpeg", "MP3 audio"},
    {"video/mp4", "MP4 video"},               {"inode/directory", "Folders"},
    {"application/zip", "ZIP archives"},      {"text/calendar", "Calendar files"},
};

}  // namespace

namespace {

std::optional<ResourceKind> bounded(ResourceKind kind) {
  if (kind.text().size() > kMaxKindTextBytes) return std::nullopt;
  return kind;
}

}  // namespace

std::optional<ResourceKind> ResourceKind::extension(std::string_view ext) {
  if (ext.starts_with('.')) ext.remove_prefix(1);
  const std::string v = base::text::ascii_lower(ext);
  if (v.empty() || v.size() > kMaxExtensionBytes || !std::all_of(v.begin(), v.end(), lower_alnum)) return std::nullopt;
  return bounded(ResourceKind(Form::extension, v));
}

std::optional<ResourceKind> ResourceKind::scheme(std::string_view scheme) {
  const std::string v = base::text::ascii_lower(scheme);
  if (v.empty() || v.size() > kMaxPartBytes || !(v.front() >= 'a' && v.front() <= 'z')) return std::nullopt;
  if (!std::all_of(v.begin(), v.end(), [](char c) { return lower_alnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  return bounded(ResourceKind(Form::scheme, v));
}

std::optional<ResourceKind> ResourceKind::mime(std::string_view type) {
  const std::string v = base::text::ascii_lower(base::text::trim_key_file(type));
  const std::size_t slash = v.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view whole = v;
  if (!mime_part(whole.substr(0, slash)) || !mime_part(whole.substr(slash + 1))) return std::nullopt;
  // Link schemes travel as media types in entries; they are schemes here.
  if (whole.starts_with(kSchemePrefix)) return scheme(whole.substr(kSchemePrefix.size()));
  return bounded(ResourceKind(Form::mime, v));
}

std::optional<ResourceKind> ResourceKind::from_mimeapps_key(std::string_view key) { return mime(key); }

std::optional<ResourceKind> ResourceKind::parse(std::string_view text) {
  if (text.starts_with("mime:")) return mime(text.substr(5));
  if (text.starts_with("scheme:")) return scheme(text.substr(7));
  if (text.starts_with("extension:")) return extension(text.substr(10));
  return std::nullopt;
}

std::string ResourceKind::text() const {
  switch (m_form) {
    case Form::extension: return "extension:" + m_value;
    case Form::scheme: return "scheme:" + m_value;
    case Form::mime: break;
  }
  return "mime:" + m_value;
}

std::string ResourceKind::display_label() const { return display_label(fs::path(kMimeDatabaseRoot)); }

std::string ResourceKind::display_label(const fs::path& mime_root) const {
  switch (m_form) {
    case Form::extension: return fmt::format(".{} files", m_value);
    case Form::scheme:
      if (m_value == "http" || m_value == "https") return fmt::format("Web links ({})", m_value);
      if (m_value == "mailto") return "Email links (mailto)";
      return fmt::format("{} links", m_value);
    case Form::mime: break;
  }
  if (auto comment = mime_database_comment(mime_root, m_value)) return std::move(*comment);
  for (const auto& known : kKnownLabels) {
    if (known.mime == m_value) return std::string(known.label);
  }
  return m_value;
}

std::optional<std::string> ResourceKind::mimeapps_key() const {
  switch (m_form) {
    case Form::extension: return std::nullopt;
    case Form::scheme: return std::string(kSchemePrefix) + m_value;
    case Form::mime: break;
  }
  return m_value;
}

std::optional<fs::path> PersonalDefaults::default_path() {
  if (auto config = base::environment::absolute_path("XDG_CONFIG_HOME")) return *config / "mimeapps.list";
  if (auto home = base::environment::absolute_path("HOME")) return *home / ".config" / "mimeapps.list";
  return std::nullopt;
}

fs::path PersonalDefaults::extensions_path(const fs::path& mimeapps) {
  return mimeapps.parent_path() / kExtensionsFile;
}

PersonalDefaults PersonalDefaults::load() {
  const auto path = default_path();
  if (!path) return {};
  return load_at(*path).value_or(PersonalDefaults{});
}

std::expected<PersonalDefaults, std::string> PersonalDefaults::load_at(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto extensions = read_extensions(extensions_path(path));
  if (!extensions) return std::unexpected(extensions.error());
  PersonalDefaults store;
  for (const auto& [ext, id] : extensions->extensions) {
    auto kind = ResourceKind::extension(ext);
    if (kind && storable_id(id)) store.m_choices.emplace(std::move(*kind), id);
  }
  if (!*text) return store;
  bool in_defaults = false;
  for (std::string_view raw : lines_of(**text)) {
    const std::string_view line = base::text::trim_key_file(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_defaults = line == kDefaultsGroup;
      continue;
    }
    if (!in_defaults) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto kind = ResourceKind::from_mimeapps_key(base::text::trim_key_file(line.substr(0, eq)));
    auto id = first_desktop_id(line.substr(eq + 1));
    // The first line of a kind counts, as the desktop reads it.
    if (kind && id && !store.m_choices.contains(*kind)) store.m_choices.emplace(std::move(*kind), std::move(*id));
  }
  return store;
}

std::optional<std::string> PersonalDefaults::get(const ResourceKind& kind) const {
  const auto it = m_choices.find(kind);
  if (it == m_choices.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> PersonalDefaults::set(const ResourceKind& kind, std::string_view app_id,
                                                       std::span<const AppCandidate> candidates) {
  const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const AppCandidate& c) {
    return c.id == app_id && c.handles(kind);
  });
  if (!known) return std::unexpected(fmt::format("{} does not open {}", app_id, kind.display_label()));
  if (!storable_id(app_id)) return std::unexpected(fmt::format("{} cannot be stored as a default", app_id));
  m_choices.insert_or_assign(kind, std::string(app_id));
  m_chosen.insert(kind);
  return {};
}

std::expected<void, std::string> PersonalDefaults::save() const {
  const auto path = default_path();
  if (!path) return std::unexpected(std::string("no config dir"));
  return save_at(*path);
}

std::expected<void, std::string> PersonalDefaults::save_at(const fs::path& path) const {
  if (m_chosen.empty()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Another Settings (or this one's other thread) may be saving a choice of its own: each reads
  // the files under the lock, so neither writes over what the other just saved.
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = base::lock_exclusive(lock_path, path.filename().string());
  if (!lock) return std::unexpected(lock.error().text);

  auto existing = read_file(path);
  if (!existing) return std::unexpected(existing.error());
  const std::string old = existing->value_or(std::string{});
  std::string text = old;
  std::map<std::string, std::string> extension_choices;
  bool extensions_chosen = false;
  for (const auto& kind : m_chosen) {
    const auto id = get(kind);
    if (!id) continue;
    if (kind.form() == ResourceKind::Form::extension) {
      extension_choices.insert_or_assign(kind.value(), *id);
      extensions_chosen = true;
    } else {
      text = with_choice(text, kind, *id);
    }
  }

  const fs::path extensions_file = extensions_path(path);
  ExtensionChoices extensions;
  if (extensions_chosen) {
    // Read first, so an unreadable file fails the save rather than being replaced.
    auto held = read_extensions(extensions_file);
    if (!held) return std::unexpected(held.error());
    if (held->unparseable) {
      if (auto kept = keep_aside(extensions_file, *held->unparseable); !kept) return std::unexpected(kept.error());
    }
    extensions.extensions = std::move(held->extensions);
    for (auto& [ext, id] : extension_choices) extensions.extensions.insert_or_assign(ext, std::move(id));
  }

  if (text != old) {
    if (auto written = atomic_file::write(path, text); !written) return std::unexpected(written.error().text());
  }
  if (extensions_chosen) {
    if (auto written = atomic_file::write(extensions_file, base::json::to_text(extensions)); !written) {
      return std::unexpected(written.error().text());
    }
  }
  return {};
}

std::optional<std::string> DefaultAppResolver::resolve(const ResourceKind& kind, std::string_view hint,
                                                       const PersonalDefaults& personal,
                                                       std::optional<std::string_view> context) const {
  (void)hint;
  (void)context;
  if (auto chosen = personal.get(kind)) {
    for (const auto& candidate : m_candidates) {
      if (candidate.id == *chosen && candidate.handles(kind)) return candidate.id;
    }
  }
  for (const auto& candidate : m_candidates) {
    if (candidate.handles(kind)) return candidate.id;
  }
  return std::nullopt;
}

}  // namespace desktop_policy::defaults
