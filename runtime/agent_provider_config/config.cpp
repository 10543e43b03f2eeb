/*
 * Turns the provider list into JSON and back through the field tables below, and keeps it in one
 * private file. A load goes from read_file to the JSON parser, and a missing file gives an empty
 * list. A save first reads and parses what is on disk, and goes ahead only if that is missing or
 * valid. The code keeps no configuration in memory between calls, so writers share only the file.
 * update_config therefore runs read, change and save under one lock, while a bare load and later
 * save has no such cover.
 */
#include "agent_provider_config/config.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cctype>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/file_lock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "settings_store/paths.hpp"

namespace agent_provider_config {

namespace json = base::json;
using json::Presence;

namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr std::string_view kUnsafeEndpoint =
    "provider endpoint must be an https address, or an http address on this device, without a user name";

// Nothing here pairs a text with its enumerator, so keep the entries in the order of the enum's
// declaration; the same goes for kKinds.
constexpr json::Variant kProtocols[] = {json::unit("openai-compatible"), json::unit("anthropic")};
constexpr json::Variant kKinds[] = {json::unit("hosted"), json::unit("local"), json::unit("private-network")};

constexpr json::Field kModel[] = {
    json::field<&ModelDescriptor::id>("id"),
    json::field<&ModelDescriptor::display_name>("display_name"),
    json::field<&ModelDescriptor::revision>("revision"),
    json::field<&ModelDescriptor::context_window>("context_window"),
    json::field<&ModelDescriptor::vision>("vision", Presence::defaulted),
    json::field<&ModelDescriptor::face_recognition>("face_recognition", Presence::defaulted),
    json::field<&ModelDescriptor::tool_use>("tool_use", Presence::defaulted),
};

// The quoted names are the keys in the stored file, so renaming one changes the format of files
// already written, while the C++ members can be renamed freely.
constexpr json::Field kProfile[] = {
    json::field<&ProviderProfile::id>("id"),
    json::field<&ProviderProfile::display_name>("display_name"),
    json::field<&ProviderProfile::endpoint>("endpoint"),
    json::field<&ProviderProfile::models>("models", Presence::defaulted),
    json::field<&ProviderProfile::selected_model>("selected_model"),
    json::field<&ProviderProfile::protocol>("protocol"),
    json::field<&ProviderProfile::enabled>("enabled"),
    json::field<&ProviderProfile::kind>("kind"),
};

constexpr json::Field kConfig[] = {
    json::field<&ProviderConfig::profiles>("profiles", Presence::defaulted),
    json::field<&ProviderConfig::default_provider>("default_provider"),
};

// A configuration holds a few dozen profiles at most; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 16 * json::kMaxPayloadBytes;

// Missing and failed are kept apart because a missing file counts as an empty configuration that
// may be created, while a failed read must block any write over the file.
enum class ReadStatus : std::uint8_t { ok, missing, failed };

struct FileRead {
  ReadStatus status = ReadStatus::ok;
  std::string bytes;
  std::string error;
};

FileRead read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once, since building the message could overwrite it.
    const int err = errno;
    if (err == ENOENT) return {ReadStatus::missing, {}, {}};
    return {ReadStatus::failed, {}, fmt::format("{}: {}", path.filename().string(), std::strerror(err))};
  }
  FileRead out;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before the close, which may set errno itself.
      const int err = errno;
      ::close(fd);
      return {ReadStatus::failed, {}, fmt::format("{}: {}", path.filename().string(), std::strerror(err))};
    }
    out.bytes.append(chunk, static_cast<std::size_t>(n));
    if (out.bytes.size() > kMaxFileBytes) break;  // the reader refuses it as too large
  }
  ::close(fd);
  return out;
}

}  // namespace

// The descriptor is a function-local static, so the returned reference stays valid for the whole
// run; the other json_desc overloads do the same.
const json::EnumDesc& json_desc(json::Tag<ProviderProtocol>) {
  static constexpr auto desc = json::enum_desc<ProviderProtocol>("ProviderProtocol", kProtocols);
  return desc;
}
const json::EnumDesc& json_desc(json::Tag<ProviderKind>) {
  static constexpr auto desc = json::enum_desc<ProviderKind>("ProviderKind", kKinds);
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<ModelDescriptor>) {
  static constexpr json::RecordDesc desc{"ModelDescriptor", kModel};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<ProviderProfile>) {
  static constexpr json::RecordDesc desc{"ProviderProfile", kProfile};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<ProviderConfig>) {
  static constexpr json::RecordDesc desc{"ProviderConfig", kConfig};
  return desc;
}

std::string_view protocol_text(ProviderProtocol protocol) {
  return protocol == ProviderProtocol::anthropic ? "Anthropic" : "OpenAI-compatible";
}

