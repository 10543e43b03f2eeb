/*
 * Does the work behind the provider forms: keeps what is typed per profile id, saves details and
 * API keys, and keeps the local model's profile matched to the installed models. Changes to the
 * configuration go through update_config with a function that returns true to have it written and
 * false to leave the file alone. The key functions take the store's calls as parameters, which
 * vault_key_store supplies for the real vault. The two buffer maps share one mutex, held only
 * while a map is searched or changed.
 */
#include "panes/agent_models/providers.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "pane_support/file_writers.hpp"
#include "zorv_model_gateway/gateway.hpp"

namespace panes::agent_models {

namespace {

using agent_provider_config::ModelDescriptor;

// Only plain HTTP straight to the loopback address counts: the local model server is reached
// without TLS, so anything else would send requests off the device in the clear.
bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://[::1]:");
}

struct ReadyEndpoint {
  std::string url;
  std::string model_id;
};

// The first match in list order wins, so with two models running the order of `models` decides
// which one the profile follows.
std::optional<ReadyEndpoint> ready_endpoint(const std::vector<records::InstalledLocalModel>& models) {
  for (const auto& m : models) {
    const auto* ready = std::get_if<records::LocalModelPhase::Ready>(&m.phase.value);
    if (ready == nullptr || !ready->running || !ready->endpoint) continue;
    // The server must report the same model id as the package it is listed under; otherwise the
    // profile would select a model that its endpoint does not claim to serve.
    if (ready->endpoint->model_id != m.package.id || !is_loopback_http(ready->endpoint->url)) continue;
    return ReadyEndpoint{ready->endpoint->url, ready->endpoint->model_id};
  }
  return std::nullopt;
}

// Brings the local model's profile in line with the manager's models; false when it already was.
bool follow_models(ProviderConfig& config, const std::vector<records::InstalledLocalModel>& models) {
  const auto existing = std::find_if(config.profiles.begin(), config.profiles.end(),
                                     [](const ProviderProfile& p) { return p.is_local_vllm_candidate(); });
  const auto endpoint = ready_endpoint(models);
  // With nothing running and no profile yet, none is created; an existing profile goes on, to be
  // disabled below.
  if (!endpoint && existing == config.profiles.end()) return false;

  // Works on a copy, so that the result can be compared with the stored profile before anything is
  // changed.
  ProviderProfile profile = existing != config.profiles.end() ? *existing : ProviderProfile::local_vllm();
  profile.models.clear();
  for (const auto& m : models) {
    // Ready models are listed whether they run or not. With A ready but stopped and B running, the
    // list is A, B and the selection is B.
    if (!std::holds_alternative<records::LocalModelPhase::Ready>(m.phase.value)) continue;
    profile.models.push_back(ModelDescriptor{.id = m.package.id,
                                             .display_name = m.package.name,
                                             .revision = m.package.revision,
                                             .vision = m.package.vision,
                                             .face_recognition = m.package.face_recognition,
                                             .tool_use = true});
  }
  if (endpoint) {
    profile.selected_model = endpoint->model_id;
    profile.endpoint = endpoint->url;
  } else {
    // With nothing running, the endpoint keeps its last address and the selection stays while its
    // model is listed. If B was selected and stops, B stays selected; if B is gone from the list,
    // the first ready model is taken, or none when the list is empty.
    const bool still_listed =
        profile.selected_model && std::any_of(profile.models.begin(), profile.models.end(),
                                              [&](const ModelDescriptor& d) { return d.id == *profile.selected_model; });
    if (!still_listed) {
      profile.selected_model.reset();
      if (!profile.models.empty()) profile.selected_model = profile.models.front().id;
    }
  }
  profile.enabled = endpoint.has_value();
  // An unchanged profile returns false, so repeated syncs with the same models do not rewrite the
  // file.
  if (existing != config.profiles.end() && *existing == profile) return false;
  config.upsert(std::move(profile));
  return true;
}

}  // namespace

std::expected<ProviderProtocol, std::string> parse_provider_protocol(std::string_view protocol) {
  if (protocol == kProtocolAnthropic) return ProviderProtocol::anthropic;
  if (protocol == kProtocolOpenAiCompatible) return ProviderProtocol::openai_compatible;
  return std::unexpected(std::string(kUnsupportedProtocol));
}

std::string_view protocol_name(ProviderProtocol protocol) {
  // Any value other than anthropic gets the OpenAI-compatible name, so a further protocol needs a
  // case here as well as in parse_provider_protocol.
  return protocol == ProviderProtocol::anthropic ? kProtocolAnthropic : kProtocolOpenAiCompatible;
}

void select_typed_model(ProviderProfile& profile, const std::string& model) {
  if (base::text::is_blank_ascii(model)) return;
  const bool listed = std::any_of(profile.models.begin(), profile.models.end(),
                                  [&](const ModelDescriptor& d) { return d.id == model; });
  if (!listed) profile.models.push_back(ModelDescriptor{.id = model, .display_name = model, .tool_use = true});
  profile.selected_model = model;
}

std::shared_ptr<FormBuffer> ProviderBuffers::form_for(const ProviderProfile& profile) {
  std::lock_guard lock(m_mutex);
  auto it = m_forms.find(profile.id);
  // An existing form is returned as it is, even if the profile has changed since;
  // forget_forms_except must drop it before the stored values show again. The pointer is shared,
  // so a save job can still read a form that was dropped meanwhile.
  if (it == m_forms.end()) {
    it = m_forms
             .emplace(profile.id, std::make_shared<FormBuffer>(ProviderForm{
                                      profile.display_name, profile.endpoint, profile.selected_model.value_or("")}))
             .first;
  }
  return it->second;
}

