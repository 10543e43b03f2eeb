#pragma once
// The one root widget of the process: the app shell (search field, grouped sidebar, content
// area), the selected pane, the shared cells through which the sidebar, the search field, the
// panes and the device-local runner hand values to it, and the routing of operation requests
// that reach the window.
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "base/channel.hpp"
#include "lib/application_id.hpp"
#include "nlohmann/json.hpp"
#include "pane_support/account_services.hpp"
#include "zorv_ui/app_shell/app_shell.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane.hpp"
#include "pane_support/pane_cells.hpp"
#include "pane_support/snapshot_cache.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/agent_models/provider_config.hpp"
#include "settings_app/runner.hpp"
#include "settings_app/saved_look.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/search/search_catalog.hpp"
#include "zorv_ui/widget/widget.hpp"

#include "collab_doc/document.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/operation_kinds.hpp"

namespace settings_app {

class PaneWidget;
class WorkPlace;

inline constexpr std::string_view kAppId = ui::kApplicationId;

// The pane whose section id ("settings.section:sound") is `resource_id`, if any.
[[nodiscard]] std::optional<Pane> pane_by_section_id(std::string_view resource_id);
inline constexpr std::string_view kSearchFieldId = "settings.search";
inline constexpr std::string_view kSearchPlaceholder = "Search settings";
inline constexpr double kNarrowBreakpoint = 720;
inline constexpr double kSidebarWidth = 264;

using PaneCell = zorv_ui::local_state::LocalStateHandle<std::uint8_t>;
using Shell = zorv_ui::widget::AppShell;

// A pane's widget as a loader built it; `performs_intents` when it takes the intents of its tag.
struct BuiltPane {
  zorv_ui::widget::WidgetBox widget;
  bool performs_intents = false;
};

// Builds the widget of a pane instead of the factory's own table; none leaves the pane to the
// table. `content_width` is given to Region & Formats only.
using PaneLoader = std::function<std::optional<BuiltPane>(Pane, const PaneCells&, std::optional<float> content_width)>;

// What the root widget works with besides its own state; tests put fakes here.
struct SettingsAppServices {
  PaneLoader pane_loader;
  std::shared_ptr<AccountServices> accounts = default_account_services();
  AccountProberHandle prober = default_account_prober();
  std::shared_ptr<ProviderStore> providers = default_provider_store();
  RunnerSystem runner_system{};
};

// The slot of the shown pane's status line (its description line) among the root's notices.
inline constexpr std::string_view kPaneLineSlot = "pane";

inline constexpr std::string_view kConnectionCheckCancelled = "connection check cancelled";
inline constexpr std::string_view kAccountConnectionFailedCode = "account_connection_failed";
inline constexpr std::string_view kDeviceLocalCancelled = "the device-local Settings operation was cancelled";
inline constexpr std::string_view kPaneClosedFailure = "the operation was interrupted because its pane was closed";
inline constexpr std::string_view kNoPerformerFailure = "this setting cannot be changed in this version of Settings";
inline constexpr std::string_view kStatusReplacedFailure =
    "the operation was interrupted because its status was replaced before it finished";

class SettingsApp final : public zorv_ui::widget::Widget {
 public:
  // Rolls back an interrupted account transaction, creates the shared cells and the search
  // catalog, reads the accounts and selects Network. No pane is built yet.
  explicit SettingsApp(AccountsRoot accounts_root = std::nullopt, SettingsAppServices services = {});
  [[nodiscard]] static std::unique_ptr<SettingsApp> create(AccountsRoot accounts_root = std::nullopt,
                                                           SettingsAppServices services = {}) {
    return std::make_unique<SettingsApp>(std::move(accounts_root), std::move(services));
  }
  ~SettingsApp() override;

