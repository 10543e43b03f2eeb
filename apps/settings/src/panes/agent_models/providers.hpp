#pragma once
// The model providers as the Agent Models pane edits them: the per-provider form and key buffers,
// the three jobs behind the form's own buttons (save details, save key, remove key), the parsing
// of protocol names in provider requests, and the profile of the model served on this device,
// kept in step with the local model manager.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<FormBuffer>, std::less<>> m_forms;
  std::map<std::string, base::SecretBuffer, std::less<>> m_keys;
};

// Where the jobs report: the pane takes the message and shows it.
using MessageCell = zorv_ui::local_state::LocalStateHandle<std::optional<std::string>>;
[[nodiscard]] MessageCell new_message_cell();

// The jobs of the form's buttons. Each loads the configuration anew, changes what its button
// says, and puts its one message into the cell. They may run on any thread.
[[nodiscard]] std::function<void()> save_provider_job(std::string profile_id, std::shared_ptr<FormBuffer> form,
                                                      MessageCell messages);
// Takes the key out of the buffer (which is left empty and zeroed) before anything else; the key
// is never shown, logged or kept afterwards, also when it was not saved.
[[nodiscard]] std::function<void()> save_api_key_job(std::string profile_id, base::SecretBuffer key,
                                                     MessageCell messages);
[[nodiscard]] std::function<void()> remove_api_key_job(std::string profile_id, MessageCell messages);

// Keeps the local model's profile in step with the manager's models: created the first time a
// local model runs on a loopback address, following its address and id, listing the ready
// models, disabled (and kept) when none runs. True when the configuration was written.
bool sync_local_provider(const std::vector<records::InstalledLocalModel>& models);

}  // namespace panes::agent_models
