#pragma once
// The External Accounts pane: the person's mail, calendar, file and Nextcloud accounts, an
// add/edit form, a form that replaces an account's saved password, and a removal confirmation.
// A new or changed account, and a replacement password, is first signed in to its server by the
// account check, a task of the pane's work place; only when the check succeeds is anything written.
//
// State, loading, the rows and the form's validation are in accounts_state.cpp, the controller
// (`sync`) in accounts_controller.cpp and the view in accounts_view.cpp.
//
// Typed passwords live only in SecretBuffer storage: the two masked fields edit the pane's own
// buffers, and the pending submission and credential change hold private copies. Every one of
// them is zeroed when its form is cleared, cancelled or saved, when its check is dropped and when
// the pane goes. The other form texts are text cells, never control-document entries.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_records/access.hpp"
#include "account_records/account_records.hpp"
#include "account_records/lists.hpp"
#include "accounts/records.hpp"
#include "account_records/transaction.hpp"
#include "accounts/vault.hpp"
#include "base/secret_buffer.hpp"
#include "collab_doc/document.hpp"
#include "records/account_operation.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/pane_cells.hpp"
#include "pane_support/status_slot.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/widget/button.hpp"

namespace panes::accounts {

using AccountsRoot = settings::accounts::AccountsRoot;
using AccountKind = settings::accounts::AccountKind;
using CheckResult = std::expected<std::string, std::string>;
using SteadyClock = std::chrono::steady_clock;

// ---- kinds ----

struct KindInfo {
  std::string_view id;     // in control ids, action ids and generated account ids
  std::string_view label;  // the section's and the form's title
};
[[nodiscard]] const KindInfo& kind_info(AccountKind kind);

// ---- control ids ----

namespace control {
inline constexpr std::string_view kAdd = "settings.accounts.add.";
inline constexpr std::string_view kEdit = "settings.accounts.edit.";
inline constexpr std::string_view kFormSave = "settings.accounts.form.save";
inline constexpr std::string_view kFormCancel = "settings.accounts.form.cancel";
inline constexpr std::string_view kReauth = "settings.accounts.reauth.";
inline constexpr std::string_view kReauthSave = "settings.accounts.reauth.save";
inline constexpr std::string_view kReauthCancel = "settings.accounts.reauth.cancel";
inline constexpr std::string_view kTest = "settings.accounts.test.";
inline constexpr std::string_view kRemove = "settings.accounts.remove.";
inline constexpr std::string_view kRemoveConfirm = "settings.accounts.remove.confirm";
inline constexpr std::string_view kRemoveCancel = "settings.accounts.remove.cancel";
// The line under an account's check button.
inline constexpr std::string_view kCheckLine = "settings.accounts.check-line.";
// The kept lines of the account form, the reauthentication form and the removal question.
inline constexpr std::string_view kFormStatus = "settings.accounts.form-status";
inline constexpr std::string_view kReauthStatus = "settings.accounts.reauth-status";
inline constexpr std::string_view kRemovalStatus = "settings.accounts.removal-status";

inline constexpr std::string_view kFieldName = "accounts.form.name";
inline constexpr std::string_view kFieldIdentity = "accounts.form.identity";
inline constexpr std::string_view kFieldUsername = "accounts.form.username";
inline constexpr std::string_view kFieldServer = "accounts.form.server";
inline constexpr std::string_view kFieldPassword = "accounts.form.password";
inline constexpr std::string_view kFieldReauthPassword = "accounts.reauth.password";
}  // namespace control

// ---- texts the controller and the view share ----

namespace text {
inline constexpr std::string_view kChecking = "Checking the account before saving\u2026";
inline constexpr std::string_view kOpeningVault = "Opening the account vault\u2026";
// The stored accounts, the pane's one part: the store with the statuses and the vault beside it.
inline constexpr std::string_view kStorePart = "accounts.store";
inline constexpr std::string_view kStoreWhat = "Accounts";
inline constexpr std::string_view kSaving = "Saving the account\u2026";
inline constexpr std::string_view kSavingCredential = "Saving the replacement credential\u2026";
inline constexpr std::string_view kWriteGone = "the save stopped unexpectedly";
inline constexpr std::string_view kWriteNotStarted = "the save could not be started";
inline constexpr std::string_view kCheckingCredential = "Checking the replacement credential\u2026";
inline constexpr std::string_view kTimedOut = "connection check timed out";
inline constexpr std::string_view kNoDraft = "account check result had no pending draft";
inline constexpr std::string_view kNoCredentialDraft = "credential check result had no pending draft";
inline constexpr std::string_view kCouldNotSave = "Could not save: ";
inline constexpr std::string_view kCouldNotUpdate = "Could not update credential: ";
inline constexpr std::string_view kCouldNotRemove = "Could not remove: ";
inline constexpr std::string_view kRemoving = "Removing\u2026";
inline constexpr std::string_view kRemovingNext = "Removing once the change under way has ended\u2026";
// An account's own check, started by its button or another program.
inline constexpr std::string_view kCheckRunning = "Checking\u2026";
inline constexpr std::string_view kCheckFailed = "Check failed: ";
// Validation, in the order the rules are tried.
inline constexpr std::string_view kEnterName = "enter a display name";
inline constexpr std::string_view kEnterEmail = "enter an email address";
inline constexpr std::string_view kEnterUsername = "enter a username";
inline constexpr std::string_view kInvalidEmail = "enter a valid email address";
inline constexpr std::string_view kInvalidUrl = "enter a valid server URL";
inline constexpr std::string_view kNeedHttps = "use an HTTPS server URL (localhost HTTP is allowed in development)";
inline constexpr std::string_view kUrlCredentials = "remove credentials from the server URL";
inline constexpr std::string_view kEnterPassword = "enter a password or app password";
inline constexpr std::string_view kAccountGone = settings::accounts::kAccountGone;
inline constexpr std::string_view kTypeChanged = "account type changed; refresh Settings and try again";
inline constexpr std::string_view kAlreadyConfigured = settings::accounts::kAlreadyConfigured;
inline constexpr std::string_view kMailSettings = "could not prepare email settings";
inline constexpr std::string_view kNoSavedCredential = "this account has no saved credential; enter one";
}  // namespace text

// ---- rows ----

struct AccountRow {
  std::string id;
  std::string title;
  std::string subtitle;
  bool enabled = true;
  AccountKind kind = AccountKind::email;
  bool operator==(const AccountRow&) const = default;
};

[[nodiscard]] std::vector<AccountRow> accounts_of_kind(const AccountsByKind& lists, AccountKind kind);

// ---- validation ----

// What the form holds, as typed.
struct FormTexts {
  std::string display_name;
  std::string identity;  // the e-mail address for mail, else the username
  std::string username;
  std::string server_url;
};

struct ValidatedAccount {
  ::accounts::Account account;
  ::accounts::AccountSecret secret;
};

// Checks the form and builds the record to store with its credential; the first failing rule's
// message otherwise. Writes nothing. The saved credential is read from `vault` when given (the
// pane's, opened on a worker), from the vault at `root` otherwise; the stored accounts are `store`
// when given (the pane's reading), read from `root` otherwise.
[[nodiscard]] std::expected<ValidatedAccount, std::string> validate_account_form(
    const AccountsRoot& root, AccountKind kind, const std::optional<std::string>& editing_id,
    const std::optional<std::string>& reuse_id, const FormTexts& texts, const base::SecretBuffer& password,
    const ::accounts::SecretVault* vault = nullptr, const ::accounts::AccountStore* store = nullptr);

// Fills the servers of a new mail configuration from its address; true when a preset matched.
bool mail_provider_preset(settings::accounts::AccountConfig& config);

// ---- pending checks ----

// A connection check a form started: its number, which its result is taken by (every check of the
// pane's work place has one of its own), when it is given up, and its result once in.
struct PendingAccountCheck {
  std::uint64_t id = 0;
  SteadyClock::time_point deadline;
  std::optional<CheckResult> result;
};

inline constexpr std::chrono::seconds kCheckDeadline{10};

[[nodiscard]] PendingAccountCheck start_check(std::uint64_t id, SteadyClock::time_point now);
// Gives `result`, the answer of the check numbered `id`, to `check` when that is the check it
// holds, and answers whether it did; otherwise the result is dropped, so that a check's result
// only ever acts on the form it was started from (not after Cancel, nor on a form that replaced it).
bool take_check_result(std::optional<PendingAccountCheck>& check, std::uint64_t id, CheckResult result);
// None while pending; the check's result once in, even past the deadline; failure "connection
// check timed out" once the deadline has come without one.
[[nodiscard]] std::optional<CheckResult> poll_check(PendingAccountCheck& check, SteadyClock::time_point now);

// ---- view helpers ----

// "never completed", "just now", "<n> min ago", "<n> h ago" or "<n> d ago".
[[nodiscard]] std::string time_phrase(std::optional<std::int64_t> last_success_unix, std::int64_t now_unix);
// The badge label of a row.
[[nodiscard]] std::string_view status_label(bool enabled, const ::accounts::AccountSyncStatus* status);

// A button bound to the action `action_id` of a one-action resource of the catalogue's
// external-account kind; `control_id` is also its document key, where its press is recorded when
// the pane takes it as a press (or when the button cannot be bound).
struct AccountAction {
  std::string resource_id;
  std::string resource_title;
  std::string_view action_id;
  std::string_view action_title;
  std::uint8_t effect_class = 2;
  records::AccountOperation operation;
  bool destructive = false;
};
[[nodiscard]] std::unique_ptr<zorv_ui::widget::Button> account_action_button(
    std::string control_id, std::string label, zorv_ui::widget::button::ButtonStyle style, const AccountAction& action);

// ---- the pane ----

// What the pane needs from outside besides the accounts layer; tests replace the clocks and the
// connection check.
struct AccountsPaneServices {
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  std::function<std::int64_t()> now_unix;  // empty: the system's wall clock
  // Checks `account` with `secret` (the check's own copy) and answers the result; it runs on the
  // check's worker and may take as long as it likes. Empty: the pane's prober signs in.
  std::function<CheckResult(const ::accounts::Account& account, base::SecretBuffer secret)> run_check;
};

class AccountsPane final : public settings_app::PaneWidget {
 public:
  // Loads the lists (with the one-time import for the default locations), the sync statuses and
  // the vault for `root`.
  [[nodiscard]] static std::unique_ptr<AccountsPane> load(AccountsRoot root, AccountsPaneServices services = {});
  AccountsPane(AccountsRoot root, AccountsPaneServices services);
  ~AccountsPane() override;