  // ---- state the program and tests look at ----
  [[nodiscard]] Pane selected_pane() const { return m_selected; }
  [[nodiscard]] const std::string& applied_query() const { return m_applied_query; }
  [[nodiscard]] bool has_shell() const { return m_shell != nullptr; }
  [[nodiscard]] Shell* shell() { return m_shell.get(); }
  [[nodiscard]] bool running() const { return m_running; }
  [[nodiscard]] const std::optional<std::string>& running_key() const { return m_running_key; }
  // A check or removal counts from its request on, also while it waits for the store's first reading.
  [[nodiscard]] bool account_check_in_flight() const { return m_account_check.has_value() || holds(HeldFor::check); }
  [[nodiscard]] bool account_removal_in_flight() const {
    return m_account_removal.has_value() || holds(HeldFor::removal);
  }
  // The accounts as the last reading of the store found them (none before the first came back).
  [[nodiscard]] AccountSummaries accounts() const { return account_listing_now().entries; }
  // Why the account store could not be read at its last reading; none when it was.
  [[nodiscard]] std::optional<std::string> accounts_unread() const { return account_listing_now().unread; }
  // Starts a reading of the account store and waits at most `limit` for it; true when it came.
  // Never on the interface thread: tests use it to start from a known reading.
  bool settle_accounts(std::chrono::milliseconds limit) { return m_account_reading.settle(limit); }
  [[nodiscard]] bool account_store_being_read() const { return m_account_reading.reading(); }
  [[nodiscard]] float ui_scale() const { return m_ui_scale; }
  // Whether the window counts as narrow: false before the shell exists, the shell's state after.
  [[nodiscard]] bool is_narrow() const { return m_shell && m_shell->is_narrow(); }

  [[nodiscard]] const PaneCell& pending_pane_cell() const { return m_pending_pane; }
  [[nodiscard]] const TextCell& search_text_cell() const { return m_search_text; }
  [[nodiscard]] const StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] const IntentCell& intent_cell() const { return m_intent; }
  [[nodiscard]] const DeviceMeshIntentCell& device_mesh_intent_cell() const { return m_mesh_intent; }
  [[nodiscard]] const AccountRequestCell& account_request_cell() const { return m_account_request; }
  [[nodiscard]] const zorv_ui::search::provider::SearchCatalog& search_catalog() const { return m_catalog; }
  // The place the pane's work lives in for the whole run, made at first use; every instance of the
  // pane is built on it.
  [[nodiscard]] WorkPlace& work_place(Pane pane);

  // ---- selection ----
  // Opens `pane` as a person or another program does: rebuilds the sidebar and the content
  // (nothing when it is already shown), and asks again each absent service the pane stands on.
  void select_pane(Pane pane);
  // Shows `pane` without asking anything again: for a request the pane is to carry out, which is
  // judged on the choice as it stands.
  void bring_into_view(Pane pane);
  // Builds a new sidebar and new content and installs both (drops them without a shell): for a
  // new selection or a new interface scale.
  void rebuild_shell();
  // Reads the shown pane anew after a change the runner made: in place when the pane can (its
  // controls stay), else as a new pane in the content's place and at its offset; the sidebar stays.
  void reload_shown_pane();
  // Reads the account store again, on a worker; the catalogue lists what it read once it is back.
  void refresh_accounts();
  // Reads the saved appearance preferences again when settings.json is not the file last read
  // (a save by this program or another replaced it): the window's look is the saved one.
  void read_saved_theme() const;
  // Wakes the window whenever another program saves a look other than the one drawn, so the
  // window at rest draws it too; until the loop ends or the window goes. The program's window
  // calls it once it is open.
  void watch_saved_look();
  // Scrolls the sidebar so the selected pane's row is in view (takes effect at the next layout).
  void reveal_selected_row();
  // How far the sidebar is scrolled.
  double nav_offset();