std::string_view kind_text(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::hosted: return "Hosted provider";
    case ProviderKind::local: return "This device (local)";
    case ProviderKind::private_network: return "Private network";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default label, so a
  // compiler can warn when a new kind is left out.
  return "Hosted provider";
}

ProviderProfile ProviderProfile::hosted(ProviderProtocol protocol, const std::vector<std::string>& taken) {
  ProviderProfile p;
  p.protocol = protocol;
  p.kind = ProviderKind::hosted;
  const bool anthropic = protocol == ProviderProtocol::anthropic;
  p.display_name = anthropic ? "Anthropic" : "OpenAI-compatible provider";
  p.endpoint = anthropic ? "https://api.anthropic.com" : "https://api.openai.com/v1";
  const std::string base = anthropic ? "anthropic" : "openai-compatible";
  p.id = base;
  // The first number tried is 2 and the search stops at the first free id: with "anthropic" and
  // "anthropic-2" taken, the result is "anthropic-3". Gaps are filled, so with only "anthropic"
  // and "anthropic-3" taken it is "anthropic-2".
  for (int n = 2; std::find(taken.begin(), taken.end(), p.id) != taken.end(); ++n) {
    p.id = base + "-" + std::to_string(n);
  }
  p.enabled = true;
  return p;
}

ProviderProfile ProviderProfile::local_vllm() {
  ProviderProfile p;
  // The id is fixed, unlike in hosted, so an upsert of this profile replaces an earlier one with
  // the same id, including its models and selected model.
  p.id = "local-vllm";
  p.display_name = "Local model";
  p.endpoint = "http://127.0.0.1:8000/v1";
  p.protocol = ProviderProtocol::openai_compatible;
  p.kind = ProviderKind::local;
  p.enabled = false;
  return p;
}

bool ProviderProfile::is_local_vllm_candidate() const {
  // Decided by kind and protocol alone; the id and endpoint play no part, so a profile with
  // another id than local_vllm gives can match too.
  return kind == ProviderKind::local && protocol == ProviderProtocol::openai_compatible;
}

std::string ProviderProfile::display_label() const {
  if (!base::text::is_blank_ascii(display_name)) return display_name;
  // Tested before the protocol, so a local profile with a blank name is "Local model" even when it
  // speaks the Anthropic protocol.
  if (kind == ProviderKind::local) return "Local model";
  return std::string(protocol == ProviderProtocol::anthropic ? "Anthropic" : "OpenAI-compatible provider");
}

