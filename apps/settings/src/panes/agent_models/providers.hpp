#pragma once
// The model providers as the Agent Models pane edits them: the per-provider form and key buffers,
// the three jobs behind the form's own buttons (save details, save key, remove key), the parsing
// of protocol names in provider requests, and the profile of the model served on this device,
// kept in step with the local model manager.
#include <expected>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent_provider_config/config.hpp"
#include "base/secret_buffer.hpp"
#include "records/local_model_records.hpp"
#include "zorv_ui/local_state/local_state.hpp"

namespace panes::agent_models {

using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;

inline constexpr std::string_view kProtocolAnthropic = "anthropic";
inline constexpr std::string_view kProtocolOpenAiCompatible = "openai-compatible";
inline constexpr std::string_view kUnsupportedProtocol = "unsupported provider protocol";

inline constexpr std::string_view kDetailsSaved = "Provider details saved.";
inline constexpr std::string_view kDetailsNotSaved = "Provider details were not saved: ";
inline constexpr std::string_view kProviderGone = "Provider is no longer available.";
inline constexpr std::string_view kKeySaved = "API key saved in the Zorv vault.";
inline constexpr std::string_view kKeyNotSaved = "API key was not saved: ";
inline constexpr std::string_view kKeyRemoved = "API key removed from the Zorv vault.";
inline constexpr std::string_view kKeyNotRemoved = "API key was not removed: ";

// "anthropic" or "openai-compatible"; "unsupported provider protocol" for anything else.
[[nodiscard]] std::expected<ProviderProtocol, std::string> parse_provider_protocol(std::string_view protocol);
// The request name of a protocol, the inverse of parse_provider_protocol.
[[nodiscard]] std::string_view protocol_name(ProviderProtocol protocol);

// The model a person typed becomes the selected one, added to the known models when no model of
// exactly that id is listed; a blank text changes nothing.
void select_typed_model(ProviderProfile& profile, const std::string& model);

// What the provider form shows and the person edits, kept until saved or not.
struct ProviderForm {
  std::string name;
  std::string endpoint;
  std::string model;
};

// One provider's form text: a text cell per field, which the field's input edits and the save
// job reads (each read and write of a cell is atomic).
using TextCell = zorv_ui::local_state::LocalStateHandle<std::string>;
class FormBuffer {
 public:
  explicit FormBuffer(ProviderForm form)
      : name(TextCell::create(std::move(form.name))),
        endpoint(TextCell::create(std::move(form.endpoint))),
        model(TextCell::create(std::move(form.model))) {}
  [[nodiscard]] ProviderForm read() const { return {name.get(), endpoint.get(), model.get()}; }
  void write(ProviderForm form) {
    (void)name.set(std::move(form.name));
    (void)endpoint.set(std::move(form.endpoint));
    (void)model.set(std::move(form.model));
  }

  TextCell name;
  TextCell endpoint;
  TextCell model;
};

// The form and key buffers of every provider shown, by profile id, for the pane's lifetime: a
// profile removed and added again under the same id finds its old buffers.
class ProviderBuffers {
 public:
  ProviderBuffers() = default;
  ProviderBuffers(const ProviderBuffers&) = delete;
  ProviderBuffers& operator=(const ProviderBuffers&) = delete;
  ~ProviderBuffers() { wipe_keys(); }

  // Made from the profile's name, endpoint and selected model the first time it is shown.
  [[nodiscard]] std::shared_ptr<FormBuffer> form_for(const ProviderProfile& profile);
  // Made empty the first time.
  [[nodiscard]] base::SecretBuffer key_for(std::string_view profile_id);
  // Zeroes every typed key.
  void wipe_keys();
  // Drops the forms of every provider but those of `kept`: they are made again from the file.
  void forget_forms_except(const std::set<std::string, std::less<>>& kept);

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<FormBuffer>, std::less<>> m_forms;
  std::map<std::string, base::SecretBuffer, std::less<>> m_keys;
};

// How a save of the provider form ended: saved; refused (what was typed, or a provider removed
// meanwhile); or not written, because the file could not be taken (another program holds it) or
// written, and it still holds what it held.
enum class DetailsEnd : std::uint8_t { saved, refused, not_written };
struct DetailsSaved {
  DetailsEnd end = DetailsEnd::not_written;
  std::string message;  // what the provider's block says of it
};

// The job of the form's "Save details" button: loads the configuration anew and changes what the
// form says. The file's lock may be held by another program for up to its limit, so it runs on a
// worker.
[[nodiscard]] std::function<DetailsSaved()> save_provider_job(std::string profile_id, std::shared_ptr<FormBuffer> form);

// A press of "Save details" as the view leaves it for the pane, with the form it saves.
struct DetailsPress {
  std::string profile_id;
  std::shared_ptr<FormBuffer> form;
};
using DetailsPressCell = zorv_ui::local_state::LocalStateHandle<std::optional<DetailsPress>>;

// The provider whose removal question is shown: its "Remove provider" sets it, the question's
// Cancel withdraws it. Removing a provider deletes what the person typed for it, so it asks first.
using RemovalQuestionCell = zorv_ui::local_state::LocalStateHandle<std::optional<std::string>>;

// ---- the API keys ----

// The key store's calls. Each may take as long as the Secret Service's time limit, so the pane
// makes them on its worker only.
// Whether a key is stored for a provider; a failed query is an error.
using KeyQuery = std::function<std::expected<bool, std::string>(std::string_view profile_id)>;
// Stores the key, zeroing it whatever the outcome.
using KeySave = std::function<std::expected<void, std::string>(std::string_view profile_id, base::SecretBuffer key)>;
using KeyRemove = std::function<std::expected<void, std::string>(std::string_view profile_id)>;
struct KeyStoreCalls {
  KeyQuery stored;
  KeySave save;
  KeyRemove remove;
};
// The Zorv vault's provider keys.
[[nodiscard]] KeyStoreCalls vault_key_store();

// Which providers have a key stored, by profile id, as the key store last answered.
using StoredKeys = std::map<std::string, bool, std::less<>>;
// Asks the key store about every provider of the stored file. A failed query counts as no key:
// the person can always store one.
[[nodiscard]] StoredKeys ask_stored_keys(const KeyQuery& query);

enum class KeyChangeKind : std::uint8_t { save, remove };
struct KeyChange {
  KeyChangeKind kind = KeyChangeKind::save;
  std::string profile_id;
};
// A press of a key button as the view leaves it for the pane: the typed key is still in the
// field's buffer (`key` is a handle on it) until the pane takes the press.
struct KeyPress {
  KeyChange change;
  base::SecretBuffer key;
};
using KeyPressCell = zorv_ui::local_state::LocalStateHandle<std::optional<KeyPress>>;

// Stores the key the press took out of the field, unless the profile's endpoint would carry it
// in the clear; the key is zeroed whatever the outcome and never shown, logged or kept. The
// message to show.
[[nodiscard]] std::string save_api_key(std::string_view profile_id, base::SecretBuffer key, const KeySave& save);
[[nodiscard]] std::string remove_api_key(std::string_view profile_id, const KeyRemove& remove);

// Keeps the local model's profile in step with the manager's models: created the first time a
// local model runs on a loopback address, following its address and id, listing the ready
// models, disabled (and kept) when none runs. True when the configuration was written. Waits for
// its turn on the file's writer: call it from a worker.
bool sync_local_provider(const std::vector<records::InstalledLocalModel>& models);

}  // namespace panes::agent_models