  // ---- catalogue and search ----
  [[nodiscard]] std::vector<zorv_actions::resource::Resource> catalogue(const collab_doc::Document* document) const;
  [[nodiscard]] std::optional<zorv_actions::resource::Resource> resolve_catalogue_resource(
      const collab_doc::Document* document, std::string_view resource_id) const;
  [[nodiscard]] std::optional<zorv_actions::resource::Resource> match_open_pane(
      const zorv_actions::door::ActionAddress& address) const;

  // ---- state snapshot ----
  // What an outside observer sees of the window, with the state of `document` (the runtime's
  // document for the root) when one is given. Leaves everything, the document included, as it was.
  [[nodiscard]] nlohmann::ordered_json snapshot(const collab_doc::Document* document,
                                                std::optional<collab_doc::ObjId> object) const;

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::settings_app::SettingsApp"; }
  std::string_view type_name() const override { return "SettingsApp"; }
  [[nodiscard]] std::optional<std::string> debug_snapshot(const collab_doc::Document& document,
                                                          const collab_doc::ObjId& object) const override;
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override;
  void apply_layout(zorv_ui::layout::LayoutContext& ctx, zorv_ui::Point origin) override;
  void draw(const zorv_ui::draw::DrawArgs& args) override;
  void draw_with_presence(const zorv_ui::draw::DrawArgs& args, const zorv_ui::widget::PresenceContext& presence) override;
  void handle_event(const zorv_ui::widget::Event& event, double scale,
                    zorv_ui::widget::EventContext& ctx) override;
  [[nodiscard]] zorv_ui::widget::ChildList children() const override;
  zorv_ui::widget::ChildListMut children_mut() override;
  [[nodiscard]] std::vector<std::string> operation_kinds() const override;
  [[nodiscard]] zorv_ui::Rect get_rect() const override { return m_rect; }
  [[nodiscard]] std::optional<zorv_ui::widget::AccessNode> accessibility() const override;
  [[nodiscard]] bool needs_idle_sync() const override;
  [[nodiscard]] std::optional<zorv_ui::widget::ThemeOverride> theme_override() const override;
  // A control's change refused or ended undone: drawn in the slot the shown pane keeps for that
  // control, or on the pane's status line (its description line) when it keeps none. A refusal
  // because another request still runs names that work, and goes when it ends.
  void control_not_done(std::string_view control_id, std::string_view message) override;
  // The whole catalogue, built afresh on every call.
  [[nodiscard]] std::vector<std::shared_ptr<const zorv_actions::Resource>> resources() const override;
  [[nodiscard]] std::shared_ptr<const zorv_actions::ResourceResolution> resolve_resource(
      std::string_view resource_id) const override;
  // A request for a section (or an item of it) whose service is absent or still being chosen is
  // refused with what its pane says.
  [[nodiscard]] std::optional<std::string> request_refusal(std::string_view resource_id,
                                                           std::string_view action_id) const override;
  // Such a request asks the absent service behind it again, once, before it is refused; a request
  // naming an item or action a section built from a listing does not hold asks that listing again.
  bool ask_before_refusal(std::string_view resource_id, std::string_view action_id) override;
  [[nodiscard]] bool asking_before_refusal(std::string_view resource_id, std::string_view action_id) const override;
  // Before a request naming an account resource (or, before the store was first read, the whole
  // catalogue) is answered: the store is read again on a worker, and the request waits for that
  // reading (`asking_before_refusal`), so that it is answered from the store as it is now.
  bool read_before_answer(std::string_view resource_id) override;
  // Whether the shown pane that publishes the resource has a part not read yet whose reading runs:
  // what it publishes of that part is not there yet, and a request for it waits for the reading.
  [[nodiscard]] bool reading_unread_part(std::string_view resource_id) const;
  [[nodiscard]] std::vector<std::shared_ptr<zorv_ui::search::SearchProvider>> search_providers() const override;
  std::optional<std::any> take_pending_value() override;
  zorv_ui::widget::ValidationAnswer validate_operation(const zorv_ui::widget::OperationBody& request) override;
  zorv_ui::widget::RouteAnswer start_resource_operation_with_document(
      const zorv_ui::widget::OperationRequest& request) override;
  std::optional<zorv_ui::widget::OperationOutcome> operation_failure(const zorv_ui::widget::RequestId& id,
                                                                     bool cancel) override;
  // The controls' invocations, as the tree hands them over; a slider's level that comes while a
  // device-local request runs waits for the runner instead of being refused (see below).
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override;
  [[nodiscard]] bool needs_animation_frame() const override;
  bool settle_due_work() override;
  bool take_quiet_work() override;
  bool take_structure_dirty() override;
  bool layout_needs_measure() override;

