#pragma once
// The Users pane: the machine's login accounts and the person's signing identities. Its state and
// loading are in users_state.cpp, its controller (`sync`) in users_controller.cpp and its view in
// users_view.cpp. Account changes run root tools that may wait for a password prompt, so every
// change and every reading runs on a worker of the pane's work place, the changes one at a time in
// the order asked. A change outlives the instance that asked for it: its outcome answers the
// request it was started for and is said in the accounts card's line, and whichever instance is
// shown reads its parts again once it has ended. The pane's parts: the account files, the accounts
// daemon (automatic login alone) and the identity directory, each read and failing on its own.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/secret_buffer.hpp"
#include "collab_doc/document.hpp"
#include "lib/identity_backend.hpp"
#include "panes/users/login_accounts.hpp"
#include "runtime_identity/unix.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"

namespace panes::users {

using Result = std::expected<void, std::string>;
using Identity = runtime_identity::unix::IdentityRecord;

namespace control {
inline constexpr std::string_view kAdd = "settings.users.add";
inline constexpr std::string_view kSave = "settings.users.form.save";
inline constexpr std::string_view kCancel = "settings.users.form.cancel";
inline constexpr std::string_view kFullName = "users.form.full_name";
inline constexpr std::string_view kUserName = "users.form.username";
inline constexpr std::string_view kPassword = "users.form.password";
inline constexpr std::string_view kRole = "settings.users.role.";
inline constexpr std::string_view kAutologin = "settings.users.autologin.";
inline constexpr std::string_view kRemove = "settings.users.remove.";
inline constexpr std::string_view kConfirmRemove = "settings.users.confirm_remove.";
inline constexpr std::string_view kConfirmRemoveKeep = "settings.users.confirm_remove_keep.";
inline constexpr std::string_view kCancelRemove = "settings.users.cancel_remove.";
inline constexpr std::string_view kIdentityActivate = "settings.users.identity.activate.";
inline constexpr std::string_view kIdentityRemove = "settings.users.identity.remove.";
inline constexpr std::string_view kIdentityConfirmRemove = "settings.users.identity.confirm_remove.";
inline constexpr std::string_view kIdentityCancelRemove = "settings.users.identity.cancel_remove.";
inline constexpr std::string_view kIdentityProtect = "settings.users.identity.protect.";
}  // namespace control

inline constexpr std::string_view kUpdated = "User account updated.";
inline constexpr std::string_view kStale = "Ignored a stale user-management command.";
inline constexpr std::string_view kAccountGone = "User account is no longer available.";
inline constexpr std::string_view kNoIdentityStore = "identity store is unavailable";
inline constexpr std::string_view kChecking = "Checking\u2026";
// The pane's parts, and what each is to a person.
inline constexpr std::string_view kAccountsPart = "users.accounts";
inline constexpr std::string_view kAutomaticLoginPart = "users.automatic-login";
inline constexpr std::string_view kIdentitiesPart = "users.identities";
inline constexpr std::string_view kCouldNotApply = "Could not apply that change";
// The accounts card's status line: the job under way or why the last one was refused.
inline constexpr std::string_view kStatusLineId = "settings.users.status";

// The account changes the pane makes.
class UserAdminBackend {
 public:
  virtual ~UserAdminBackend() = default;
  // Creates the account, then sets its password; the first error is the result.
  virtual Result create(std::string_view user, std::string_view full_name, const base::SecretBuffer& password) = 0;
  virtual Result remove(const LoginAccount& account, bool remove_files) = 0;
  virtual Result set_role(std::string_view user, bool administrator) = 0;
  virtual Result set_automatic_login(std::string_view user, bool enabled) = 0;
};

// Through the runtime's users service.
class SystemUserAdmin final : public UserAdminBackend {
 public:
  Result create(std::string_view user, std::string_view full_name, const base::SecretBuffer& password) override;
  Result remove(const LoginAccount& account, bool remove_files) override;
  Result set_role(std::string_view user, bool administrator) override;
  Result set_automatic_login(std::string_view user, bool enabled) override;
};

// What the pane reads and changes the machine through.
struct UsersSources {
  std::shared_ptr<UserAdminBackend> backend = std::make_shared<SystemUserAdmin>();
  // The accounts of the account files; their automatic login is the daemon's (`automatic_logins`).
  std::function<std::expected<std::vector<LoginAccount>, std::string>()> accounts = &read_login_account_files;
  std::function<std::expected<AutomaticLogins, std::string>()> automatic_logins = &read_automatic_logins;
  // None when the identity directory is not known.
  std::function<std::optional<std::filesystem::path>()> identity_dir;
};

// What a reading of the identity directory brings back.
struct IdentityList {
  std::optional<std::filesystem::path> dir;  // none: the identity directory is not known
  std::vector<Identity> identities;
};

// The one lane the account changes run in: the account tools are run one at a time. Each change
// has a key of its own within it (the control's, or the account's and the request's), so a later
// press of the same control replaces one still waiting.
inline constexpr std::string_view kChangeLane = "users.change";
inline constexpr std::string_view kCreateKey = "users.create";
inline constexpr std::string_view kChangeWords = "an account change";

class UsersPane final : public settings_app::PaneWidget {
 public:
  explicit UsersPane(UsersSources sources);
  ~UsersPane() override;

