/*
 * Turns one provider request into an edit of the stored configuration and answers with acceptance
 * or a message saying why not. A details request is first checked on its own; the edit itself then
 * runs inside a function handed to the store's update, so it works on the configuration that
 * update passes in. That function reports twice: its bool tells the store whether to write, and a
 * captured refusal text carries the reason back to the caller.
 */
#include "panes/agent_models/provider_config.hpp"

#include <algorithm>

#include "zorv_model_gateway/gateway.hpp"

#include "base/text.hpp"
#include "pane_support/query_text.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;

namespace {

constexpr std::string_view kNoProvider = "provider is no longer available";
constexpr std::string_view kCannotBeDefault = "provider cannot currently be selected as default";
constexpr std::string_view kDetailsRequired = "provider name and endpoint are required";
constexpr std::string_view kKeyNotRemoved = "provider vault key was not removed: ";
constexpr std::string_view kNotSaved = "provider settings were not saved: ";

class FileProviderStore final : public ProviderStore {
 public:
  std::expected<bool, std::string> update(const agent_provider_config::ConfigChange& change) override {
    return agent_provider_config::update_config(change);
  }
  std::expected<void, std::string> remove_api_key(std::string_view provider_id) override {
    return zorv_model_gateway::remove_api_key(provider_id);
  }
};

w::ValidationAnswer verdict(std::string message) { return w::Verdict{std::move(message)}; }

}  // namespace

std::shared_ptr<ProviderStore> default_provider_store() { return std::make_shared<FileProviderStore>(); }

w::ValidationAnswer apply_provider_operation(ProviderStore& store, const records::AgentProviderOperation& op) {
  // Checks that need no stored state come first, so a malformed request never touches the store.
  if (const auto* details = std::get_if<records::AgentProviderOperation::SetDetails>(&op.value)) {
    // Blank fields are refused here before the endpoint check, so the message names what is
    // missing. The pane's own save job differs: it keeps a blank endpoint as typed.
    if (base::text::is_blank(details->label) || base::text::is_blank(details->endpoint)) {
      return verdict(std::string(kDetailsRequired));
    }
    if (auto refusal = endpoint_refusal(details->endpoint)) return verdict(std::move(*refusal));
  }
  // Filled while store.update runs the change, since the change itself can return only a bool.
  // Each branch below returns its refusal before it edits the configuration, so a refused request
  // leaves nothing half changed.
  std::optional<std::string> refusal;
  const auto change = [&](ProviderConfig& config) {
    refusal = std::visit(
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
            // The key goes before the profile: if the vault fails, the profile stays listed and
            // the removal can be asked for again, instead of leaving a key with no profile.
            if (auto removed = store.remove_api_key(v.id); !removed) return std::string(kKeyNotRemoved) + removed.error();
            config.remove(v.id);
          } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetDefault>) {
            // An enabled profile with no selected model gets the same refusal as a disabled one or
            // an unknown id.
            const auto it = std::find_if(config.profiles.begin(), config.profiles.end(), [&](const ProviderProfile& p) {
              return p.id == v.id && p.enabled && p.selected_model.has_value();
            });
            if (it == config.profiles.end()) return std::string(kCannotBeDefault);
            config.default_provider = it->id;
          } else if constexpr (std::is_same_v<T, records::AgentProviderOperation::SetDetails>) {
            ProviderProfile* p = config.find(v.id);
            if (p == nullptr) return std::string(kNoProvider);
            p->display_name = v.label;
            p->endpoint = v.endpoint;
            // A request without a model, or with a blank one, leaves the current selection alone.
            if (v.model) panes::agent_models::select_typed_model(*p, *v.model);
          }
          return std::nullopt;
        },
        op.value);
    return !refusal;
  };
  // Two checks are needed: a refusal only makes the change return false, which is no error of the
  // store, so a successful update may still have refused. A store error is reported first.
  if (auto updated = store.update(change); !updated) return verdict(std::string(kNotSaved) + updated.error());
  if (refusal) return verdict(std::move(*refusal));
  return w::Accepted{};
}

}  // namespace settings_app