 private:
  struct AccountCheck {
    zorv_ui::widget::RequestId id{};
    std::string account_id;
    base::Receiver<std::expected<std::string, std::string>> result;
  };
  using RemovalResult = settings::accounts::RemovalOutcome;
  struct AccountRemoval {
    zorv_ui::widget::RequestId id{};
    base::Receiver<RemovalResult> result;
  };
  // An account request judged on the store's listing that came before the store was first read:
  // it waits for a reading begun when it came and is then made as if it came at that moment.
  enum class HeldFor : std::uint8_t { check, removal, form };
  struct HeldAccountRequest {
    zorv_ui::widget::RequestId id{};
    zorv_ui::widget::OperationBody body;
    HeldFor what = HeldFor::form;
    std::uint64_t reading = 0;
  };
  // A provider request: a change of the provider file in the Agent Models place (whose lock
  // another program may hold); `ended` keeps its outcome until the runtime collects it.
  struct ProviderChange {
    zorv_ui::widget::RequestId id{};
    std::string key;
    std::shared_ptr<std::optional<zorv_ui::widget::OperationOutcome>> ended;
  };

  zorv_ui::widget::WidgetBox build_nav() const;
  zorv_ui::widget::WidgetBox pane_content();
  zorv_ui::widget::WidgetBox pane_widget(Pane pane, std::optional<float> content_width);
  std::optional<float> region_content_width() const;
  // The pane widget of the shown content; none for a stand-in without one.
  PaneWidget* shown_pane_widget();
  // Puts `line` in the slot of the shown pane that answers for `control_id`, or on the pane's
  // status line when no slot does (or no control is named); `holds` as the slot takes it.
  void post_notice(std::string_view control_id, StatusLine line, OutcomeSlots::Holds holds = {});
  // The work the running request holds the runner for, as a person reads it ("pairing Mouse").
  [[nodiscard]] std::string running_work_words() const;
  // Whether the press waits its turn behind the running request: a level, or a press on the pane
  // whose change pressed in this window runs.
  [[nodiscard]] bool waits_for_runner(const zorv_ui::widget::ControlInvocation& press);
  // The pane whose section or item a press's action names; none for a control button's own handler.
  [[nodiscard]] static std::optional<Pane> pane_of_press(const zorv_ui::widget::ControlInvocation& press);
  // Draws each switch whose press runs or waits at the value last asked of it.
  void show_asked_switches();
  // The pane of the running request; none while nothing runs.
  [[nodiscard]] std::optional<Pane> running_pane() const;
  // Another program's request refused while the runner is busy: the refusal is drawn beside the
  // shown control bound to the action it came from.
  void tell_refusal_of_outside_request(const zorv_ui::widget::OperationContext& context, std::string_view message);
  void interrupt_running_request(std::string_view reason);
  // Hands the intent in the cells to its pane's performer, which carries it out in the pane's work
  // place whether the pane is shown or not.
  void perform_intents();
  // Whether the pane carries out its intents without an instance of it.
  [[nodiscard]] static bool performs_without_instance(Pane pane);
  // The pane of the intent waiting in the cells; none when none waits.
  [[nodiscard]] std::optional<Pane> pane_of_waiting_intent() const;
  // The earliest window press waiting its turn, across the panes; none when none waits.
  std::optional<zorv_ui::widget::ControlInvocation> take_first_held_press();
  [[nodiscard]] bool presses_held() const;
  void fail_unperformable_request();
  // Clears an intent no pane has taken yet; true when there was one.
  bool withdraw_untaken_intent();
  void end_request_under_foreign_status();
  // Puts the selected pane in place of its loading stand-in once its services are chosen.
  void show_pane_once_chosen();
  bool start_runner_apply(const std::string& key, RunnerJob job);
  // Drops the shown content (its pane's work runs on in the pane's work place) and ends what the
  // running request had not started.
  void drop_content();
  // Whether a pane's work place holds a change, running or waiting its turn, that answers the request.
  [[nodiscard]] bool work_answers(std::string_view operation_key) const;

