#pragma once
// The Agent Models pane: the device's fit for local models, the accelerator set-up, the
// recommended model with its licence, each local model with its progress and lifecycle, and the
// hosted and compatible model providers with their API keys.
//
// State, loading and the readings: agent_models_state.cpp; controller (`sync`):
// agent_models_controller.cpp; view: agent_models_view.cpp and providers_view.cpp; the calls to
// the manager, the key and provider changes and the requests of other programs: model_calls.cpp.
//
// Every call to the local model manager (a reading, an install, a start…) can take as long as the
// manager's time limit, so each runs on a worker of the pane's work place; the changes one at a
// time in the order asked. The pane shows "Checking…" meanwhile on the card concerned. A change
// outlives the instance that asked for it: its end is said on that card's line, answers the
// request that waited on it, and the instance shown then draws what the manager holds after it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "panes/agent_models/memory_fit.hpp"
#include "panes/agent_models/model_calls.hpp"
#include "panes/agent_models/model_service.hpp"
#include "panes/agent_models/providers.hpp"
#include "records/agent_model_operation.hpp"
#include "records/local_model_records.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/status_slot.hpp"

namespace panes::agent_models {

using records::AgentModelOperation;
using records::InstalledLocalModel;
using records::LocalModelPhase;

// Control ids of the pane's document; a model's lifecycle control is the prefix, the model's
// key, "." and the action id.
namespace control {
inline constexpr std::string_view kSetup = "agent_models.local.setup";
inline constexpr std::string_view kConfirm = "agent_models.local.confirm";
inline constexpr std::string_view kCancel = "agent_models.local.cancel";
inline constexpr std::string_view kAccelerator = "agent_models.accelerator.setup";
inline constexpr std::string_view kModelPrefix = "agent_models.local.";
}  // namespace control

namespace text {
inline constexpr std::string_view kChecking = "Checking\u2026";
inline constexpr std::string_view kUnavailableNoticeStart = "The local model service is unavailable (";
inline constexpr std::string_view kUnavailableNoticeEnd =
    "). Install or start zorv-model-manager to inspect hardware, install models, or manage local model lifecycle.";
inline constexpr std::string_view kRefreshFailed = "Could not refresh local models: ";
inline constexpr std::string_view kStageAccepted = "Accelerator setup request accepted by the local model manager";
inline constexpr std::string_view kStageFailed = "Accelerator setup could not start: ";
inline constexpr std::string_view kInstallAccepted = "Model installation request accepted by the local model manager";
inline constexpr std::string_view kInstallFailed = "Installation could not start: ";
inline constexpr std::string_view kAcceptedSuffix = " request accepted by the local model manager";
inline constexpr std::string_view kFailedInfix = " failed: ";
// Requests the snapshot no longer allows.
inline constexpr std::string_view kModelGone = "local model is no longer available";
inline constexpr std::string_view kModelChanged = "local model state changed; refresh and try again";
inline constexpr std::string_view kRecommendationChanged = "recommended model changed; refresh and try again";
inline constexpr std::string_view kNoWorker = "could not start the local model request";
inline constexpr std::string_view kNoKeyWorker = "the key store could not be asked";
inline constexpr std::string_view kSavingKey = "Saving the API key\u2026";
inline constexpr std::string_view kRemovingKey = "Removing the API key\u2026";
inline constexpr std::string_view kSavingDetails = "Saving\u2026";
inline constexpr std::string_view kRemoveProviderQuestion =
    "Remove this provider? Its name, endpoint and model are deleted from the provider list.";
inline constexpr std::string_view kNoDetailsWorker = "the save could not be started";
// The local model manager, a part of the pane: read again every `kRefreshInterval` while a model
// downloads or installs, and 5 s after a reading that found it unavailable.
inline constexpr std::string_view kManagerPart = "agent_models.manager";
inline constexpr std::string_view kManagerWhat = "The local model service";
// Which providers have an API key in the key store, a part of the pane.
inline constexpr std::string_view kKeysPart = "agent_models.keys";
inline constexpr std::string_view kKeysWhat = "The stored API keys";
// The stored provider file, a part of the pane.
inline constexpr std::string_view kProvidersPart = "agent_models.providers";
inline constexpr std::string_view kProvidersWhat = "Model providers";
inline constexpr std::string_view kProvidersTitle = "Hosted and compatible providers";
}  // namespace text

// The pane's outcome slots: each model's card (by the model's id), the accelerator's and the
// recommendation's cards, each provider's block (by its profile id), the providers card's title
// line for what concerns no one provider, and the first card's title line for the manager itself.
namespace slot {
inline constexpr std::string_view kAccelerator = "accelerator";
inline constexpr std::string_view kRecommendation = "recommendation";
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kProviders = "providers";
[[nodiscard]] inline std::string model(std::string_view id) { return "model:" + std::string(id); }
[[nodiscard]] inline std::string provider(std::string_view id) { return "provider:" + std::string(id); }
}  // namespace slot

// A refresh is due this long after the last one ended while work is under way.
inline constexpr std::chrono::milliseconds kRefreshInterval{750};
// The manager is asked again this long after a reading that found it unavailable.
inline constexpr std::chrono::milliseconds kUnavailableInterval{5000};

// ---- the models' lifecycle ---------------------------------------------------------------------

enum class LifecycleAction : std::uint8_t { start, stop, remove, retry };

[[nodiscard]] std::string_view lifecycle_action_id(LifecycleAction action);
[[nodiscard]] std::string_view lifecycle_action_label(LifecycleAction action);
// The actions a phase offers, in the order they are shown.
[[nodiscard]] std::vector<LifecycleAction> offered_actions(const LocalModelPhase& phase);
[[nodiscard]] std::string_view phase_label(const LocalModelPhase& phase);
// The fraction done of a download (none when its total is 0) or of an installation with a percent.
[[nodiscard]] std::optional<double> phase_progress(const LocalModelPhase& phase);
[[nodiscard]] std::string_view fit_label(records::HardwareFit fit);
[[nodiscard]] std::string_view accelerator_status_label(const records::AcceleratorSetupState& state);
// Bytes as GiB with one decimal: "5.0 GiB".
[[nodiscard]] std::string gib_text(std::uint64_t bytes);
// A model downloads or installs, or the accelerator set-up is queued or staging.
[[nodiscard]] bool has_transient_work(const records::LocalModelSnapshot& snapshot);

// The control key of each model, in snapshot order: its id with every character but an ASCII
// letter or digit made "_", or, when an earlier model already has that key, the key with the
// smallest free suffix "_2", "_3", … . Two models never share a control.
[[nodiscard]] std::vector<std::string> model_keys(const std::vector<InstalledLocalModel>& models);
[[nodiscard]] std::string model_control(std::string_view key, LifecycleAction action);
// The control that withdraws the question a model's "Remove" asked.
[[nodiscard]] std::string cancel_removal_control(std::string_view key);

// ---- the pane ----------------------------------------------------------------------------------

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct PaneOptions {
  // Keep the local model's provider profile in step with the manager (the shipped pane only).
  bool manage_local_provider = false;
  Clock clock;
  // The device's memory fit, for when the manager cannot be reached at load.
  std::function<MemoryFit()> memory;
  // The provider keys' store; a call left empty goes to the Zorv vault.
  KeyStoreCalls keys;
};

// What a reading of the manager brings back.
struct ManagerReading {
  SnapshotResult reading;
  std::optional<records::LocalModelSnapshot> fallback;  // the first reading failed
};

// A reading of the stored provider file, with the version it was read at.
struct ProvidersReading {
  ProviderConfig config;
  std::string stamp;
};

// A reading of the key store, with the version of the provider file whose providers it asked about.
struct KeysReading {
  StoredKeys stored;
  std::string stamp;
};

class AgentModelsPane final : public settings_app::PaneWidget {
 public:
  // The pane over `service`; the requests its place carries out without it reach the same service
  // (the place keeps what its first instance was built with).
  explicit AgentModelsPane(std::shared_ptr<LocalModelService> service, PaneOptions options = {});
  ~AgentModelsPane() override;
  AgentModelsPane(const AgentModelsPane&) = delete;
  AgentModelsPane& operator=(const AgentModelsPane&) = delete;

