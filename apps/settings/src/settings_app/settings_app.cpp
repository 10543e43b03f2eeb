#include "settings_app/settings_app.hpp"

#include <sys/stat.h>

#include <bit>

#include <fmt/format.h>

#include "actions/preference_writes.hpp"
#include "actions/published_preferences.hpp"
#include "panes/region/region_pane.hpp"
#include "pane_support/appearance_labels.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/change_ledger.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
#include "actions/pane_registration.hpp"
#include "settings_app/search_index.hpp"
#include "settings_store/paths.hpp"
#include "sidebar/sidebar.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;
namespace layout = zorv_ui::layout;

namespace {

constexpr float kSearchTextSize = 13.0F;
constexpr std::string_view kControlNotDoneText = "The change was not made";

// The UI scale the window is laid out for; the shell is rebuilt whenever it changes.
float layout_ui_scale(const layout::LayoutContext& ctx) { return ctx.ui_scale; }

// The sidebar's viewport: the first scrolling widget of the navigation tree.
w::Scrollable* first_scrollable(w::Widget* root) {
  if (root == nullptr) return nullptr;
  if (auto* s = w::as<w::Scrollable>(*root)) return s;
  for (w::Widget& child : root->children_mut()) {
    if (auto* s = first_scrollable(&child)) return s;
  }
  return nullptr;
}

// Which file settings.json is now: every save replaces it whole, so a save by this program or
// another gives a new inode or change time. None while it is missing (or there is no path).
std::optional<std::string> settings_file_stamp() {
  const auto path = settings_store::settings_path();
  struct stat st{};
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

namespace {

// What the catalogue says of the account store before its first reading came back.
constexpr std::string_view kAccountsNotReadYet = "accounts.json: it has not been read yet";

SettingsAppServices with_defaults(SettingsAppServices services) {
  if (!services.accounts) services.accounts = default_account_services();
  if (!services.providers) services.providers = default_provider_store();
  return services;
}

}  // namespace

SettingsApp::SettingsApp(AccountsRoot accounts_root, SettingsAppServices services)
    : m_services(with_defaults(std::move(services))),
      m_accounts_root(std::move(accounts_root)),
      m_account_reading("account-store",
                        [accounts = m_services.accounts, root = m_accounts_root](const std::optional<AccountListing>&)
                            -> std::expected<AccountListing, std::string> {
                          return account_listing(accounts->load_accounts(root));
                        }),
      m_pending_pane(PaneCell::create(kNoPane)),
      m_search_text(TextCell::create(std::string())),
      m_catalog(build_search_index([](Pane pane) { return actions::open_pane_address(pane).encode(); })),
      m_account_request(AccountRequestCell::create(AccountRequest{})),
      m_mesh_intent(local_state::new_device_mesh_intent()),
      m_prober(m_services.prober ? m_services.prober : default_account_prober()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  m_pane_reads_catalogue_accounts = m_services.accounts->reads_account_files();
  // Recovery runs first: the first reading must see the store as the rollback left it.
  m_services.accounts->recover_at_startup(m_accounts_root);
  // A request held for a reading is judged once it has ended.
  m_account_reading.on_end([] { zorv_ui::wake::WakeHandle::create().poke(); });
  m_account_reading.refresh();
  read_saved_theme();
}

void SettingsApp::read_saved_theme() const {
  auto stamp = settings_file_stamp();
  if (m_saved_theme_read && stamp == m_saved_theme_stamp) return;
  m_look_seen->reading_started();
  const LocalSettings saved = load_local_settings();
  // A document that could not be read says nothing about the look: the last one read stays, and
  // the file is read again at its next change.
  if (saved.load_failure) {
    m_look_seen->reading_ended(std::nullopt);
    return;
  }
  m_saved_theme = panes::appearance::theme_override_for(saved.appearance);
  m_saved_theme_stamp = std::move(stamp);
  m_saved_theme_read = true;
  m_look_seen->reading_ended(saved.appearance);
}

void SettingsApp::watch_saved_look() {
  if (m_look_watch) return;
  m_look_watch = start_saved_look_watch(m_look_seen, zorv_ui::wake::WakeHandle::create());
}

// The window always draws the saved look, whichever pane is shown. The event loop asks before
// every layout, and the look is read again whenever settings.json is not the file last read, so
// a save made by a pane's control, by a request from another program or by another program
// itself (a return to the defaults included) is drawn from the frame that follows it; the watch
// makes that frame come when another program's save is all that happened.
std::optional<w::ThemeOverride> SettingsApp::theme_override() const {
  read_saved_theme();
  return m_saved_theme;
}

void SettingsApp::control_not_done(std::string_view control_id, std::string_view message) {
  // Refused because another request holds the runner: the line names that work, and goes once it
  // has ended, when a press would be taken again.
  if (message == kAnotherRunning && m_running_key) {
    std::string words = running_work_words();
    if (words.front() >= 'a' && words.front() <= 'z') words.front() = static_cast<char>(words.front() - 'a' + 'A');
    // True while that request holds the runner and, when its work was still running, until the
    // work has ended.
    const bool was_running = m_status.get().is_running(*m_running_key);
    post_notice(control_id,
                StatusLine::error(fmt::format("{} is still running; try again once it has finished.", words)),
                [this, was_running, key = *m_running_key] {
                  return m_running_key == key && (!was_running || m_status.get().is_running(key));
                });
    return;
  }
  StatusLine line = StatusLine::error(std::string(message.empty() ? kControlNotDoneText : message));
  // The change of a press whose pane the person left meanwhile: said by that pane, when it is shown
  // again, never by the pane shown now.
  if (m_press_running && m_press_running->control_id == control_id) {
    if (const auto pane = pane_of_press(*m_press_running); pane && pane != m_content_pane) {
      line.text = as_sentence(line.text);
      work_place(*pane).lines()->put(std::string(kPaneLine), std::move(line));
      return;
    }
  }
  post_notice(control_id, std::move(line));
}

std::optional<Pane> SettingsApp::running_pane() const {
  if (!m_running || !m_running_key) return std::nullopt;
  const std::string_view key = *m_running_key;
  const auto kind = records::operation_kind(key.substr(0, key.find(':')));
  if (!kind) return std::nullopt;
  return pane_from_id(records::operation_kind_info(*kind).pane_id);
}

namespace {

// Only a control that follows a document key is drawn at the value asked: it is drawn from that
// key again at every pass, so nothing asked of it outlives the press. One its pane sets itself (a
// switch whose state is unknown among them) is left to the pane.
bool follows_key(const w::toggle::Toggle& toggle) { return !toggle.state_unknown() && toggle.document_key().has_value(); }
bool follows_key(const w::Slider& slider) { return slider.document_key().has_value(); }

template <class Control>
Control* find_following(w::Widget& tree, std::string_view control_id) {
  if (auto* control = dynamic_cast<Control*>(&tree); control != nullptr && tree.control_id() == control_id) {
    return follows_key(*control) ? control : nullptr;
  }
  for (w::Widget& child : tree.children_mut()) {
    if (auto* found = find_following<Control>(child, control_id)) return found;
  }
  return nullptr;
}

}  // namespace

void SettingsApp::show_asked_switches() {
  if (!m_running) m_press_running.reset();
  w::Widget* content = m_shell ? m_shell->content() : nullptr;
  if (content == nullptr) return;
  const auto show = [&](const w::ControlInvocation& press) {
    if (const bool* on = std::get_if<bool>(&press.value)) {
      if (auto* toggle = find_following<w::toggle::Toggle>(*content, press.control_id)) toggle->set_value(*on);
    } else if (const double* level = std::get_if<double>(&press.value)) {
      if (auto* slider = find_following<w::Slider>(*content, press.control_id)) slider->set_value(*level);
    }
  };
  // The pane draws the stored value until the change is done; a later press waiting its turn
  // asks for what is drawn.
  if (m_press_running) show(*m_press_running);
  for (const std::shared_ptr<WorkPlace>& place : m_places) {
    if (!place) continue;
    for (const auto& held : place->held_presses()) show(held.second);
  }
}

std::optional<Pane> SettingsApp::pane_of_press(const w::ControlInvocation& press) {
  if (!press.action) return std::nullopt;
  std::optional<Pane> pressed = pane_by_section_id(press.action->resource);
  if (!pressed) pressed = actions::item_owner(press.action->resource);
  return pressed;
}

bool SettingsApp::waits_for_runner(const w::ControlInvocation& press) {
  if (press.action.has_value() && std::holds_alternative<double>(press.value)) return true;
  if (!m_running || !m_running_from_window || !press.action) return false;
  const std::optional<Pane> running = running_pane();
  if (!running) return false;
  const std::optional<Pane> pressed = pane_of_press(press);
  return pressed == running;
}

void SettingsApp::tell_refusal_of_outside_request(const w::OperationContext& context, std::string_view message) {
  if (context.origin == "local" || context.action_resource.empty() || !m_shell) return;
  w::Widget* content = m_shell->content();
  if (content == nullptr) return;
  for (const w::ControlActionBinding& binding : content->control_action_bindings()) {
    if (binding.action && binding.action->resource == context.action_resource &&
        binding.action->action == context.action_id) {
      control_not_done(binding.control_id, message);
      return;
    }
  }
}

std::string SettingsApp::running_work_words() const {
  const std::string_view key = m_running_key ? std::string_view(*m_running_key) : std::string_view();
  const auto kind = records::operation_kind(key.substr(0, key.find(':')));
  if (!kind) return "another request";
  const std::string_view pane_id = records::operation_kind_info(*kind).pane_id;
  const auto pane = pane_from_id(pane_id);
  // The pane names its running change in its work place.
  if (pane && m_places[static_cast<std::size_t>(*pane)]) {
    if (auto words = m_places[static_cast<std::size_t>(*pane)]->ledger().named_work(key)) return std::move(*words);
  }
  if (pane) return fmt::format("another request to {}", title(*pane));
  return "another request";
}

void SettingsApp::post_notice(std::string_view control_id, StatusLine line, OutcomeSlots::Holds holds) {
  if (line.text.empty()) return;
  // Read as a sentence of its own: the reason comes in the words the service or runner gave.
  line.text = as_sentence(line.text);
  w::Widget* content = m_shell ? m_shell->content() : nullptr;
  if (control_id.empty() || content == nullptr || !post_to_slot(*content, control_id, line, holds)) {
    m_notices->put(std::string(kPaneLineSlot), std::move(line), std::move(holds));
  }
  // The line reads it at its next pass; a notice that arrives between passes still gets one.
  zorv_ui::wake::WakeHandle::create().wake();
}

SettingsApp::~SettingsApp() {
  // The pane that would perform a pending request goes away with the window.
  if (m_running) interrupt_running_request(kPaneClosedFailure);
  if (m_look_watch) m_look_watch->stop();
}

void SettingsApp::refresh_accounts() {
  // A reading under way may have begun before what asks for this one.
  (void)m_account_reading.ask();
}

AccountListing SettingsApp::account_listing_now() const {
  auto last = m_account_reading.last();
  if (!last) return AccountListing{{}, std::string(kAccountsNotReadYet)};
  if (*last) return **last;
  // The reading itself failed (it threw): nothing was seen of the store.
  return AccountListing{{}, "accounts.json: " + last->error()};
}

w::WidgetBox SettingsApp::build_nav() const {
  return sidebar::build_sidebar(m_selected, m_applied_query, m_pending_pane);
}

// ---- layout ----

layout::NodeId SettingsApp::build_layout(layout::LayoutContext& ctx) {
  const float scale = layout_ui_scale(ctx);
  if (!m_shell || std::bit_cast<std::uint32_t>(scale) != std::bit_cast<std::uint32_t>(m_ui_scale)) {
    m_ui_scale = scale;
    if (m_shell) drop_content();
    w::WidgetBox nav = build_nav();
    w::WidgetBox content = pane_content();
    auto shell = Shell::create(std::move(nav), std::move(content));
    auto search = w::text_input::TextInput::from_state(m_search_text);
    search->with_kind(static_cast<std::uint8_t>(w::text_input::InputKind::search))
        .with_id(std::string(kSearchFieldId))
        .with_placeholder(std::string(kSearchPlaceholder))
        .with_size(kSearchTextSize);
    shell->with_search(std::move(search)).with_narrow_screen(kNarrowBreakpoint, kSidebarWidth, true);
    m_shell = std::move(shell);
    // A request that came before the first frame learns only now that its pane cannot take it.
    fail_unperformable_request();
  }
  const layout::NodeId shell_node = m_shell->build_layout(ctx);
  layout::Style style;
  style.width = layout::Dimension::percent(100);
  style.height = layout::Dimension::percent(100);
  style.align_items = layout::Align::stretch;
  const layout::NodeId kids[] = {shell_node};
  m_node = ctx.tree.new_node(style, kids);
  return m_node;
}

void SettingsApp::apply_layout(layout::LayoutContext& ctx, zorv_ui::Point origin) {
  if (!ctx.tree.contains(m_node)) return;
  const layout::NodeLayout box = ctx.tree.layout(m_node);
  m_rect = {origin.x + box.x, origin.y + box.y, origin.x + box.x + box.width, origin.y + box.y + box.height};
  if (!m_shell) return;
  m_shell->apply_layout(ctx, {m_rect.x0, m_rect.y0});
  if (std::exchange(m_reveal_selected, false)) {
    const double offset = nav_offset();
    reveal_selected_row();
    // The rows are placed again at the revealing offset; the layout itself holds.
    if (nav_offset() != offset) m_shell->apply_layout(ctx, {m_rect.x0, m_rect.y0});
  }
}

double SettingsApp::nav_offset() {
  const w::Scrollable* scroll = m_shell ? first_scrollable(m_shell->nav()) : nullptr;
  return scroll != nullptr ? scroll->offset() : 0.0;
}

void SettingsApp::draw(const zorv_ui::draw::DrawArgs& args) {
  if (m_shell) m_shell->draw(args);
}

void SettingsApp::draw_with_presence(const zorv_ui::draw::DrawArgs& args, const w::PresenceContext& presence) {
  if (m_shell) m_shell->draw_with_presence(args, presence);
}

void SettingsApp::handle_event(const w::Event& event, double scale, w::EventContext& ctx) {
  if (!m_shell || m_node == layout::kNoNode) return;
  ctx.path.push_back(0);
  m_shell->handle_event(event, scale, ctx);
  ctx.path.pop_back();
}

w::ChildList SettingsApp::children() const {
  if (!m_shell) return {};
  return {static_cast<const w::Widget*>(m_shell.get())};
}

w::ChildListMut SettingsApp::children_mut() {
  if (!m_shell) return {};
  return {static_cast<w::Widget*>(m_shell.get())};
}

// ---- sync and selection ----

void SettingsApp::sync(w::SyncContext& ctx) {
  // A preference write that ended shows in the keys before any pane reads them.
  if (ctx.document != nullptr) actions::preference_writes::receive(*ctx.document);
  if (m_publish_after_apply && ctx.document != nullptr) {
    // The action document is a view of the files: a key the runner's save changed shows it.
    actions::StoredPreferences stored;
    constexpr std::string_view kRunnerSaved[] = {panes::region::key::kTimeFormat};
    actions::publish_stored(*ctx.document, kRunnerSaved, stored);
    m_publish_after_apply = false;
  }
  const std::uint8_t pending = m_pending_pane.get();
  if (pending != kNoPane) {
    (void)m_pending_pane.set(kNoPane);
    if (const auto pane = pane_from_byte(pending)) select_pane(*pane);
  }
  std::string query = m_search_text.get();
  if (query != m_applied_query) {
    m_applied_query = std::move(query);
    m_structure_dirty = true;
    w::WidgetBox nav = build_nav();
    if (m_shell) m_shell->set_nav(std::move(nav));
  }
  show_pane_once_chosen();
  perform_intents();
  if (m_shell) m_shell->sync(ctx);
  // What ended for a pane that is not shown, or after the shown one's pass.
  for (const std::shared_ptr<WorkPlace>& place : m_places) {
    if (place) place->take_unattended();
  }
  if (const auto pane = std::exchange(m_reload_after_work, std::nullopt); pane && *pane == m_selected) {
    reload_shown_pane();
  }
  show_asked_switches();
  fail_unperformable_request();
  end_request_under_foreign_status();
}

void SettingsApp::show_pane_once_chosen() {
  if (!m_content_awaits_choice || backend_choice::pane_waits(m_selected)) return;
  if (backend_choice::choices_made() == m_content_choices) return;
  // A stand-in for an absent service asks it again itself (its part), and stays while the answer
  // is that it is still absent.
  if (m_content_absent && backend_choice::pane_unavailable(m_selected)) {
    m_content_choices = backend_choice::choices_made();
    return;
  }
  // The stand-in holds no request (the runner refuses those of a pane still waiting), so only
  // the content is replaced.
  w::WidgetBox content = pane_content();
  m_structure_dirty = true;
  if (m_shell) m_shell->set_content(std::move(content));
}

void SettingsApp::select_pane(Pane pane) {
  // Opening a pane whose service was absent asks that service again; the pane shows its loading
  // state meanwhile. Before the first layout the choice made at start is still fresh.
  if (m_shell && backend_choice::probe_again(pane) && pane == m_selected) {
    // Opened again while it says its service is absent: asked again, in place.
    reload_shown_pane();
    return;
  }
  bring_into_view(pane);
}

void SettingsApp::bring_into_view(Pane pane) {
  if (pane == m_selected) return;
  m_selected = pane;
  // Presses still waiting their turn stay queued: each names its action, which the runner carries
  // out without the pane, so moving on to another pane loses no value the person asked for.
  m_structure_dirty = true;
  rebuild_shell();
  if (m_shell) m_shell->notify_selection();
}

void SettingsApp::drop_content() {
  // The instance goes at once: what it started runs on in the pane's work place.
  if (m_shell) (void)m_shell->swap_content(nullptr);
  if (m_running) interrupt_running_request(kPaneClosedFailure);
}

void SettingsApp::rebuild_shell() {
  // The pane instance shown is replaced; its work runs on in the pane's work place.
  drop_content();
  // Before the first layout nothing is shown: the first layout builds the chosen pane, and a
  // pane built here would only be dropped, with whatever readings its construction started. That
  // layout brings the chosen row into view, as a later selection's does.
  if (!m_shell) {
    m_reveal_selected = true;
    return;
  }
  w::WidgetBox nav = build_nav();
  w::WidgetBox content = pane_content();
  // The rebuilt sidebar keeps its place, and the next layout brings the chosen row into view
  // (a row chosen from outside may be anywhere).
  if (w::Scrollable* before = first_scrollable(m_shell->nav())) {
    if (w::Scrollable* after = first_scrollable(nav.get())) after->keep_offset(before->offset());
  }
  m_reveal_selected = true;
  m_shell->set_nav(std::move(nav));
  m_shell->set_content(std::move(content));
}

void SettingsApp::reload_shown_pane() {
  // The pane is read anew where the person left it: the content keeps its offset, and the
  // sidebar, which did not change, stays as it is. A pane that reads itself anew in place keeps
  // its controls too, so a slider being dragged or a list left open stays under the hand.
  if (m_shell && m_content_pane == m_selected && !m_content_awaits_choice) {
    if (PaneWidget* pane = shown_pane_widget(); pane != nullptr && pane->reload_in_place()) {
      m_structure_dirty = true;
      return;
    }
  }
  std::optional<double> offset;
  if (m_shell) {
    if (w::Scrollable* before = first_scrollable(m_shell->content())) offset = before->offset();
  }
  drop_content();
  w::WidgetBox content = pane_content();
  if (!m_shell) return;
  if (w::Scrollable* after = first_scrollable(content.get()); after != nullptr && offset) after->keep_offset(*offset);
  m_structure_dirty = true;
  m_shell->set_content(std::move(content));
}

bool SettingsApp::work_answers(std::string_view operation_key) const {
  return std::ranges::any_of(m_places, [&](const auto& place) { return place && place->answers(operation_key); });
}

WorkPlace& SettingsApp::work_place(Pane pane) {
  std::shared_ptr<WorkPlace>& place = m_places[static_cast<std::size_t>(pane)];
  if (!place) place = std::make_shared<WorkPlace>(m_status);
  return *place;
}

PaneWidget* SettingsApp::shown_pane_widget() {
  return m_shell && m_shell->content() != nullptr ? find_pane_widget(*m_shell->content()) : nullptr;
}

// A request the runner handed to a pane stays running until that pane publishes its outcome.
// Work already started for it (a change in a pane's work place, the runner's or the pane's) ends
// with its own outcome. Otherwise, when the pane is dropped first, or the shown
// pane is one that never takes intents, nothing of the request has started and nobody ever will
// start it: withdraw what was not taken and end the request failed, so its outcome is reported
// and the runner accepts requests again. A result already published under the running key is
// left to be reported; anything else in the status cell (another key, or none) can no longer
// end the request and is replaced by the failure.
void SettingsApp::interrupt_running_request(std::string_view reason) {
  if (!m_running_key) return;
  // Failing started work before it answers would report a change that may still be made.
  if (work_answers(*m_running_key)) return;
  const OperationStatus status = m_status.get();
  if (status.is_finished() && status.key == *m_running_key) return;
  // An intent its pane carries out with no instance is carried out all the same.
  if (const auto pane = pane_of_waiting_intent(); pane && performs_without_instance(*pane)) return;
  (void)withdraw_untaken_intent();
  (void)m_status.set(OperationStatus::failed(*m_running_key, std::string(reason)));
}

bool SettingsApp::withdraw_untaken_intent() {
  bool withdrawn = false;
  if (m_intent.get().intent) withdrawn = m_intent.set(OperationIntent{}).published || withdrawn;
  if (m_mesh_intent.get()) withdrawn = m_mesh_intent.set(DeviceMeshIntent{}).published || withdrawn;
  return withdrawn;
}

// Only the running request's own key may stand in the status cell while the mark is set; any
// other value means its outcome can never arrive there, so the request ends failed now instead
// of holding the runner until the program restarts.
void SettingsApp::end_request_under_foreign_status() {
  if (!m_running || !m_running_key) return;
  if (m_status.get().key == *m_running_key) return;
  interrupt_running_request(kStatusReplacedFailure);
}

void SettingsApp::fail_unperformable_request() {
  if (!m_running || m_content_performs != false) return;
  if (const auto pane = running_pane(); pane && performs_without_instance(*pane)) return;
  interrupt_running_request(kNoPerformerFailure);
}

bool SettingsApp::performs_without_instance(Pane pane) { return registration(pane).perform != nullptr; }

std::optional<Pane> SettingsApp::pane_of_waiting_intent() const {
  if (m_mesh_intent.get()) return Pane::DevicesSync;
  static constexpr Pane kByTag[] = {Pane::Updates,   Pane::Power,    Pane::Network,  Pane::Bluetooth, Pane::Sound,
                                    Pane::Displays,  Pane::Storage,  Pane::Printers, Pane::Users,     Pane::AgentModels};
  const IntentTag tag = m_intent.get().tag();
  if (tag == IntentTag::none) return std::nullopt;
  return kByTag[static_cast<std::size_t>(tag)];
}

void SettingsApp::perform_intents() {
  const std::optional<Pane> pane = pane_of_waiting_intent();
  if (!pane || !performs_without_instance(*pane)) return;
  std::optional<PaneIntent> intent;
  if (*pane == Pane::DevicesSync) {
    if (auto operation = local_state::take_device_mesh_intent(m_mesh_intent)) intent.emplace(std::move(*operation));
  } else if (auto waiting = m_intent.get(); waiting.intent) {
    (void)m_intent.set(OperationIntent{});
    intent.emplace(std::move(*waiting.intent));
  }
  if (!intent) return;
  const PaneCells cells{m_intent, m_status, m_mesh_intent, m_account_request, m_prober, m_accounts_root,
                        m_account_check_news};
  registration(*pane).perform(*intent, work_place(*pane), cells);
}

void SettingsApp::reveal_selected_row() {
  if (!m_shell || m_shell->nav() == nullptr) return;
  w::Scrollable* scroll = nullptr;
  const w::Widget* row = nullptr;
  const auto visit = [&](w::Widget& widget, const auto& self) -> void {
    if (scroll == nullptr) scroll = w::as<w::Scrollable>(widget);
    if (const auto* r = dynamic_cast<const sidebar::SidebarRow*>(&widget); r != nullptr && r->selected()) row = r;
    for (w::Widget& child : widget.children_mut()) self(child, self);
  };
  visit(*m_shell->nav(), visit);
  if (scroll != nullptr && row != nullptr) (void)scroll->reveal_descendant(row);
}

// ---- small answers ----

std::vector<std::string> SettingsApp::operation_kinds() const {
  std::vector<std::string> kinds;
  kinds.reserve(records::kOperationKinds.size());
  for (const auto& info : records::kOperationKinds) kinds.emplace_back(info.type_id);
  return kinds;
}

std::optional<w::AccessNode> SettingsApp::accessibility() const {
  w::AccessNode node;
  node.role = w::Role::button;  // role number 2: the toolkit's application frame
  node.label = "Settings";
  node.string_id = "settings.app";
  return node;
}

bool SettingsApp::needs_idle_sync() const { return m_shell && m_shell->needs_idle_sync(); }

bool SettingsApp::needs_animation_frame() const { return m_shell && m_shell->needs_animation_frame(); }

bool SettingsApp::layout_needs_measure() { return m_shell && m_shell->layout_needs_measure(); }

bool SettingsApp::take_structure_dirty() {
  const bool own = std::exchange(m_structure_dirty, false);
  if (m_shell && m_shell->take_structure_dirty()) {
    if (m_selected == Pane::ExternalAccounts) refresh_accounts();
    return true;
  }
  return own;
}

std::optional<std::any> SettingsApp::take_pending_value() {
  std::optional<std::any> found;
  const auto visit = [&found](w::Widget& widget, const auto& self) -> void {
    for (w::Widget& child : widget.children_mut()) {
      if (found) return;
      found = child.take_pending_value();
      if (found) return;
      self(child, self);
    }
  };
  visit(*this, visit);
  return found;
}

}  // namespace settings_app