  RunnerHost runner_host();
  // `may_hold`: false when the request already waited for a reading, which answers it whatever it found.
  zorv_ui::widget::RouteAnswer account_route(const zorv_ui::widget::RequestId& id,
                                            const zorv_ui::widget::OperationBody& body, bool may_hold = true);
  zorv_ui::widget::RouteAnswer hold_account_request(const zorv_ui::widget::RequestId& id,
                                                   const zorv_ui::widget::OperationBody& body, HeldFor what);
  std::optional<zorv_ui::widget::OperationOutcome> held_account_outcome(const zorv_ui::widget::RequestId& id,
                                                                        bool cancel);
  [[nodiscard]] bool holds(HeldFor what) const;
  zorv_ui::widget::RouteAnswer start_account_check(const zorv_ui::widget::RequestId& id, const std::string& account_id);
  zorv_ui::widget::RouteAnswer remove_account(const zorv_ui::widget::RequestId& id, const std::string& account_id);
  zorv_ui::widget::ValidationAnswer validate_account_operation(const zorv_ui::widget::OperationBody& body);
  std::optional<zorv_ui::widget::OperationOutcome> device_local_outcome(bool cancel);
  std::optional<zorv_ui::widget::OperationOutcome> account_check_outcome(bool cancel);
  std::optional<zorv_ui::widget::OperationOutcome> account_removal_outcome();
  zorv_ui::widget::RouteAnswer provider_route(const zorv_ui::widget::RequestId& id,
                                             const zorv_ui::widget::OperationBody& body);
  std::optional<zorv_ui::widget::OperationOutcome> provider_change_outcome(const zorv_ui::widget::RequestId& id,
                                                                           bool cancel);

  // The last reading of the account store; "not read yet" before the first came back.
  [[nodiscard]] AccountListing account_listing_now() const;
  // Whether the resource is listed from the account store: the External Accounts section and its items.
  [[nodiscard]] static bool lists_accounts(std::string_view resource_id);