base::SecretBuffer ProviderBuffers::key_for(std::string_view profile_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_keys.find(profile_id);
  if (it == m_keys.end()) it = m_keys.emplace(std::string(profile_id), base::SecretBuffer()).first;
  return it->second;
}

void ProviderBuffers::wipe_keys() {
  std::lock_guard lock(m_mutex);
  // The entries stay in the map and only their contents are zeroed, so a later key_for finds the
  // same entry.
  for (auto& [id, key] : m_keys) key.zero();
}

void ProviderBuffers::forget_forms_except(const std::set<std::string, std::less<>>& kept) {
  std::lock_guard lock(m_mutex);
  // Only forms are dropped; typed keys stay until wipe_keys.
  std::erase_if(m_forms, [&](const auto& form) { return !kept.contains(form.first); });
}

std::function<DetailsSaved()> save_provider_job(std::string profile_id, std::shared_ptr<FormBuffer> form) {
  // The form is read when the job runs, not when it is made, so edits typed in between are saved
  // too. The job owns its id and shares the form, and so does not depend on the ProviderBuffers
  // that made it.
  return [profile_id = std::move(profile_id), form = std::move(form)] {
    const ProviderForm typed = form->read();
    // Starts as the success message; the change below replaces it when it refuses.
    std::string said = std::string(kDetailsSaved);
    auto updated = agent_provider_config::update_config([&](ProviderConfig& config) {
      ProviderProfile* profile = config.find(profile_id);
      if (profile == nullptr) {
        said = std::string(kProviderGone);
        return false;
      }
      // A blank endpoint is kept as typed (the configuration then lists it as a problem); one that
      // would carry the API key off the device in the clear is not saved at all.
      if (!base::text::is_blank_ascii(typed.endpoint)) {
        if (auto refusal = agent_provider_config::endpoint_refusal(typed.endpoint)) {
          said = std::string(kDetailsNotSaved) + *refusal;
          return false;
        }
      }
      profile->display_name = typed.name;
      profile->endpoint = typed.endpoint;
      select_typed_model(*profile, typed.model);
      return true;
    });
    if (!updated) return DetailsSaved{DetailsEnd::not_written, std::string(kDetailsNotSaved) + updated.error()};
    // False from the change means refused, with the reason already in `said`; a failure of the
    // update itself was handled above.
    return DetailsSaved{*updated ? DetailsEnd::saved : DetailsEnd::refused, std::move(said)};
  };
}

KeyStoreCalls vault_key_store() {
  return {
      .stored = [](std::string_view id) -> std::expected<bool, std::string> {
        return zorv_model_gateway::KeyStore::open_default().secret_configured(id);
      },
      .save = [](std::string_view id, base::SecretBuffer key) { return zorv_model_gateway::set_api_key(id, key); },
      .remove = [](std::string_view id) { return zorv_model_gateway::remove_api_key(id); },
  };
}

StoredKeys ask_stored_keys(const KeyQuery& query) {
  // Declared outside the try so that answers already gathered survive an exception. Profiles not
  // reached have no entry, which the view shows as no key.
  StoredKeys stored;
  try {
    for (const ProviderProfile& p : ProviderConfig::load().profiles) {
      const auto answer = query(p.id);
      stored[p.id] = answer && *answer;
    }
  } catch (...) {
    // What was asked before the failure stands; the rest shows as no key.
  }
  return stored;
}

std::string save_api_key(std::string_view profile_id, base::SecretBuffer key, const KeySave& save) {
  const ProviderConfig config = ProviderConfig::load();
  // An unknown profile or a blank endpoint skips the check and the key is still stored, so a key
  // can be saved before the endpoint is filled in.
  if (const ProviderProfile* profile = config.find(profile_id); profile != nullptr && !base::text::is_blank_ascii(profile->endpoint)) {
    // A key is never stored for an endpoint it would reach in the clear.
    if (auto refusal = agent_provider_config::endpoint_refusal(profile->endpoint)) {
      key.zero();
      return std::string(kKeyNotSaved) + *refusal;
    }
  }
  auto saved = save(profile_id, key);
  // Zeroed only after the call returns, because `save` has to read the key first.
  key.zero();
  return saved ? std::string(kKeySaved) : std::string(kKeyNotSaved) + saved.error();
}

std::string remove_api_key(std::string_view profile_id, const KeyRemove& remove) {
  // The configuration is not consulted, so a key can be removed even when its profile is no longer
  // listed.
  auto removed = remove(profile_id);
  return removed ? std::string(kKeyRemoved) : std::string(kKeyNotRemoved) + removed.error();
}

bool sync_local_provider(const std::vector<records::InstalledLocalModel>& models) {
  // In turn with the program's other changes of the provider file (its caller is a worker).
  const auto updated = settings_app::file_writers::through(settings_app::file_writers::SharedFile::agent_providers, [&] {
    return agent_provider_config::update_config([&](ProviderConfig& config) { return follow_models(config, models); });
  });
  // A failed update and an unchanged profile both give false; the caller cannot tell them apart.
  return updated && *updated;
}

}  // namespace panes::agent_models
