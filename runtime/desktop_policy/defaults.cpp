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
// hand edit is not silently replaced by the next save.
void keep_aside(const fs::path& path, std::string_view text) {
  fs::path aside = path;
  aside += std::string(kInvalidSuffix) + std::to_string(std::time(nullptr));
  (void)atomic_file::write(aside, text);
}

// The extension choices of the file; none for a missing or unparseable file (the latter kept
// aside); an error when it cannot be read.
std::expected<std::map<std::string, std::string>, std::string> read_extensions(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::map<std::string, std::string>{};
  auto parsed = base::json::from_text<ExtensionChoices>(**text);
  if (!parsed) {
    keep_aside(path, **text);
    return std::map<std::string, std::string>{};
  }
  return std::move(parsed->extensions);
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
  for (const auto& [ext, id] : *extensions) {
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
  return {};
}

std::expected<void, std::string> PersonalDefaults::save() const {
  const auto path = default_path();
  if (!path) return std::unexpected(std::string("no config dir"));
  return save_at(*path);
}

std::expected<void, std::string> PersonalDefaults::save_at(const fs::path& path) const {
  auto existing = read_file(path);
  if (!existing) return std::unexpected(existing.error());
  const fs::path extensions_file = extensions_path(path);
  // Read first so an unreadable file fails the save and an unparseable one is kept aside.
  if (auto held = read_extensions(extensions_file); !held) return std::unexpected(held.error());
  ExtensionChoices extensions;
  for (const auto& [kind, id] : m_choices) {
    if (kind.form() == ResourceKind::Form::extension) extensions.extensions.emplace(kind.value(), id);
  }
  std::map<std::string, std::string> ours;
  for (const auto& [kind, id] : m_choices) {
    if (auto key = kind.mimeapps_key()) ours.emplace(std::move(*key), id + std::string(kDesktopSuffix) + ";");
  }
  std::string out;
  bool in_defaults = false;
  bool wrote_group = false;
  const auto flush_ours = [&] {
    for (const auto& [key, value] : ours) out += fmt::format("{}={}\n", key, value);
    ours.clear();
  };
  const std::string old = existing->value_or(std::string{});
  for (std::string_view raw : lines_of(old)) {
    const std::string_view line = base::text::trim_key_file(raw);
    if (!line.empty() && line.front() == '[') {
      if (in_defaults) flush_ours();
      in_defaults = line == kDefaultsGroup;
      wrote_group = wrote_group || in_defaults;
    } else if (in_defaults && !line.empty() && line.front() != '#') {
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        const auto kind = ResourceKind::from_mimeapps_key(base::text::trim_key_file(line.substr(0, eq)));
        // A kind this store holds is rewritten with its current choice; any other line stays.
        if (kind && m_choices.contains(*kind)) continue;
      }
    }
    out.append(raw);
    out.push_back('\n');
  }
  if (in_defaults) flush_ours();
  if (!wrote_group && !ours.empty()) {
    if (!out.empty() && !out.ends_with("\n\n")) out.push_back('\n');
    out += std::string(kDefaultsGroup) + "\n";
    flush_ours();
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (auto written = atomic_file::write(path, out); !written) return std::unexpected(written.error().text());
  if (extensions.extensions.empty() && !fs::exists(extensions_file, ec)) return {};
  if (auto written = atomic_file::write(extensions_file, base::json::to_text(extensions)); !written) {
    return std::unexpected(written.error().text());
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