  SettingsAppServices m_services;
  // Declared before the shell, so that every pane instance has gone before its place does.
  std::array<std::shared_ptr<WorkPlace>, kPaneCount> m_places;
  std::unique_ptr<Shell> m_shell;
  std::string m_applied_query;
  AccountsRoot m_accounts_root;
  // The account store as the catalogue lists it, read on a worker (the interface thread never
  // opens it), and the number of the reading the requests held for it wait on.
  SnapshotCache<AccountListing> m_account_reading;
  std::optional<std::uint64_t> m_account_asked;
  // Whether the catalogue reads the store the External Accounts pane reads (the accounts layer
  // itself, not services a test handed in): the pane's readings then become the catalogue's too.
  bool m_pane_reads_catalogue_accounts = false;
  std::optional<std::string> m_running_key;
  bool m_running = false;
  zorv_ui::widget::RequestId m_running_request{};
  // Whether the running request came from a press in this window (not from another program).
  bool m_running_from_window = false;
  // Presses that wait for the runner, the latest of each control only, in the order they came;
  // they go out one at a time once it is free. A slider's levels: a drag sends a level at every
  // step, and a step that comes while the one before still runs would be refused, the level the
  // person let go at among them. A press on the pane whose own change, pressed in this window,
  // still runs (its save waiting on a lock, its apply running): it is the next change of that
  // pane, not a second one beside it. Kept when another pane is selected.
  // They are kept in the work place of the pane pressed; `m_press_order` orders them.
  std::uint64_t m_press_order = 0;
  // The press just handed out had waited its turn: its request does not bring its pane back.
  bool m_press_out_waited = false;
  // The switch press that was just handed out to run, and the one whose request then started and
  // still runs: while it runs, and while a later press of the same switch waits, the switch shows
  // the value last asked, not the stored one, so that the next press asks the other value.
  std::optional<zorv_ui::widget::ControlInvocation> m_press_out;
  std::optional<zorv_ui::widget::ControlInvocation> m_press_running;
  std::optional<AccountCheck> m_account_check;
  std::optional<AccountRemoval> m_account_removal;
  std::vector<HeldAccountRequest> m_held_account_requests;
  std::vector<ProviderChange> m_provider_changes;
  std::uint64_t m_provider_number = 0;
  // The pane the shown content was built for.
  std::optional<Pane> m_content_pane;
  // Set when a change the runner applied may have saved a published preference (the clock format
  // lives in the locale): the next pass writes those keys from the file.
  bool m_publish_after_apply = false;
  // A change the runner left to a worker ended for this pane: it is read anew at the end of the pass.
  std::optional<Pane> m_reload_after_work;
  PaneCell m_pending_pane;
  TextCell m_search_text;
  zorv_ui::search::provider::SearchCatalog m_catalog;
  AccountRequestCell m_account_request;
  // The running account check and its outcome, for the accounts pane shown now or later.
  AccountCheckCell m_account_check_news = AccountCheckCell::create(AccountCheckNews{});
  DeviceMeshIntentCell m_mesh_intent;
  AccountProberHandle m_prober;
  StatusCell m_status;
  IntentCell m_intent;
  zorv_ui::Rect m_rect;
  float m_ui_scale = 1.0F;
  bool m_structure_dirty = false;
  bool m_reveal_selected = false;  // the next layout scrolls the sidebar to the selected row
  Pane m_selected = Pane::Network;
  // What the shown pane's status line says of a control change that was not made: its one slot.
  std::shared_ptr<OutcomeSlots> m_notices = std::make_shared<OutcomeSlots>();
  // The look the saved appearance preferences ask for, the defaults' look included.
  // Kept up to date by `theme_override`, which the event loop asks before every layout.
  mutable zorv_ui::widget::ThemeOverride m_saved_theme;
  // What settings.json was (device, inode, size, change time) when the look was last read from
  // it; empty while it was missing.
  mutable std::optional<std::string> m_saved_theme_stamp;
  mutable bool m_saved_theme_read = false;
  // What was last read of the look, for the watch that wakes the window at another program's save.
  std::shared_ptr<SavedLookSeen> m_look_seen = std::make_shared<SavedLookSeen>();
  std::shared_ptr<base::FileWatch> m_look_watch;
  // Whether the pane last built for the selection takes intents (a stand-in never does); unknown
  // before the first build.
  std::optional<bool> m_content_performs;
  // Whether the content stands in for a pane whose service is still being chosen; the pane
  // itself replaces it once the choice is made.
  bool m_content_awaits_choice = false;
  // The count of choices made when that stand-in was built: a new choice replaces it.
  std::uint64_t m_content_choices = 0;
  // Whether that stand-in says its service is absent: it asks the service again itself, and stays
  // while the service is still absent.
  bool m_content_absent = false;
  // The listing each section built from one was last asked again for a request (`ask_listing`).
  std::map<Pane, std::uint64_t> m_listings_asked;
  zorv_ui::layout::NodeId m_node = zorv_ui::layout::kNoNode;
};

}  // namespace settings_app
