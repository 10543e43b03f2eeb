/*
 * Checks and applies changes to the stored model providers. apply_provider_operation validates the
 * request, loads the configuration, edits that copy and saves it; a refusal returns before the
 * save. endpoint_refusal decides which addresses a provider may have, by taking the address apart
 * into scheme, host and port, with the loopback helpers judging the host for plain http. Profiles
 * are told apart by id, and the default provider refers to one of those ids.
 */
#include "settings_app/provider_config.hpp"

#include <algorithm>
#include <cctype>

#include "settings_app/query_text.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;

namespace {

constexpr std::string_view kNoProvider = "provider is no longer available";
constexpr std::string_view kUnsupportedProtocol = "unsupported provider protocol";
constexpr std::string_view kCannotBeDefault = "provider cannot currently be selected as default";
constexpr std::string_view kDetailsRequired = "provider name and endpoint are required";
constexpr std::string_view kKeyNotRemoved = "provider vault key was not removed: ";
constexpr std::string_view kNotSaved = "provider settings were not saved: ";
constexpr std::string_view kUnsafeEndpoint =
    "provider endpoint must be an https address, or an http address on this device, without a user name";

// Loading succeeds with an empty configuration, so a request that names a provider is answered
// with "no longer available", while an Add gets as far as the save and is refused there.
class NoProviderStore final : public ProviderStore {
 public:
  std::expected<ProviderConfig, std::string> load() override { return ProviderConfig{}; }
  std::expected<void, std::string> save(const ProviderConfig&) override {
    return std::unexpected(std::string("provider settings are not available"));
  }
  std::expected<void, std::string> remove_api_key(std::string_view) override { return {}; }
};

// Only the text is lowered, so the prefix must be given in lower case. The cast is needed because
// std::tolower is undefined for negative char values.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  bool first_is_127 = false;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return false;
    }
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0) first_is_127 = part == "127";
    ++parts;
    start = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4 && first_is_127;
}

bool is_loopback_host(std::string_view host) {
  std::string lower = ascii_lower(host);
  // A fully qualified name may end in a dot, so "localhost." counts as "localhost".
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower == "localhost" || lower == "[::1]" || is_loopback_v4(lower);
}

w::ValidationAnswer verdict(std::string message) { return w::Verdict{std::move(message)}; }

}  // namespace

ProviderProfile ProviderProfile::hosted(std::string_view protocol, const std::vector<std::string>& taken) {
  ProviderProfile p;
  p.protocol = std::string(protocol);
  const bool anthropic = protocol == kProtocolAnthropic;
  p.label = anthropic ? "Anthropic" : "OpenAI-compatible provider";
  p.endpoint = anthropic ? "https://api.anthropic.com" : "https://api.openai.com/v1";
  const std::string base = anthropic ? "anthropic" : "openai-compatible";
  p.id = base;
  // Numbering starts at 2: with "anthropic" and "anthropic-2" taken, the new id is "anthropic-3".
  for (int n = 2; std::find(taken.begin(), taken.end(), p.id) != taken.end(); ++n) {
    p.id = base + "-" + std::to_string(n);
  }
  p.enabled = true;
  return p;
}