  std::string_view widget_type_name() const override { return "settings::panes::users::UsersPane"; }
  std::string_view type_name() const override { return "UsersPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

  void with_operation_intent_cell(settings_app::IntentCell cell);
  void with_operation_status_cell(settings_app::StatusCell cell);

  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] const std::vector<LoginAccount>& accounts() const { return m_accounts; }
  [[nodiscard]] const std::vector<Identity>& identities() const { return m_identities; }
  [[nodiscard]] const std::optional<std::string>& pending_account() const { return m_pending_account; }
  [[nodiscard]] const std::optional<std::string>& pending_identity() const { return m_pending_identity; }
  // What the accounts card's line says of the last change that failed; none when it says nothing.
  [[nodiscard]] std::optional<std::string> status_text() const;
  [[nodiscard]] const base::SecretBuffer& password_buffer() const { return m_password; }
  [[nodiscard]] bool form_open() const { return m_form_open; }
  // A change runs or waits its turn, or a part of the pane is being read.
  [[nodiscard]] bool busy() const;
  [[nodiscard]] bool changing() const;
  [[nodiscard]] bool has_identity_store() const { return m_identity_store != nullptr; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // Starts `change` under `key` in the change lane, or keeps it until the changes before it ended.
  // A change started for a request carries that request's key and answers it with its outcome; a
  // press's or an identity's change answers none. Either says how it ended in the accounts card:
  // `done` once it went through, else why not.
  void start_change(std::string key, std::move_only_function<Result()> change,
                    std::optional<std::string> request_key, std::string words, std::string done);
  void take_accounts(std::vector<LoginAccount> accounts);
  void take_automatic_logins(AutomaticLogins logins);
  void take_identities(IdentityList list);
  void handle_intent();
  void handle_form(collab_doc::Document& doc);
  void handle_rows(collab_doc::Document& doc);
  // Answers the request `request_key` (only while it runs) and says a failure in the card.
  void publish_operation_status(const Result& result, const std::optional<std::string>& request_key);
  void seed_form_fields(collab_doc::Document& doc);

  zorv_ui::widget::WidgetBox account_card();
  zorv_ui::widget::WidgetBox form_card();

  UsersSources m_sources;
  collab_doc::Document m_doc;
  std::vector<LoginAccount> m_accounts;
  std::vector<Identity> m_identities;
  std::optional<std::string> m_pending_account;
  std::optional<std::string> m_pending_identity;
  base::SecretBuffer m_password;
  settings_app::StatusCell m_status;
  settings_app::IntentCell m_intent;
  std::shared_ptr<IdentityBackend> m_identity_store;
  // Automatic login as the daemon last answered; an account it never answered for is not known.
  AutomaticLogins m_automatic_logins;
  bool m_form_open = false;
  bool m_intent_attached = false;
};

// The pane as the pane factory builds it: the process's users service, its identity directory and
// workers.
[[nodiscard]] std::unique_ptr<UsersPane> load(UsersSources sources = {});
[[nodiscard]] std::unique_ptr<UsersPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status);

// The row widgets, for the view and its tests.
// While `changing` (a change runs), every button that would start another is drawn disabled.
// Each button's control id is its document key, where the pane's controller reads its press.
[[nodiscard]] zorv_ui::widget::WidgetBox user_rows(const LoginAccount& account, bool pending_removal, bool changing);
[[nodiscard]] zorv_ui::widget::WidgetBox identity_rows(const Identity& identity, bool pending_removal, bool changing);
// "a1b2c3d4": the first four bytes of the key as lower-case hexadecimal.
[[nodiscard]] std::string key_prefix_hex(const std::array<std::uint8_t, 32>& key);
[[nodiscard]] std::string_view protection_label(runtime_identity::unix::Protection protection);

}  // namespace panes::users