  // The shipped pane: the manager's command line, the local provider profile kept in step.
  [[nodiscard]] static std::unique_ptr<AgentModelsPane> load();

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::agent_models::AgentModelsPane"; }
  std::string_view type_name() const override { return "AgentModelsPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool update(const zorv_ui::widget::UpdateArgs& args) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

  // ---- what tests and the view look at ----
  [[nodiscard]] const records::LocalModelSnapshot& snapshot() const { return m_snapshot; }
  [[nodiscard]] bool service_available() const { return m_available; }
  // The manager was not read yet.
  [[nodiscard]] bool loading() const { return !part(text::kManagerPart).read; }
  // A manager call asked by a press or a request runs or waits.
  [[nodiscard]] bool checking() const;
  // A call runs or waits, or the manager is being read.
  [[nodiscard]] bool busy() const { return checking() || part(text::kManagerPart).reading; }
  // The manager's own notice; hidden while the manager is unavailable.
  [[nodiscard]] const std::optional<std::string>& notice() const { return m_notice; }
  // What the provider jobs (details and keys) last said; shown whatever the manager's state.
  [[nodiscard]] const std::optional<std::string>& provider_notice() const { return m_provider_notice; }
  // What a slot says now (`slot::model(id)` for a model's card, and so on); none when it is empty.
  [[nodiscard]] std::optional<std::string> slot_line(std::string_view id) const;
  [[nodiscard]] const std::optional<std::string>& pending_install() const { return m_pending_install; }
  [[nodiscard]] const std::optional<std::string>& pending_removal() const { return m_pending_removal; }
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] ProviderBuffers& buffers() { return *m_shared->buffers; }
  [[nodiscard]] bool intent_attached() const { return m_intent_attached; }
  // A key button's change is waiting for the key store or under way; the key buttons wait.
  [[nodiscard]] const std::optional<KeyChange>& key_change() const { return m_shared->key_change; }
  [[nodiscard]] const KeyPressCell& key_presses() const { return m_key_presses; }
  // The provider whose "Save details" runs; the details buttons wait for it.
  [[nodiscard]] const std::optional<std::string>& details_saving() const { return m_shared->details_saving; }