std::optional<std::string> endpoint_refusal(std::string_view endpoint) {
  // A key goes only over TLS, or in plain HTTP to a model served on this device.
  if (base::url::credential_refusal(endpoint, base::url::PlainHttp::on_this_device)) {
    return std::string(kUnsafeEndpoint);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_file() { return settings_store::config_path(kConfigFile); }

ProviderConfig ProviderConfig::load() {
  const auto path = config_file();
  // Having no configuration folder gives an empty list without a log line; only a failed read is
  // logged, in load_from.
  if (!path) return {};
  return load_from(*path);
}

ProviderConfig ProviderConfig::load_from(const std::filesystem::path& path) {
  auto config = read_from(path);
  if (!config) {
    base::log::warn("provider configuration not read", {.op = "provider_config_load", .error = config.error()});
    return {};
  }
  return std::move(*config);
}

std::expected<ProviderConfig, std::string> ProviderConfig::read() {
  const auto path = config_file();
  if (!path) return ProviderConfig{};
  return read_from(*path);
}

std::expected<ProviderConfig, std::string> ProviderConfig::read_from(const std::filesystem::path& path) {
  const FileRead file = read_file(path);
  if (file.status == ReadStatus::missing) return ProviderConfig{};
  if (file.status == ReadStatus::failed) return std::unexpected(file.error);
  // The size limit is the same as in replaceable, so a file that loads here is also one that a
  // save agrees to replace.
  auto config = json::from_text<ProviderConfig>(file.bytes, kMaxFileBytes);
  if (!config) return std::unexpected(fmt::format("{}: {}", path.filename().string(), config.error().to_string()));
  return std::move(*config);
}

std::expected<void, std::string> ProviderConfig::save() const {
  const auto path = config_file();
  if (!path) return std::unexpected(std::string("no configuration folder is known"));
  return save_to(*path);
}

namespace {

// Whether the file may be replaced: it is missing or holds a configuration. One that cannot be
// read or does not parse is left as it is, for the person to mend: what it holds was never seen.
std::expected<void, std::string> replaceable(const std::filesystem::path& path, const FileRead& current) {
  if (current.status == ReadStatus::failed) return std::unexpected(current.error);
  // Only whether the text parses matters here; the parsed value is dropped and the caller's
  // configuration replaces it whole, without merging.
  if (current.status == ReadStatus::ok && !json::from_text<ProviderConfig>(current.bytes, kMaxFileBytes)) {
    return std::unexpected(fmt::format("{} does not parse; it was left as it is", path.filename().string()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ProviderConfig::save_to(const std::filesystem::path& path) const {
  // The check looks at the file as it is now, not as it was when this configuration was loaded. No
  // lock is taken here, so changes saved by others since that load are overwritten unless the
  // caller holds the lock, as update_config_at does.
  if (auto allowed = replaceable(path, read_file(path)); !allowed) return allowed;
  if (auto written = atomic_file::write_creating_parent_with_mode(path, json::to_text(*this), kPrivateMode);
      !written) {
    // An error does not prove that the old file is still there: the atomic write also reports a
    // failed directory sync, which comes after the rename has put the new content in place.
    return std::unexpected(written.error().text());
  }
  return {};
}

std::expected<bool, std::string> update_config(const ConfigChange& change) {
  const auto path = config_file();
  if (!path) return std::unexpected(std::string("no configuration folder is known"));
  return update_config_at(*path, change);
}

std::expected<bool, std::string> update_config_at(const std::filesystem::path& path, const ConfigChange& change) {
  std::error_code ec;
  // The folder must exist before the lock is taken, because the lock file lies in it; the folder
  // creation inside save_to would come too late.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(), ec.message()));
  std::filesystem::path lock_path = path;
  // Appends to the name itself, giving "agent-providers.json.lock". The lock needs a file of its
  // own because a save renames a new file over the configuration, and a lock on the old one would
  // not stop a writer that opens the new one.
  lock_path += ".lock";
  // Another program (or a stopped one) may hold the file: the change gives up after the shared
  // limit rather than waiting for it, and leaves the file as it was.
  auto held = base::lock_exclusive(lock_path, path.filename().string());
  if (!held) return std::unexpected(std::move(held.error().text));

  // Read only once the lock is held, so the change starts from the last writer's result. The lock
  // object stays in scope until the function returns and so covers the save as well.
  auto read = ProviderConfig::read_from(path);
  if (!read) return std::unexpected(fmt::format("the stored providers could not be read: {}; the file was left as it is", read.error()));
  ProviderConfig config = std::move(*read);
  // Runs with the lock held, so a slow change keeps other writers waiting. On false, edits already
  // made to this copy are dropped with it.
  if (!change(config)) return false;
  if (auto saved = config.save_to(path); !saved) return std::unexpected(saved.error());
  return true;
}

// Returns the first match, as a pointer into the vector: a later upsert or remove can leave it
// dangling, so do not keep it across them.
ProviderProfile* ProviderConfig::find(std::string_view id) {
  for (ProviderProfile& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const ProviderProfile* ProviderConfig::find(std::string_view id) const {
  for (const ProviderProfile& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

void ProviderConfig::upsert(ProviderProfile profile) {
  // A replaced profile keeps its place in the person's order; only a new id goes to the end.
  if (ProviderProfile* existing = find(profile.id)) {
    *existing = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
}

void ProviderConfig::remove(std::string_view id) {
  // The id must not be a view into one of the profiles, because erasing moves and destroys their
  // strings while id is still needed for the comparison below.
  std::erase_if(profiles, [id](const ProviderProfile& p) { return p.id == id; });
  if (default_provider == id) default_provider.reset();
}

// Lists problems in profile order, with the default's last, and checks disabled profiles too. One
// profile can give two entries, one for its name and one for its endpoint. Saving does not call
// this, so a caller that wants to hold back a faulty configuration must ask first.
std::vector<ValidationError> ProviderConfig::validation_errors() const {
  std::vector<ValidationError> errors;
  for (const ProviderProfile& p : profiles) {
    const std::string label = p.display_label();
    if (base::text::is_blank_ascii(p.display_name)) errors.push_back({p.id, fmt::format("provider {} needs a name", p.id)});
    if (base::text::is_blank_ascii(p.endpoint)) {
      errors.push_back({p.id, fmt::format("{} needs an endpoint", label)});
    } else if (auto refusal = endpoint_refusal(p.endpoint)) {
      errors.push_back({p.id, fmt::format("{}: {}", label, *refusal)});
    }
  }
  // Having no default is valid, and a default that names a disabled profile passes as well; only
  // an id found in no profile is reported.
  if (default_provider && find(*default_provider) == nullptr) {
    errors.push_back({"", fmt::format("the default provider {} is not configured", *default_provider)});
  }
  return errors;
}

}  // namespace agent_provider_config