  void attach_app_check_slot(settings_app::AccountRequestCell cell) { m_requests = std::move(cell); }
  void attach_app_prober(settings_app::AccountProberHandle prober) { m_prober = std::move(prober); }
  // Each reading of the store is handed to the catalogue too.
  void attach_accounts_read(std::function<void(const std::vector<::accounts::Account>&)> read) {
    m_accounts_read = std::move(read);
  }
  // The root's account checks: the pane draws the running one and the last outcome on its account's card.
  void attach_app_check_news(settings_app::AccountCheckCell cell) {
    m_check_news = std::move(cell);
    take_check_news();
  }
  // What the card of `account_id` says of its last check; none before any.
  [[nodiscard]] std::optional<settings_app::StatusLine> check_line(std::string_view account_id) const;

  std::string_view widget_type_name() const override { return "settings::panes::accounts::AccountsPane"; }
  std::string_view type_name() const override { return "AccountsPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }
  [[nodiscard]] bool needs_idle_sync() const override;
  [[nodiscard]] std::optional<zorv_ui::widget::Deadline> next_wake_deadline() const override;
  // Another program changed the accounts (a removal, say): the lists, statuses and vault are read
  // again in this pane, so a form being typed, the reauthentication form and a check under way
  // stay as they are.
  bool reload_in_place() override {
    reload();
    return true;
  }
  // Records a click on an account button bound to a catalogue action (Add, Edit, Sign in again) as
  // a press in the pane's document; the rest goes to the host.
  bool take_own_input(zorv_ui::widget::ControlInvocation& invocation) override;

  // ---- what tests look at ----
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // The kind of the open account form; none while no form is open.
  [[nodiscard]] std::optional<AccountKind> form_kind() const { return m_form_kind; }
  [[nodiscard]] const std::optional<std::string>& editing_id() const { return m_editing_id; }
  [[nodiscard]] const std::optional<std::string>& form_notice() const { return m_form_notice; }
  [[nodiscard]] const std::optional<std::string>& reauth_target() const { return m_reauth_target; }
  [[nodiscard]] const std::optional<std::string>& reauth_notice() const { return m_reauth_notice; }
  [[nodiscard]] const std::optional<std::string>& removal_notice() const { return m_removal_notice; }
  [[nodiscard]] std::optional<std::string> pending_removal_id() const;
  // The confirmed removal: waiting for the write under way, or running.
  [[nodiscard]] std::optional<std::string> removing_id() const;
  [[nodiscard]] bool save_check_pending() const { return m_save_check.has_value(); }
  [[nodiscard]] bool credential_check_pending() const { return m_credential_check.has_value(); }
  // The connection checks started in the pane's work place so far, by any of its instances.
  [[nodiscard]] std::uint64_t checks_started() const { return work().kept<Kept>().checks; }
  [[nodiscard]] const AccountsByKind& lists() const { return m_lists; }
  [[nodiscard]] const std::vector<std::string>& removed_ids() const { return m_removed; }
  [[nodiscard]] bool uses_local_key() const { return m_vault && m_vault->uses_local_key(); }
  // What the intro says of the vault: the local key it uses, or why it did not open; none when
  // it opened with the desktop's key store.
  [[nodiscard]] std::optional<std::string> vault_note() const;
  // The accounts are loaded on a worker: the recovery of an interrupted transaction waits for
  // the transaction lock, and the vault's key store may not answer for its whole limit. The pane
  // shows its loading state and takes no request until they are loaded.
  [[nodiscard]] bool vault_opening() const { return part(text::kStorePart).reading; }
  // A write of the accounts runs or waits its turn in the pane's work place, whichever instance
  // asked for it.
  [[nodiscard]] bool write_pending() const { return work().lane_busy(kWriteLane); }
  // What the last removal said besides removing the account (its vault kept aside).
  [[nodiscard]] const std::optional<std::string>& removed_note() const { return m_removed_note; }
  [[nodiscard]] const settings_app::AccountRequestCell& request_cell() const { return m_requests; }
  // The form's cells and buffers, as the fields edit them.
  [[nodiscard]] const settings_app::TextCell& name_cell() const { return m_name; }
  [[nodiscard]] const settings_app::TextCell& email_cell() const { return m_email; }
  [[nodiscard]] const settings_app::TextCell& username_cell() const { return m_username; }
  [[nodiscard]] const settings_app::TextCell& server_cell() const { return m_server; }
  [[nodiscard]] const base::SecretBuffer& password_buffer() const { return m_password; }
  [[nodiscard]] const base::SecretBuffer& replacement_buffer() const { return m_replacement; }
  // Whether any secret is still held by a pending submission or credential change.
  [[nodiscard]] bool holds_pending_secret() const;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  struct PendingSubmission {
    std::string account_id;
    FormTexts texts;
    base::SecretBuffer password;
    std::optional<std::string> editing_id;
    AccountKind kind = AccountKind::email;
  };
  struct PendingCredentialChange {
    std::string account_id;
    ::accounts::AccountSecret secret;
  };
  struct PendingRemoval {
    AccountKind kind = AccountKind::email;
    std::string id;
  };
  // A save of the account or of a replacement credential, or a removal: each writes the vault, whose key store
  // may not answer for its whole limit, so it runs as a change of the pane's work place, one at a
  // time, and ends whether or not the pane is still shown.
  enum class WriteKind : std::uint8_t { account, credential, removal };
  // A note to show on success (empty for none), or the failure text.
  using WriteResult = std::expected<std::string, std::string>;
  static constexpr std::string_view kWriteLane = "accounts.write";
  // What the pane keeps in its work place: the kind of the write under way, for every instance.
  struct Kept {
    std::optional<WriteKind> writing;
    // The writes asked so far, which numbers each write's key.
    std::uint64_t asked = 0;
    // The connection checks started so far, which numbers each check.
    std::uint64_t checks = 0;
  };
  // The kind of the write under way; none when none runs.
  [[nodiscard]] std::optional<WriteKind> writing() const;

  // What the loading worker sends: the lists, the statuses and the opened vault.
  struct Loaded {
    ::accounts::AccountStore store;
    AccountsByKind lists;
    ::accounts::AccountSyncStatusStore statuses;
    ::accounts::SecretVault vault;
  };
  // Takes what a loading read, judged current.
  void take_loading(Loaded loaded);

  void reload();
  // Takes the root's news of an account check when it changed since the last pass.
  void take_check_news();
  // False while the accounts are being loaded, or were never read.
  bool take_loaded();
  void clear_form();
  void open_add_form(AccountKind kind);
  void open_edit_form(const std::string& id);
  void open_reauth_form(const std::string& id);
  void close_form();
  void drop_submission();
  void drop_replaced_form();
  void drop_credential_change();
  void close_reauth_form();
  // Which form a connection check was started from.
  enum class CheckOf : std::uint8_t { account_form, credential_form };
  // Starts the connection check of `account` with a private copy of `secret` as a task of the
  // pane's work place; its result goes to the check of `of` it started, if the shown instance
  // still holds that one.
  [[nodiscard]] PendingAccountCheck start_account_check(CheckOf of, const ::accounts::Account& account,
                                                        const base::SecretBuffer& secret);
  [[nodiscard]] FormTexts form_texts() const;
  [[nodiscard]] std::vector<AccountRow> all_rows() const;
  [[nodiscard]] bool has_saved_password(const std::string& id) const;

  void take_request();
  void handle_add_and_edit_buttons();
  void handle_cancel_form();
  void handle_submit_form();
  void handle_save_result();
  void handle_reauth_buttons();
  void handle_cancel_reauth();
  void handle_submit_reauth();
  void handle_credential_result();
  // Starts `write` in the pane's work place, after any write asked before it.
  void start_write(WriteKind kind, std::move_only_function<WriteResult()> write);
  // What a write came to, for the instance shown when it ended.
  void take_write(WriteKind kind, WriteResult result);
  void handle_removal();
  // Starts the confirmed removal once no other write runs.
  void start_removal();
  // The title its row shows for the account; the id when it is no longer listed.
  [[nodiscard]] std::string row_title(const std::string& id) const;

  zorv_ui::widget::WidgetBox intro_block();
  zorv_ui::widget::WidgetBox form_block();
  zorv_ui::widget::WidgetBox reauth_block();
  // The removal question's line in the account's card: what the confirmed removal is doing, why
  // it failed, or else the question itself.
  [[nodiscard]] std::optional<settings_app::StatusLine> removal_line(const AccountRow& row) const;
  zorv_ui::widget::WidgetBox kind_section(AccountKind kind);
  zorv_ui::widget::WidgetBox account_card(const AccountRow& row);

  AccountsRoot m_root;
  AccountsPaneServices m_services;
  collab_doc::Document m_doc;
  // The store as the part last read it: what a form is judged on, never read on the interface thread.
  ::accounts::AccountStore m_store;
  // Hands what was read of the store to the catalogue (`PaneCells::accounts_read`).
  std::function<void(const std::vector<::accounts::Account>&)> m_accounts_read;
  AccountsByKind m_lists;
  ::accounts::AccountSyncStatusStore m_statuses;
  std::optional<::accounts::SecretVault> m_vault;
  // The key of the write this instance started, until it ends.
  std::optional<std::string> m_own_write;
  bool m_no_accounts_drawn = false;  // the intro says there are none (kept while a form is open)
  std::vector<std::string> m_removed;

  std::optional<PendingAccountCheck> m_save_check;
  std::optional<PendingAccountCheck> m_credential_check;
  std::optional<PendingSubmission> m_submission;
  std::optional<PendingCredentialChange> m_credential_change;
  // The question shown, not yet confirmed.
  std::optional<PendingRemoval> m_removal;
  // The confirmed removal, from its confirmation to its outcome: its question stays shown with
  // its buttons disabled, so a removal under way neither vanishes nor takes a second press.
  std::optional<PendingRemoval> m_removing;

  std::optional<std::string> m_form_notice;
  std::optional<std::string> m_editing_id;
  std::optional<std::string> m_reauth_notice;
  std::optional<std::string> m_reauth_target;
  // A failed removal: shown in the confirmation card until cancel or a successful retry.
  std::optional<std::string> m_removal_notice;
  // Another account's Remove pressed while a removal is under way: refused, and said so under
  // the pressed button until the removal ends or the person presses again.
  struct RefusedPress {
    std::string account_id;
    std::string text;
  };
  std::optional<RefusedPress> m_refused_remove;
  std::optional<std::string> m_removed_note;

  settings_app::TextCell m_name;
  settings_app::TextCell m_email;
  settings_app::TextCell m_username;
  settings_app::TextCell m_server;
  base::SecretBuffer m_password;
  base::SecretBuffer m_replacement;

  settings_app::AccountRequestCell m_requests;
  settings_app::AccountProberHandle m_prober;
  std::optional<settings_app::AccountCheckCell> m_check_news;
  settings_app::AccountCheckNews m_check_seen;

  bool m_submit_form = false;
  bool m_cancel_form = false;
  bool m_submit_reauth = false;
  bool m_cancel_reauth = false;
  std::optional<AccountKind> m_form_kind;
};

// The pane as the pane factory builds it: loaded for the application's accounts root, attached to
// its account request cell and its prober.
[[nodiscard]] std::unique_ptr<AccountsPane> load_attached(const settings_app::PaneCells& cells);

}  // namespace panes::accounts