  void attach_app_wake_slot(settings_app::IntentCell cell);
  void attach_app_operation_slot(settings_app::StatusCell cell);

  // True only while the status cell shows this operation running.
  [[nodiscard]] bool operation_in_progress(const AgentModelOperation& operation) const;

  // ---- the ends of the place's work, while this instance is shown ----
  // A manager call ended: the reading it took afterwards is drawn; `failed` when it said a failure
  // on its card (which withdraws a removal question asked there).
  void take_call(const ModelCall& call, CallDone& done, bool failed, collab_doc::Document& doc);
  // A key change ended: what the key store holds now.
  void take_stored_keys(StoredKeys stored);
  // A job of one provider ended: its text goes to that provider's block, a refusal in the error look.
  void set_provider_outcome(const std::string& profile_id, std::string text, bool refused);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // Writes the buttons' keys into the document once the first reading is drawn (`read`).
  void seed(collab_doc::Document& doc, bool read);
  void lifecycle_call(const InstalledLocalModel& model, LifecycleAction action);
  void handle_presses(collab_doc::Document& doc);
  // Each answers whether the pane draws anything new.
  bool take_reading(ManagerReading done);
  bool apply_reading(SnapshotResult reading, std::optional<records::LocalModelSnapshot> fallback);
  // A refusal or failure said in `slot` until the person's next press.
  void say_failed(const std::string& slot, std::string text);
  // The removal waiting for its confirmation, its question in the model's card; none withdraws it.
  void ask_removal(const InstalledLocalModel* model);
  void set_provider_notice(std::string text);
  // Takes the removal question the view's buttons asked or withdrew; a provider no longer in
  // `listed` (removed, by this pane or another program) has no question.
  void take_removal_question(const std::function<bool(std::string_view)>& listed);
  // The key store is asked again (a provider was added, or a key change ended unseen).
  // The key store and the provider file are read side by side, and either may end first: the key
  // store is asked again only when its answer was about another version of the file than the one drawn.
  void read_stored_keys();
  void take_key_press();
  // "Save details" is a change of the provider file, whose lock another program may hold.
  void take_details_press();
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return m_options.clock(); }

