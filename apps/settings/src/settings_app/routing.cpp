// How the root widget takes operation requests: device-local effect operations go to the
// one-at-a-time runner, account requests take their own route, everything else travels the
// widget tree and ends in the root's own checks. Also the outcome of a started request.
#include <algorithm>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "account_records/access.hpp"
#include "records/account_operation.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/update_operation.hpp"
#include "actions/operation_keys.hpp"
#include "pane_support/file_writers.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
#include "actions/pane_registration.hpp"
#include "panes/agent_models/model_calls.hpp"
#include "settings_app/settings_app.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;
using records::AccountOperation;
using records::OperationKind;

namespace {

constexpr std::string_view kAccountKindMismatch = "operation kind does not match account operation";
constexpr std::string_view kUpdateKindMismatch = "operation kind does not match update operation";
constexpr std::string_view kProviderNeedsEffect = "provider configuration requires an effect operation";
constexpr std::string_view kUnknownAccountKind = "unknown account kind";
constexpr std::string_view kCheckRunning = "an account connection check is already running";
constexpr std::string_view kAccountGone = "account no longer exists";
constexpr std::string_view kNoCredential = "this account has no saved credential; sign in again first";
constexpr std::string_view kUnsupportedAccountType = "unsupported account type";
constexpr std::string_view kPaneGone = "Settings pane is no longer available";
constexpr std::string_view kCheckNotStarted = "the account connection check could not be started";
constexpr std::string_view kRemovalRunning = "an account removal is already running";
constexpr std::string_view kRemovalNotStarted = "the account removal could not be started";
constexpr std::string_view kApplyEndedWithoutResult = "the change ended without a result";
constexpr std::string_view kHeldAccountCancelled = "the account request was cancelled before the stored accounts were read";
constexpr std::string_view kProviderCancelled = "the provider change was cancelled before it started";

bool is_device_local_kind(std::string_view kind) {
  const auto k = records::operation_kind(kind);
  return k && *k != OperationKind::open_pane && *k != OperationKind::account && *k != OperationKind::agent_provider;
}

w::RouteAnswer failed(std::string_view message) { return w::Failed{std::string(message)}; }
w::ValidationAnswer verdict(std::string_view message) { return w::Verdict{std::string(message)}; }

w::RouteAnswer from_validation(const w::ValidationAnswer& answer) {
  if (const auto* v = std::get_if<w::Verdict>(&answer)) return w::Failed{v->message};
  if (std::holds_alternative<w::Accepted>(answer)) return w::Handled{};
  return w::NotHandled{};
}

// The kind an "Add" request names, by the word of its catalogue action.
std::optional<AccountKind> add_kind(std::string_view kind) {
  if (kind == "mail") return AccountKind::email;
  if (kind == "caldav") return AccountKind::caldav;
  if (kind == "webdav") return AccountKind::webdav;
  if (kind == "nextcloud") return AccountKind::nextcloud;
  return std::nullopt;
}

// The listed account with this id; none when there is none, or the store's refusal when it could
// not be read: an account it may hold is not said to be gone.
std::expected<std::optional<actions::AccountEntry>, std::string> find_account(const AccountListing& listed,
                                                                            const std::string& id) {
  if (listed.unread) return std::unexpected(settings::accounts::unread_store(*listed.unread));
  for (const actions::AccountEntry& a : listed.entries) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

// The stored account with this id, read on a worker; the store's refusal, or `kAccountGone` when
// it went since the listing the request was judged on.
std::expected<AccountRecord, std::string> stored_account(AccountServices& accounts, const AccountsRoot& root,
                                                         const std::string& id) {
  auto stored = accounts.load_accounts(root);
  if (!stored) return std::unexpected(settings::accounts::unread_store(stored.error()));
  for (AccountRecord& a : *stored) {
    if (a.id == id) return std::move(a);
  }
  return std::unexpected(std::string(kAccountGone));
}

}  // namespace

RunnerHost SettingsApp::runner_host() {
  return RunnerHost{.running = m_running,
                    .running_key = m_running_key,
                    .status = m_status,
                    .intent = m_intent,
                    .mesh_intent = m_mesh_intent,
                    // A window press that waited its turn stays where the person went since, unless
                    // only a shown instance of its pane can carry it out.
                    .select_pane =
                        [this](Pane p) {
                          if (!m_press_out_waited || (registration(p).performs_intents && !performs_without_instance(p))) {
                            bring_into_view(p);
                          }
                        },
                    .reload = [this] { reload_shown_pane(); },
                    .system = m_services.runner_system,
                    .apply_on_worker = [this](const std::string& key,
                                              RunnerJob job) { return start_runner_apply(key, std::move(job)); }};
}

bool SettingsApp::start_runner_apply(const std::string& key, RunnerJob job) {
  const auto kind = records::operation_kind(std::string_view(key).substr(0, key.find(':')));
  const std::optional<Pane> pane = kind ? pane_from_id(records::operation_kind_info(*kind).pane_id) : std::nullopt;
  if (!pane) return false;
  WorkPlace& place = work_place(*pane);
  // The change is the pane's work for as long as it runs, whether the pane is shown or not; the
  // request waits on it and is answered with what it came to.
  (void)place.change<PaneWidget>(
      key,
      [job = std::move(job)]() -> std::expected<RunnerOutcome, std::string> { return job(); },
      [this, pane = *pane](std::expected<RunnerOutcome, std::string> outcome, PaneWidget*, collab_doc::Document*) {
        RunnerOutcome ended = outcome ? std::move(*outcome) : RunnerOutcome{false, "the change failed: " + outcome.error()};
        m_publish_after_apply = m_publish_after_apply || ended.succeeded;
        // Read anew at the end of the pass, never from inside the shown pane's own.
        m_reload_after_work = pane;
        return ChangeOutcome{ended.succeeded, std::move(ended.message)};
      });
  return place.wait(key, key);
}

// The tick of a reading the shown pane asks again on its own time changes nothing on screen: only
// its answer may be drawn.
bool SettingsApp::settle_due_work() {
  // Taken before the readings are looked at: a reading whose time came just after they were
  // looked at is started at the next tick, at once, and never taken for a deadline the pass owns.
  const auto now = w::Deadline::from(std::chrono::steady_clock::now());
  PaneWidget* pane = shown_pane_widget();
  if (pane == nullptr || !pane->start_due_readings()) return false;
  // Any other deadline (a time of day the pane draws) is the pass's.
  const auto own = Widget::next_wake_deadline();
  return !own || *own > now;
}

bool SettingsApp::take_quiet_work() {
  bool due = false;
  for (const std::shared_ptr<WorkPlace>& place : m_places) {
    if (place && place->take_quiet()) due = true;
  }
  return due;
}

w::RouteAnswer SettingsApp::start_resource_operation_with_document(const w::OperationRequest& request) {
  const w::OperationBody& body = request.body;
  if (is_device_local_kind(body.kind) && body.mode == w::kModeEffect) {
    RunnerHost host = runner_host();
    w::RouteAnswer answer = start_device_local_operation(host, body.mode, body.kind, body.payload);
    if (std::holds_alternative<w::Started>(answer)) {
      m_running = true;
      m_running_from_window = body.context.origin == "local";
      m_press_running = m_running_from_window ? std::exchange(m_press_out, std::nullopt) : std::nullopt;
      m_running_request = request.id;
      // A request for a pane that cannot take it ends here rather than waiting forever.
      fail_unperformable_request();
    } else if (const auto* refused = std::get_if<w::Failed>(&answer); refused && refused->message == kAnotherRunning) {
      tell_refusal_of_outside_request(body.context, refused->message);
    }
    return answer;
  }
  if (body.kind == AccountOperation::kTypeId) return account_route(request.id, body);
  if (body.kind == records::AgentProviderOperation::kTypeId) return provider_route(request.id, body);
  return route_operation(request);
}

// ---- provider route ----

// The request is a change of the provider file in the Agent Models place: it waits its turn
// behind the changes of that file before it, and what it came to is said on the provider's line
// there, whichever pane is shown by then.
w::RouteAnswer SettingsApp::provider_route(const w::RequestId& id, const w::OperationBody& body) {
  if (body.mode != w::kModeEffect) return failed(kProviderNeedsEffect);
  auto op = records::AgentProviderOperation::from_json_slice(std::string_view(body.payload));
  if (!op) return failed(op.error().to_string());
  auto ended = std::make_shared<std::optional<w::OperationOutcome>>();
  std::string key = panes::agent_models::start_provider_request(
      work_place(Pane::AgentModels), m_services.providers, std::move(*op), ++m_provider_number,
      [ended](bool succeeded, std::string message) {
        using Outcome = w::OperationOutcome;
        *ended = Outcome{succeeded ? Outcome::Kind::succeeded : Outcome::Kind::failed, {}, std::move(message)};
      });
  m_provider_changes.push_back(ProviderChange{.id = id, .key = std::move(key), .ended = std::move(ended)});
  return w::Started{};
}

// A change under way is not withdrawn by a cancel: it ends with what it did. One still waiting
// its turn is dropped unrun.
std::optional<w::OperationOutcome> SettingsApp::provider_change_outcome(const w::RequestId& id, bool cancel) {
  const auto it = std::ranges::find_if(m_provider_changes, [&](const ProviderChange& c) { return c.id == id; });
  if (it == m_provider_changes.end()) return std::nullopt;
  WorkPlace& place = work_place(Pane::AgentModels);
  // With no instance shown, the change's end is taken here too: the outcome is asked for between
  // the window's passes, and no pass may come while no window is drawn.
  if (place.instance() == nullptr) place.take_unattended();
  std::optional<w::OperationOutcome> outcome;
  if (*it->ended) {
    outcome = std::move(**it->ended);
    if (outcome->kind == w::OperationOutcome::Kind::succeeded) select_pane(Pane::AgentModels);
  } else if (cancel && place.queued(it->key)) {
    place.withdraw_queued(it->key);
    outcome = w::OperationOutcome{w::OperationOutcome::Kind::cancelled, {}, std::string(kProviderCancelled)};
  } else {
    return std::nullopt;
  }
  m_provider_changes.erase(it);
  return outcome;
}

// ---- account route ----

w::RouteAnswer SettingsApp::account_route(const w::RequestId& id, const w::OperationBody& body, bool may_hold) {
  auto op = AccountOperation::from_json_slice(std::string_view(body.payload));
  if (!op) return failed(op.error().to_string());
  select_pane(Pane::ExternalAccounts);
  if (body.mode == 0) return failed(kAccountKindMismatch);
  const auto& v = op->value;
  // A request judged on the listing of the store that comes before its first reading has come
  // back would be refused for want of it: it waits for a reading instead.
  if (may_hold && !m_account_reading.answered()) {
    if (body.mode == w::kModeEffect && std::holds_alternative<AccountOperation::Test>(v)) {
      return hold_account_request(id, body, HeldFor::check);
    }
    if (body.mode == w::kModeEffect && std::holds_alternative<AccountOperation::Remove>(v)) {
      return hold_account_request(id, body, HeldFor::removal);
    }
    if (body.mode != w::kModeEffect && std::holds_alternative<AccountOperation::Add>(v)) {
      return hold_account_request(id, body, HeldFor::form);
    }
  }
  if (body.mode == w::kModeEffect) {
    if (std::holds_alternative<AccountOperation::SubmitForm>(v) ||
        std::holds_alternative<AccountOperation::SubmitReauthentication>(v)) {
      w::OperationBody again{w::kModeEffect, body.kind, op->serialize(), body.context};
      return from_validation(validate_operation(again));
    }
    if (const auto* test = std::get_if<AccountOperation::Test>(&v)) return start_account_check(id, test->id);
    if (const auto* remove = std::get_if<AccountOperation::Remove>(&v)) return remove_account(id, remove->id);
    return failed(kAccountKindMismatch);
  }
  if (std::holds_alternative<AccountOperation::SubmitForm>(v) ||
      std::holds_alternative<AccountOperation::SubmitReauthentication>(v) ||
      std::holds_alternative<AccountOperation::Test>(v) || std::holds_alternative<AccountOperation::Remove>(v)) {
    return failed(kAccountKindMismatch);
  }
  w::OperationBody again{w::kModeInterface, body.kind, op->serialize(), body.context};
  return from_validation(validate_operation(again));
}

w::RouteAnswer SettingsApp::hold_account_request(const w::RequestId& id, const w::OperationBody& body, HeldFor what) {
  // One check and one removal at a time, whether it runs or waits.
  if (what == HeldFor::check && account_check_in_flight()) return failed(kCheckRunning);
  if (what == HeldFor::removal && account_removal_in_flight()) return failed(kRemovalRunning);
  // The reading's end wakes the loop, which then asks for the request's outcome.
  m_held_account_requests.push_back(HeldAccountRequest{id, body, what, m_account_reading.ask()});
  return w::Started{};
}

bool SettingsApp::holds(HeldFor what) const {
  return std::ranges::any_of(m_held_account_requests, [&](const HeldAccountRequest& h) { return h.what == what; });
}

std::optional<w::OperationOutcome> SettingsApp::held_account_outcome(const w::RequestId& id, bool cancel) {
  using Outcome = w::OperationOutcome;
  const auto it = std::ranges::find_if(m_held_account_requests, [&](const HeldAccountRequest& h) { return h.id == id; });
  if (it == m_held_account_requests.end()) return std::nullopt;
  if (cancel) {
    m_held_account_requests.erase(it);
    return Outcome{Outcome::Kind::cancelled, {}, std::string(kHeldAccountCancelled)};
  }
  if (!m_account_reading.ended(it->reading)) return std::nullopt;
  const HeldAccountRequest held = std::move(*it);
  m_held_account_requests.erase(it);
  // Made now as if it came now; a reading that could not be made answers it as well.
  const w::RouteAnswer answer = account_route(held.id, held.body, false);
  if (const auto* refused = std::get_if<w::Failed>(&answer)) return Outcome{Outcome::Kind::failed, {}, refused->message};
  // A check or removal started under the request's id; its worker's end brings its outcome.
  if (std::holds_alternative<w::Started>(answer)) return std::nullopt;
  return Outcome{Outcome::Kind::succeeded, {}, {}};
}

w::RouteAnswer SettingsApp::start_account_check(const w::RequestId& id, const std::string& account_id) {
  if (account_check_in_flight()) return failed(kCheckRunning);
  // Judged on the last reading of the store, which a request from another program waited for.
  const auto found = find_account(account_listing_now(), account_id);
  if (!found) return failed(found.error());
  if (!*found) return failed(kAccountGone);
  auto [tx, rx] = base::channel<workers::CheckResult>();
  // The account and its secret are read on the check's worker: the key store may not answer for
  // its whole limit, and the interface thread never opens the store.
  const bool started = workers::spawn(
      std::nullopt, [accounts = m_services.accounts, root = m_accounts_root, prober = m_prober, account_id,
                     tx = std::move(tx), wake = zorv_ui::wake::WakeHandle::create()]() mutable {
        std::optional<base::SecretBuffer> secret;
        std::string why(kNoCredential);
        std::expected<AccountRecord, std::string> account = std::unexpected(std::string());
        try {
          account = stored_account(*accounts, root, account_id);
          if (!account) why = account.error();
          if (account) secret = accounts->read_secret(root, account->id);
        } catch (const std::exception& e) {
          why = std::string("the saved credential could not be read: ") + e.what();
        }
        if (account && secret) {
          workers::account_check(prober, *account, *secret, tx);
        } else {
          (void)tx.send(std::unexpected(std::move(why)));
        }
        wake.wake();
      });
  if (!started) return failed(kCheckNotStarted);
  m_account_check.emplace(AccountCheck{id, account_id, std::move(rx)});
  (void)m_account_check_news.set(AccountCheckNews{AccountCheckNews::State::running, account_id, {}});
  return w::Started{};
}

w::RouteAnswer SettingsApp::remove_account(const w::RequestId& id, const std::string& account_id) {
  if (account_removal_in_flight()) return failed(kRemovalRunning);
  // Judged on the last reading of the store; the removal reads it again under the lock.
  const auto found = find_account(account_listing_now(), account_id);
  if (!found) return failed(found.error());
  const std::optional<actions::AccountEntry>& account = *found;
  if (!account) return failed(kAccountGone);
  const auto kind = settings::accounts::kind_for_type_id(account->kind);
  if (!kind) return failed(kUnsupportedAccountType);
  auto [tx, rx] = base::channel<RemovalResult>();
  // The removal empties the key store too, which may not answer for its whole limit: it runs on
  // a worker and the request is answered once it ends.
  const bool started = workers::start_one_shot(
      std::nullopt, "account removal", std::move(tx),
      [accounts = m_services.accounts, root = m_accounts_root, kind = *kind, account_id]() -> RemovalResult {
        return accounts->remove_account(root, kind, account_id);
      },
      zorv_ui::wake::WakeHandle::create());
  if (!started) return failed(kRemovalNotStarted);
  m_account_removal.emplace(AccountRemoval{id, std::move(rx)});
  return w::Started{};
}

// ---- the root's own checks ----

w::ValidationAnswer SettingsApp::validate_account_operation(const w::OperationBody& body) {
  auto op = AccountOperation::from_json_slice(std::string_view(body.payload));
  if (!op) return verdict(op.error().to_string());
  select_pane(Pane::ExternalAccounts);
  if (body.mode == 0) return verdict(kAccountKindMismatch);
  const auto publish = [this](AccountRequest request) {
    (void)m_account_request.set(std::move(request));
    return w::ValidationAnswer{w::Accepted{}};
  };
  const auto& v = op->value;
  using Tag = AccountRequest::Tag;
  if (body.mode == w::kModeEffect) {
    if (std::holds_alternative<AccountOperation::SubmitForm>(v)) return publish({Tag::submit_form, {}, {}});
    if (std::holds_alternative<AccountOperation::SubmitReauthentication>(v)) return publish({Tag::submit_reauth, {}, {}});
    return verdict(kAccountKindMismatch);
  }
  if (const auto* add = std::get_if<AccountOperation::Add>(&v)) {
    const auto kind = add_kind(add->kind);
    if (!kind) return verdict(kUnknownAccountKind);
    // A form over a store that does not read could save nothing: refused at once, naming the file,
    // which the pane brought into view says too.
    if (const auto unread = account_listing_now().unread) return verdict(settings::accounts::unread_store(*unread));
    return publish({Tag::open_add, *kind, {}});
  }
  if (const auto* open = std::get_if<AccountOperation::Open>(&v)) return publish({Tag::open_edit, {}, open->id});
  if (const auto* edit = std::get_if<AccountOperation::Edit>(&v)) return publish({Tag::open_edit, {}, edit->id});
  if (const auto* reauth = std::get_if<AccountOperation::Reauthenticate>(&v)) {
    return publish({Tag::open_reauth, {}, reauth->id});
  }
  if (std::holds_alternative<AccountOperation::CancelForm>(v)) return publish({Tag::cancel_form, {}, {}});
  if (std::holds_alternative<AccountOperation::CancelReauthentication>(v)) return publish({Tag::cancel_reauth, {}, {}});
  return verdict(kAccountKindMismatch);
}

w::ValidationAnswer SettingsApp::validate_operation(const w::OperationBody& body) {
  if (body.kind == records::UpdateOperation::kTypeId && body.mode == w::kModeInterface) {
    auto op = records::UpdateOperation::from_json_slice(std::string_view(body.payload));
    if (!op) return verdict(op.error().to_string());
    if (!std::holds_alternative<records::UpdateOperation::ReviewRollback>(op->value)) return verdict(kUpdateKindMismatch);
    select_pane(Pane::Updates);
    // The review is the Updates pane's to open: it takes it as its intent. An intent already in
    // the cell belongs to a request that runs, which a review must not push aside.
    if (m_intent.get().tag() == IntentTag::none) (void)local_state::set_device_result(m_intent, std::move(*op));
    return w::Accepted{};
  }
  if (body.kind == AccountOperation::kTypeId) return validate_account_operation(body);
  if (body.kind == records::kOpenPaneTypeId && body.mode == w::kModeInterface) {
    // The payload is the pane id as a JSON string, read by the same strict reader as every payload.
    auto pane_id = base::json::from_text<std::string>(body.payload);
    if (!pane_id) return verdict(pane_id.error().to_string());
    for (const Pane pane : sidebar_order()) {
      if (id(pane) == *pane_id) {
        select_pane(pane);
        return w::Accepted{};
      }
    }
    return verdict(kPaneGone);
  }
  return w::NotMine{};
}

// ---- outcomes ----

std::optional<w::OperationOutcome> SettingsApp::device_local_outcome(bool cancel) {
  end_request_under_foreign_status();
  std::optional<w::OperationOutcome> outcome = take_device_local_outcome(m_status, m_running_key);
  // Cancel withdraws only what no pane has taken yet. A taken request runs on to its own
  // outcome: freeing the runner now would let a second request run beside it and drop the first
  // outcome. The endpoint keeps asking after a cancel, so that outcome is still reported.
  if (!outcome && cancel && withdraw_untaken_intent()) {
    (void)m_status.set(OperationStatus::none());
    m_running_key.reset();
    outcome = w::OperationOutcome{w::OperationOutcome::Kind::cancelled, {}, std::string(kDeviceLocalCancelled)};
  }
  if (outcome) {
    m_running = false;
    // Nothing else may wake the loop before the next input: the held level goes out on the pass
    // this starts.
    if (presses_held()) zorv_ui::wake::WakeHandle::create().wake();
  }
  return outcome;
}

std::optional<w::ControlInvocation> SettingsApp::take_control_invocation() {
  m_press_out.reset();
  m_press_out_waited = false;
  while (auto inv = Widget::take_control_invocation()) {
    // The person acted again: what the status line said of an earlier press is answered.
    m_notices->pressed();
    if (!waits_for_runner(*inv)) {
      m_press_out = *inv;
      return inv;
    }
    // Kept in the work place of the pane pressed; for one control only the last value asked is
    // carried out (the one that runs already is not withdrawn). A control button's own handler
    // never waits.
    const std::optional<Pane> pane = pane_of_press(*inv);
    if (!pane) return inv;
    work_place(*pane).hold_press(std::move(*inv), ++m_press_order);
  }
  if (m_running) return std::nullopt;
  std::optional<w::ControlInvocation> next = take_first_held_press();
  if (!next) return std::nullopt;
  m_press_out = *next;
  m_press_out_waited = true;
  return next;
}

std::optional<w::ControlInvocation> SettingsApp::take_first_held_press() {
  WorkPlace* first = nullptr;
  std::optional<std::uint64_t> order;
  for (const std::shared_ptr<WorkPlace>& place : m_places) {
    if (!place) continue;
    const auto at = place->first_press_order();
    if (at && (!order || *at < *order)) {
      order = at;
      first = place.get();
    }
  }
  return first != nullptr ? first->take_first_press() : std::nullopt;
}

bool SettingsApp::presses_held() const {
  return std::ranges::any_of(m_places, [](const auto& place) { return place && place->first_press_order(); });
}

std::optional<w::OperationOutcome> SettingsApp::account_check_outcome(bool cancel) {
  using News = AccountCheckNews;
  if (cancel) {
    (void)m_account_check_news.set(
        News{News::State::failed, m_account_check->account_id, std::string(kConnectionCheckCancelled)});
    m_account_check.reset();
    return w::OperationOutcome{w::OperationOutcome::Kind::cancelled, {}, std::string(kConnectionCheckCancelled)};
  }
  auto outcome = workers::poll_account_check(m_account_check->result);
  if (outcome) {
    const bool passed = outcome->kind == w::OperationOutcome::Kind::succeeded;
    (void)m_account_check_news.set(
        News{passed ? News::State::passed : News::State::failed, m_account_check->account_id, outcome->message});
    m_account_check.reset();
    // The shown pane draws the outcome at its next pass, which this asks for.
    zorv_ui::wake::WakeHandle::create().wake();
  }
  return outcome;
}

// A removal under way is not withdrawn by a cancel: it ends with what it did.
std::optional<w::OperationOutcome> SettingsApp::account_removal_outcome() {
  using Outcome = w::OperationOutcome;
  auto received = m_account_removal->result.try_recv();
  if (!received && received.error() == base::RecvError::empty) return std::nullopt;
  m_account_removal.reset();
  // What the worker did is read back whatever it answered; the shown pane is read anew in place
  // of the old one, the sidebar left as it is.
  refresh_accounts();
  reload_shown_pane();
  if (!received) return Outcome{Outcome::Kind::failed, {}, "the account removal ended without a result"};
  if (!*received) return Outcome{Outcome::Kind::failed, {}, std::move(received->error())};
  return Outcome{Outcome::Kind::succeeded, {}, settings::accounts::removal_text(**received)};
}

std::optional<w::OperationOutcome> SettingsApp::operation_failure(const w::RequestId& id, bool cancel) {
  if (m_running && id == m_running_request) return device_local_outcome(cancel);
  if (std::ranges::any_of(m_held_account_requests, [&](const HeldAccountRequest& h) { return h.id == id; })) {
    return held_account_outcome(id, cancel);
  }
  if (m_account_check && id == m_account_check->id) return account_check_outcome(cancel);
  if (m_account_removal && id == m_account_removal->id) return account_removal_outcome();
  if (std::ranges::any_of(m_provider_changes, [&](const ProviderChange& c) { return c.id == id; })) {
    return provider_change_outcome(id, cancel);
  }
  if (!m_shell) return std::nullopt;
  return Widget::operation_failure(id, cancel);
}

}  // namespace settings_app