// The pointer refers into the profiles vector, so it must not be used after an upsert or a remove.
ProviderProfile* ProviderConfig::find(std::string_view id) {
  for (ProviderProfile& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

void ProviderConfig::upsert(ProviderProfile profile) {
  if (ProviderProfile* existing = find(profile.id)) {
    *existing = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
}

void ProviderConfig::remove(std::string_view id) {
  std::erase_if(profiles, [id](const ProviderProfile& p) { return p.id == id; });
  // Keeps the default from naming a profile that is gone.
  if (default_provider == id) default_provider.reset();
}

std::shared_ptr<ProviderStore> default_provider_store() { return std::make_shared<NoProviderStore>(); }

std::expected<std::string, std::string> parse_provider_protocol(std::string_view protocol) {
  if (protocol == kProtocolAnthropic || protocol == kProtocolOpenAiCompatible) return std::string(protocol);
  return std::unexpected(std::string(kUnsupportedProtocol));
}

std::optional<std::string> endpoint_refusal(std::string_view endpoint) {
  const auto refuse = [] { return std::optional<std::string>(std::string(kUnsafeEndpoint)); };
  for (const char c : endpoint) {
    // The cast matters where char is signed: bytes above 0x7F would otherwise be negative and
    // count as control characters. Backslashes are refused because some URL parsers read them as
    // slashes and would find a different host.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return refuse();
  }
  bool https = false;
  std::string_view rest;
  if (starts_with_no_case(endpoint, "https://")) {
    https = true;
    rest = endpoint.substr(8);
  } else if (starts_with_no_case(endpoint, "http://")) {
    rest = endpoint.substr(7);
  } else {
    return refuse();
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return refuse();
  // Split off the port: after the closing bracket of an IPv6 literal, else after the last colon.
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse();
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse();
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon. Any further colon lands in the port and fails the digit
    // check below, so an IPv6 address must be in brackets.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return refuse();
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5) {
    return refuse();
  }
  // Over https any host will do; plain http is accepted only for this device.
  if (!https && !is_loopback_host(host)) return refuse();
  return std::nullopt;
}

w::ValidationAnswer apply_provider_operation(ProviderStore& store, const records::AgentProviderOperation& op) {
  // Checks that need no stored state come first, so a malformed request never touches the store.
  if (const auto* details = std::get_if<records::AgentProviderOperation::SetDetails>(&op.value)) {
    // Trimming serves only the test for blank text; the label is stored as it was given.
    if (trim_white_space(details->label).empty() || trim_white_space(details->endpoint).empty()) {
      return verdict(std::string(kDetailsRequired));
    }
    if (auto refusal = endpoint_refusal(details->endpoint)) return verdict(std::move(*refusal));
  }
  auto loaded = store.load();
  if (!loaded) return verdict(std::string(kNotSaved) + loaded.error());
  ProviderConfig config = std::move(*loaded);

  // Edits the local config and returns a refusal, or nothing when the edit went through. Profile
  // changes reach the store only with the save below.
  std::optional<std::string> refusal = std::visit(
      [&](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, records::AgentProviderOperation::Add>) {
          auto protocol = parse_provider_protocol(v.protocol);
          if (!protocol) return protocol.error();
          std::vector<std::string> taken;
          for (const auto& p : config.profiles) taken.push_back(p.id);
          config.upsert(ProviderProfile::hosted(*protocol, taken));
        } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetProtocol>) {
          ProviderProfile* p = config.find(v.id);
          if (p == nullptr) return std::string(kNoProvider);
          auto protocol = parse_provider_protocol(v.protocol);
          if (!protocol) return protocol.error();
          p->protocol = *protocol;
        } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetEnabled>) {
          ProviderProfile* p = config.find(v.id);
          if (p == nullptr) return std::string(kNoProvider);
          p->enabled = v.enabled;
        } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::Remove>) {
          if (config.find(v.id) == nullptr) return std::string(kNoProvider);
          // The key goes first: if it cannot be removed, the request is refused and the profile
          // stays.
          if (auto removed = store.remove_api_key(v.id); !removed) return std::string(kKeyNotRemoved) + removed.error();
          config.remove(v.id);
        } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetDefault>) {
          // A default must exist, be enabled and have a selected model.
          const auto it = std::find_if(config.profiles.begin(), config.profiles.end(), [&](const ProviderProfile& p) {
            return p.id == v.id && p.enabled && p.selected_model.has_value();
          });
          if (it == config.profiles.end()) return std::string(kCannotBeDefault);
          config.default_provider = it->id;
        } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetDetails>) {
          ProviderProfile* p = config.find(v.id);
          if (p == nullptr) return std::string(kNoProvider);
          p->label = v.label;
          p->endpoint = v.endpoint;
          if (v.model && !trim_white_space(*v.model).empty()) {
            // A model already known is selected without being listed twice. A missing or blank
            // model leaves the earlier selection alone.
            if (std::find(p->models.begin(), p->models.end(), *v.model) == p->models.end()) {
              p->models.push_back(*v.model);
            }
            p->selected_model = *v.model;
          }
        }
        return std::nullopt;
      },
      op.value);
  if (refusal) return verdict(std::move(*refusal));
  if (auto saved = store.save(config); !saved) return verdict(std::string(kNotSaved) + saved.error());
  return w::Accepted{};
}

}  // namespace settings_app
