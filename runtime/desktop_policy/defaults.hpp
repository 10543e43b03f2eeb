#pragma once
// The desktop's default applications: which installed application opens a kind of file or
// link. The person's own choices are kept the way the desktop keeps them, in "mimeapps.list"
// under the user's configuration folder, each kind once in "[Default Applications]".
#include <compare>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace desktop_policy::defaults {

// The longest identifying text of a kind. Settings publishes every choice under "default_apps."
// followed by this text, and keys it accepts are at most 256 bytes: a longer kind could never be
// published, so no constructor makes one.
inline constexpr std::size_t kMaxKindTextBytes = 256 - 13;

// Where the shared MIME database keeps one XML file per media type.
inline constexpr std::string_view kMimeDatabaseRoot = "/usr/share/mime";

// One kind of resource: a media type ("mime:text/plain"), a link scheme ("scheme:https") or a
// file extension ("extension:pdf"). The constructors refuse text that is not one.
class ResourceKind {
 public:
  enum class Form : std::uint8_t { extension, mime, scheme };

  [[nodiscard]] static std::optional<ResourceKind> extension(std::string_view ext);
  [[nodiscard]] static std::optional<ResourceKind> scheme(std::string_view scheme);
  [[nodiscard]] static std::optional<ResourceKind> mime(std::string_view type);
  // The kind a "mimeapps.list" key names: a media type, or "x-scheme-handler/<scheme>".
  [[nodiscard]] static std::optional<ResourceKind> from_mimeapps_key(std::string_view key);
  // The kind a `text()` names.
  [[nodiscard]] static std::optional<ResourceKind> parse(std::string_view text);

  [[nodiscard]] Form form() const { return m_form; }
  [[nodiscard]] const std::string& value() const { return m_value; }
  // "mime:text/plain", "scheme:https", "extension:pdf".
  [[nodiscard]] std::string text() const;
  // What people read: "Web links (https)", "PDF document", ".odt files". A media type reads
  // the English comment of the shared MIME database under `mime_root` first.
  [[nodiscard]] std::string display_label() const;
  [[nodiscard]] std::string display_label(const std::filesystem::path& mime_root) const;
  // The key the kind has in "mimeapps.list"; none for extensions, which the file cannot name.
  [[nodiscard]] std::optional<std::string> mimeapps_key() const;

  // The order of `text()`, without building it: the three forms' names differ in their first
  // letter and sort as the enum does, so the form decides first and the value after. Sets and
  // maps of kinds compare often; a built text per compare was most of a pass over many kinds.
  friend std::strong_ordering operator<=>(const ResourceKind& a, const ResourceKind& b) {
    if (a.m_form != b.m_form) return a.m_form <=> b.m_form;
    return a.m_value.compare(b.m_value) <=> 0;
  }
  friend bool operator==(const ResourceKind& a, const ResourceKind& b) {
    return a.m_form == b.m_form && a.m_value == b.m_value;
  }

 private:
  ResourceKind(Form form, std::string value) : m_form(form), m_value(std::move(value)) {}
  Form m_form;
  std::string m_value;
};

struct AppCandidate {
  std::string id;
  std::string name;
  std::set<ResourceKind> kinds;

  [[nodiscard]] static bool handles(const AppCandidate& candidate, const ResourceKind& kind) {
    return candidate.kinds.contains(kind);
  }
  [[nodiscard]] bool handles(const ResourceKind& kind) const { return handles(*this, kind); }
};

// Media types and schemes are kept in "mimeapps.list", as the desktop reads them. That file has
// no way to name a file extension, so extension choices are kept in a JSON file of ours beside
// it (`extensions_path`), with the same read and atomic-replace rules.
//
// The store holds one application per kind, the one in force: the first a kind's line lists.
// The file is shared with other programs, so a save writes only the kinds chosen with `set`, on
// the files as they are at that moment.
class PersonalDefaults {
 public:
  // The store's own place: $XDG_CONFIG_HOME (or ~/.config) + "/mimeapps.list".
  [[nodiscard]] static std::optional<std::filesystem::path> default_path();
  // The extension file that belongs to a "mimeapps.list".
  [[nodiscard]] static std::filesystem::path extensions_path(const std::filesystem::path& mimeapps);

  // The choices of the store's own place; empty when it is missing or cannot be read.
  [[nodiscard]] static PersonalDefaults load();
  // The choices of a file and its extension file: empty for missing files; an error text when
  // one cannot be read. An extension file that is no JSON of ours reads as empty and is left
  // as it is.
  [[nodiscard]] static std::expected<PersonalDefaults, std::string> load_at(const std::filesystem::path& path);

  [[nodiscard]] std::optional<std::string> get(const ResourceKind& kind) const;
  // Records the choice; refused when no candidate with that id handles the kind.
  std::expected<void, std::string> set(const ResourceKind& kind, std::string_view app_id,
                                       std::span<const AppCandidate> candidates);
  [[nodiscard]] const std::map<ResourceKind, std::string>& choices() const { return m_choices; }

  // Writes the kinds chosen with `set`, each on its own: the kind's line in "[Default
  // Applications]" lists the chosen application first, then the ones it listed before; an
  // extension changes only its own entry. Every other line, group, comment and entry stays as it
  // is, where it is. The files are read under their lock ("mimeapps.list.lock", given up after a
  // limit with "mimeapps.list is in use by another program"), so call it off the interface
  // thread. A file that cannot be read (other than missing) fails the save rather than being
  // overwritten; an extension file that is no JSON of ours is kept aside once, as it is replaced.
  std::expected<void, std::string> save() const;
  std::expected<void, std::string> save_at(const std::filesystem::path& path) const;

 private:
  std::map<ResourceKind, std::string> m_choices;
  std::set<ResourceKind> m_chosen;  // the kinds `set` since the load: what a save writes
};

class DefaultAppResolver {
 public:
  explicit DefaultAppResolver(std::span<const AppCandidate> candidates) : m_candidates(candidates) {}

  // The effective application for the kind: the personal choice while a candidate with that id
  // still handles it, else the first candidate (in the given order) that handles it. The
  // `hint` and `context` (a workspace) are accepted for the desktop's wider policy; the
  // personal layer has nothing to read from them.
  [[nodiscard]] std::optional<std::string> resolve(const ResourceKind& kind, std::string_view hint,
                                                   const PersonalDefaults& personal,
                                                   std::optional<std::string_view> context) const;

 private:
  std::span<const AppCandidate> m_candidates;
};

}  // namespace desktop_policy::defaults