  // ---- view ----
  zorv_ui::widget::WidgetBox accelerator_card();
  zorv_ui::widget::WidgetBox recommendation_card();
  zorv_ui::widget::WidgetBox model_card(const InstalledLocalModel& model, const std::string& key);
  zorv_ui::widget::WidgetBox button(std::string id, std::string label, std::string control_id, bool enabled = true);

  PaneOptions m_options;
  std::shared_ptr<ModelsShared> m_shared;
  collab_doc::Document m_doc;
  records::LocalModelSnapshot m_snapshot;
  std::optional<std::string> m_pending_install;
  std::optional<std::string> m_pending_removal;
  std::optional<std::string> m_notice;
  // Why the manager's last reading failed, while it is unavailable.
  std::optional<std::string> m_failed_with;
  std::optional<std::string> m_provider_notice;
  // A reading of the manager was taken: the first one's worker reads the fallback and keeps the
  // local provider in step even when the manager does not answer.
  std::shared_ptr<std::atomic<bool>> m_manager_taken = std::make_shared<std::atomic<bool>>(false);
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  bool m_available = false;
  bool m_seed_pending = true;
  bool m_intent_attached = false;
  // The manager calls ended when this instance last took a reading (its own or a call's).
  std::uint64_t m_calls_seen = 0;
  // The key changes and details saves ended when this instance last drew its providers.
  std::uint64_t m_provider_changes_drawn = 0;
  // What the view says of each provider's key: the key store's last answer, none before it.
  StoredKeys m_stored_keys;
  // The provider file's version the key store's last answer was about.
  std::string m_keys_stamp;
  KeyPressCell m_key_presses;
  DetailsPressCell m_details_presses;
  // The provider whose removal is asked, as the view's buttons left it and as the pane last took it.
  RemovalQuestionCell m_removal_question;
  std::optional<std::string> m_asked_provider_removal;
  // The stored provider file as last read, and its version then: a provider request the
  // application performs changes the file, and the pane reads it again at the next pass.
  ProviderConfig m_config;
  std::string m_config_stamp;
};

// Identifies the stored provider file's current version (empty when there is none).
[[nodiscard]] std::string provider_config_stamp();

// The pane as the pane factory builds it, on the application's cells.
[[nodiscard]] std::unique_ptr<AgentModelsPane> load_attached(settings_app::IntentCell intent,
                                                             settings_app::StatusCell status);

// What the providers card shows of the key store, and where its key buttons leave their presses.
struct KeyCard {
  StoredKeys stored;                   // the key store's last answer
  std::optional<KeyChange> under_way;  // every key button waits for it
  KeyPressCell presses;
};

// What the providers card shows of a "Save details" under way, and where those buttons leave
// their presses.
struct DetailsCard {
  std::optional<std::string> saving;  // the provider whose details are being saved; every such button waits
  DetailsPressCell presses;
  RemovalQuestionCell removal_question = RemovalQuestionCell::create(std::nullopt);
};

// The last card: the hosted and compatible providers, from `config`, with buttons bound to the
// provider actions of `section` (shown disabled when the section lacks one), inputs over the
// pane's buffers, the "Save details" buttons leaving their presses in `details` and the key
// buttons in `keys`. Of the pane's `outcomes`: what concerns no one provider on the card's title
// line (`slot::kProviders`), and each provider's outcome under that provider's buttons
// (`slot::provider`), where a refusal of one of its buttons is drawn too.
[[nodiscard]] zorv_ui::widget::WidgetBox build_providers_section(const ProviderConfig& config,
                                                                 const actions::Resource& section,
                                                                 ProviderBuffers& buffers, const DetailsCard& details,
                                                                 const KeyCard& keys,
                                                                 std::shared_ptr<settings_app::OutcomeSlots> outcomes);

}  // namespace panes::agent_models
