// The External Accounts pane's state: loading and reloading, the rows of each kind, the form's
// validation (which also builds the record to store and its credential), the mail presets and
// the pending checks.
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>
#include <fmt/format.h>

#include "account_records/legacy_import.hpp"
#include "account_records/transaction.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "lib/control_doc.hpp"
#include "nlohmann/json.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "base/log.hpp"
#include "pane_support/workers.hpp"

namespace panes::accounts {

namespace sa = settings::accounts;
using Json = nlohmann::ordered_json;

namespace {

// In the order of the kinds' values.
constexpr std::array<KindInfo, sa::kAccountKinds.size()> kKinds = {{
    {"mail", "Email"},
    {"caldav", "Calendar (CalDAV)"},
    {"webdav", "Files (WebDAV)"},
    {"nextcloud", "Nextcloud"},
}};

// Public providers' published servers: eight domains in four pairs, the first match wins.
struct Preset {
  // Matched whole against the lower-cased part after the '@', so entries must be lower case and
  // "mail.gmail.com" does not match "gmail.com".
  std::string_view domain;
  std::string_view imap;
  std::string_view smtp;
};
constexpr std::array<Preset, 8> kPresets = {{
    {"gmail.com", "imap.gmail.com", "smtp.gmail.com"},
    {"googlemail.com", "imap.gmail.com", "smtp.gmail.com"},
    {"outlook.com", "outlook.office365.com", "smtp.office365.com"},
    {"hotmail.com", "outlook.office365.com", "smtp.office365.com"},
    {"live.com", "outlook.office365.com", "smtp.office365.com"},
    {"yahoo.com", "imap.mail.yahoo.com", "smtp.mail.yahoo.com"},
    {"icloud.com", "imap.mail.me.com", "smtp.mail.me.com"},
    {"me.com", "imap.mail.me.com", "smtp.mail.me.com"},
}};

std::string new_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  // A UUID prints as 36 characters, and uuid_unparse_lower adds the closing null, hence 37.
  std::array<char, 37> text{};
  uuid_unparse_lower(raw, text.data());
  return std::string(text.data());
}

// The server URL rules: parses, https, no credentials.
std::optional<std::string_view> check_server_url(const std::string& address) {
  // The optional is turned around here: no refusal means the address is accepted and there is no
  // message to return.
  const auto refusal = base::url::credential_refusal(address);
  if (!refusal) return std::nullopt;
  switch (*refusal) {
    case base::url::Refusal::unreadable: return text::kInvalidUrl;
    case base::url::Refusal::not_https: return text::kNeedHttps;
    case base::url::Refusal::credentials: return text::kUrlCredentials;
  }
  // Reached only for a value outside the listed refusals, so an address that was refused stays
  // refused.
  return text::kInvalidUrl;
}

// A missing key and a value that is not a string both give empty text, so callers cannot tell them
// apart. The value must be an object, which parse_object guarantees.
std::string config_text(const Json& value, std::string_view key) {
  const auto found = value.find(std::string(key));
  if (found == value.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

Json parse_object(const base::json::RawValue& raw) {
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value. That, and valid JSON of another type such as an array, becomes an empty object, so
  // callers can always look up and assign keys.
  Json parsed = Json::parse(raw.text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

// Joins the services that are on, in a fixed order: mail and files without calendar give "Mail,
// Files", and none gives empty text.
std::string nextcloud_services(const sa::NextcloudAccount& account) {
  std::string out;
  const auto add = [&](bool on, std::string_view word) {
    if (!on) return;
    if (!out.empty()) out += ", ";
    out += word;
  };
  add(account.use_mail, "Mail");
  add(account.use_calendar, "Calendar");
  add(account.use_files, "Files");
  return out;
}

}  // namespace

// The kind's numeric value is the index into kKinds, so a reordered table would label kinds
// wrongly. A value beyond the table makes at() throw.
const KindInfo& kind_info(AccountKind kind) { return kKinds.at(std::to_underlying(kind)); }

std::vector<AccountRow> accounts_of_kind(const AccountsByKind& lists, AccountKind kind) {
  std::vector<AccountRow> rows;
  switch (kind) {
    case AccountKind::email:
      for (const MailEntry& entry : lists.mail) {
        const auto& c = entry.config;
        // The first text that is not empty wins: display name, then address, then the fixed words.
        std::string title = !c.display_name.empty() ? c.display_name : !c.email.empty() ? c.email : "New account";
        // Mail rows are always reported as enabled, while the other kinds pass on the account's
        // own flag.
        rows.push_back({entry.id, std::move(title), fmt::format("{} \u00b7 {}:{}", c.email, c.imap_host, c.imap_port),
                        true, AccountKind::email});
      }
      break;
    case AccountKind::caldav:
    case AccountKind::webdav:
      // Both DAV kinds share one record type and differ only in the list they are read from and
      // the prefix shown.
      for (const sa::DavAccount& a : kind == AccountKind::caldav ? lists.calendar : lists.files) {
        rows.push_back({a.id, a.label,
                        std::string(kind == AccountKind::caldav ? "CalDAV \u00b7 " : "WebDAV \u00b7 ") + strip_url_scheme(a.base_url),
                        a.enabled, kind});
      }
      break;
    case AccountKind::nextcloud:
      for (const sa::NextcloudAccount& a : lists.nextcloud) {
        rows.push_back({a.id, a.label, strip_url_scheme(a.server_url) + " \u00b7 " + nextcloud_services(a), a.enabled,
                        AccountKind::nextcloud});
      }
      break;
    default: break;
  }
  return rows;
}

bool mail_provider_preset(sa::AccountConfig& config) {
  const auto at = config.email.find('@');
  // Without an '@' the config is left untouched, so false can mean either no change or guessed
  // hosts.
  if (at == std::string::npos) return false;
  if (config.username.empty()) config.username = config.email;
  if (config.display_name.empty()) config.display_name = config.email.substr(0, at);
  const std::string domain = config.email.substr(at + 1);
  const std::string wanted = base::text::ascii_lower(domain);
  for (const Preset& preset : kPresets) {
    if (preset.domain == wanted) {
      config.imap_host = std::string(preset.imap);
      config.smtp_host = std::string(preset.smtp);
      return true;
    }
  }
  config.imap_host = "imap." + domain;
  config.smtp_host = "smtp." + domain;
  return false;
}

// Turns the form into a record and its credential without storing either. The texts are checked
// first, then the account store, then the vault, and the first failure is returned as the message
// to show. An editing id means change that account; without one a new record is built. A null
// store or vault is opened from root for this call.
std::expected<ValidatedAccount, std::string> validate_account_form(const AccountsRoot& root, AccountKind kind,
                                                                   const std::optional<std::string>& editing_id,
                                                                   const std::optional<std::string>& reuse_id,
                                                                   const FormTexts& texts,
                                                                   const base::SecretBuffer& password,
                                                                   const ::accounts::SecretVault* vault,
                                                                   const ::accounts::AccountStore* store) {
  const auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
  const KindInfo& info = kind_info(kind);
  const std::string name = std::string(base::text::trim_ascii(texts.display_name));
  const std::string identity = std::string(base::text::trim_ascii(texts.identity));
  const std::string username = std::string(base::text::trim_ascii(texts.username));
  std::string server = std::string(base::text::trim_ascii(texts.server_url));
  while (!server.empty() && server.back() == '/') server.pop_back();

  if (name.empty()) return fail(text::kEnterName);
  if (identity.empty()) return fail(kind == AccountKind::email ? text::kEnterEmail : text::kEnterUsername);
  if (kind == AccountKind::email) {
    // An '@' is required because mail_provider_preset splits the address there to find the servers
    // of a new account.
    if (identity.find('@') == std::string::npos || identity.find_first_of(base::text::kAsciiSpace) != std::string::npos) {
      return fail(text::kInvalidEmail);
    }
  } else if (auto problem = check_server_url(server)) {
    return fail(*problem);
  }
  // A blank password is allowed only when editing, where it means keep the saved credential. It is
  // looked up further down.
  const bool typed = !password.is_blank();
  if (!editing_id && !typed) return fail(text::kEnterPassword);

  std::string id;
  if (editing_id) id = *editing_id;
  else if (reuse_id) id = *reuse_id;
  else if (kind == AccountKind::email) id = base::text::ascii_lower(identity);
  else id = std::string(info.id) + "-" + new_uuid();

  // Declared at function level because store points into it after the next line; in a narrower
  // scope the pointer would dangle.
  std::optional<::accounts::AccountStore> read;
  if (store == nullptr) store = &read.emplace(sa::load_account_store(root));
  ::accounts::Account record;
  if (editing_id) {
    // The account may have been removed or replaced since the form was opened, so both its
    // presence and its type are checked again before the record is copied.
    const ::accounts::Account* stored = store->get(id);
    if (!stored) return fail(text::kAccountGone);
    if (stored->type_id != sa::type_id_for(kind)) return fail(text::kTypeChanged);
    record = *stored;
  } else {
    // Covers a reuse id as well: it may name an account only while the store has no record under
    // it.
    if (store->get(id)) return fail(text::kAlreadyConfigured);
    record.id = id;
    record.type_id = std::string(sa::type_id_for(kind));
  }
  record.display_name = name;

  // Starting from the stored config carries over the keys this form does not edit. If that config
  // is not a readable object, the result holds only the keys set below.
  Json config = parse_object(record.config);
  switch (kind) {
    // The key names differ by kind: CalDAV and Nextcloud keep the address under "server_url",
    // WebDAV under "base_url". open_edit_form reads the same keys back, so a change here must be
    // made there too.
    case AccountKind::caldav:
      config["display_name"] = name;
      config["server_url"] = server;
      config["username"] = identity;
      break;
    case AccountKind::webdav:
      config["id"] = id;
      config["label"] = name;
      config["base_url"] = server;
      config["username"] = identity;
      break;
    case AccountKind::nextcloud:
      config["id"] = id;
      config["label"] = name;
      config["server_url"] = server;
      config["username"] = identity;
      break;
    default:
      // Editing a mail account replaces these three keys and leaves stored hosts and ports alone,
      // even when the address moves to another domain.
      if (editing_id) {
        config["email"] = identity;
        config["display_name"] = name;
        config["username"] = username.empty() ? identity : username;
      } else {
        // A new mail account starts with TLS on ports 993 and 465. The preset then adds the hosts
        // and, if the username is empty, uses the address for it.
        sa::AccountConfig mail{.display_name = name,
                               .email = identity,
                               .imap_port = 993,
                               .imap_tls = true,
                               .smtp_port = 465,
                               .smtp_tls = true,
                               .username = username};
        (void)mail_provider_preset(mail);
        // Going through the config's own JSON text gives the record the key names that type is
        // written with, rather than a second list of them here.
        Json written = Json::parse(base::json::to_text(mail), nullptr, false);
        if (written.is_discarded()) return fail(text::kMailSettings);
        config = std::move(written);
      }
      break;
  }
  record.config = base::json::RawValue{config.dump()};

  ::accounts::AccountSecret secret;
  // As with the store, the opened vault must outlive the pointer set to it.
  std::optional<::accounts::SecretVault> opened;
  if (vault == nullptr) vault = &opened.emplace(sa::open_secret_vault(root));
  std::optional<::accounts::AccountSecret> current = vault->get(id);
  if (typed) {
    secret.password = password.trimmed_copy();
    // A newly typed password replaces only the password. The second secret, if there is one, is
    // copied over so that saving does not lose it.
    if (current && current->second) secret.second = current->second->detached_copy();
  } else {
    // Either part is enough to count as a saved credential: an empty password with a second secret
    // passes, while an empty password alone does not.
    const bool none = !current || (current->password.is_empty() && !current->second);
    if (none) return fail(text::kNoSavedCredential);
    secret = std::move(*current);
  }
  return ValidatedAccount{std::move(record), std::move(secret)};
}

PendingAccountCheck start_check(std::uint64_t id, SteadyClock::time_point now) {
  // The deadline must come from the same clock that poll_check is later given.
  return PendingAccountCheck{.id = id, .deadline = now + kCheckDeadline, .result = std::nullopt};
}

// Accepts a result only for the check still held, and only once. If check 4 was replaced by check
// 5, a late result for 4 returns false and leaves 5 waiting. The caller acts only on true.
bool take_check_result(std::optional<PendingAccountCheck>& check, std::uint64_t id, CheckResult result) {
  if (!check || check->id != id || check->result) return false;
  check->result = std::move(result);
  return true;
}

// An empty optional means still waiting; a filled one holds the outcome, which may itself be a
// failure.
std::optional<CheckResult> poll_check(PendingAccountCheck& check, SteadyClock::time_point now) {
  // Looked at before the deadline, so a result that has arrived counts even when polled late.
  // Taking it empties the slot, so the caller should drop the check afterwards: another poll would
  // wait again or report a timeout.
  if (check.result) return std::exchange(check.result, std::nullopt);
  if (now >= check.deadline) return std::unexpected(std::string(text::kTimedOut));
  return std::nullopt;
}

std::string time_phrase(std::optional<std::int64_t> last_success_unix, std::int64_t now_unix) {
  if (!last_success_unix) return "never completed";
  // A clock before 1970 is treated as 0. With now never negative, the subtraction can overflow
  // only for an extremely negative stamp, which then counts as the longest possible time ago.
  const std::int64_t now = std::max<std::int64_t>(now_unix, 0);
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, *last_success_unix, &elapsed)) {
    elapsed = *last_success_unix < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // A stamp in the future gives a negative value and lands here too. The divisions below round
  // down: 3599 seconds is "59 min ago", 7200 is "2 h ago" and 90000 is "1 d ago".
  if (elapsed < 60) return "just now";
  if (elapsed < 3600) return fmt::format("{} min ago", elapsed / 60);
  if (elapsed < 86400) return fmt::format("{} h ago", elapsed / 3600);
  return fmt::format("{} d ago", elapsed / 86400);
}

std::string_view status_label(bool enabled, const ::accounts::AccountSyncStatus* status) {
  using ::accounts::AccountSyncHealth;
  // Disabled outranks any status, so an old error is not shown for an account that is switched
  // off.
  if (!enabled) return "Disabled";
  if (!status) return "Not checked yet";
  switch (status->health) {
    case AccountSyncHealth::never: return "Not checked yet";
    case AccountSyncHealth::syncing: return "Syncing";
    case AccountSyncHealth::healthy: return "Up to date";
    case AccountSyncHealth::offline: return "Offline";
    case AccountSyncHealth::needs_authentication: return "Sign in again";
    case AccountSyncHealth::error: return "Needs attention";
  }
  return "Not checked yet";
}

// ---- the pane ----

AccountsPane::AccountsPane(AccountsRoot root, AccountsPaneServices services)
    : m_root(std::move(root)),
      m_services(std::move(services)),
      m_doc(control_doc::new_document()),
      m_name(settings_app::TextCell::create(std::string())),
      m_email(settings_app::TextCell::create(std::string())),
      m_username(settings_app::TextCell::create(std::string())),
      m_server(settings_app::TextCell::create(std::string())),
      m_requests(settings_app::AccountRequestCell::create(settings_app::AccountRequest{})),
      m_prober(settings_app::default_account_prober()) {
  // The store is the pane's part: read at once, asked again while it does not read, and read
  // again after each write of the pane and at another program's change.
  add_part<AccountsPane>(
      settings_app::PartSpec{.id = std::string(text::kStorePart), .what = std::string(text::kStoreWhat)},
      [root = m_root, first = std::make_shared<std::atomic<bool>>(true)]() -> std::expected<Loaded, std::string> {
        // With the default locations every reading recovers a cut-off transaction and imports the
        // older account files once; a root given by the application is read as it is at first.
        const bool import = !first->exchange(false) || !root;
        // The lists first: their recovery may put back the vault a cut-off transaction changed.
        std::optional<AccountsByKind> imported;
        // With a root given, the first run skips this and later runs take it; without one every
        // run takes it. The flag is held by shared pointer, so copies of the loader agree on which
        // run was first.
        if (import) {
          auto lists = sa::import_legacy_accounts(root);
          if (!lists) return std::unexpected(std::move(lists.error()));
          imported = std::move(*lists);
        }
        auto store = sa::read_account_store(root);
        if (!store) return std::unexpected(std::move(store.error()));
        // The lists must be built before the store is moved into the result below.
        AccountsByKind lists = imported ? std::move(*imported) : accounts_by_kind(*store);
        auto statuses = sa::load_sync_statuses(root);
        return Loaded{std::move(*store), std::move(lists), std::move(statuses), sa::open_secret_vault(root)};
      },
      [](Loaded loaded, AccountsPane& pane, collab_doc::Document&) { pane.take_loading(std::move(loaded)); });
}

void AccountsPane::take_loading(Loaded loaded) {
  m_store = std::move(loaded.store);
  // The hook is attached after construction and may be absent, hence the test. It gets the
  // accounts already moved into m_store.
  if (m_accounts_read) m_accounts_read(m_store.accounts);
  m_lists = std::move(loaded.lists);
  m_statuses = std::move(loaded.statuses);
  m_vault.emplace(std::move(loaded.vault));
  request_rebuild();
}

std::optional<AccountsPane::WriteKind> AccountsPane::writing() const {
  // The kept kind counts only while a write is pending; otherwise it may describe an earlier one.
  return write_pending() ? work().kept<Kept>().writing : std::nullopt;
}

void AccountsPane::start_write(WriteKind kind, std::move_only_function<WriteResult()> write) {
  Kept& kept = work().kept<Kept>();
  kept.writing = kind;
  const std::string_view words = kind == WriteKind::removal      ? "removing an account"
                                 : kind == WriteKind::credential ? "saving a credential"
                                                                 : "saving an account";
  // One write at a time, in the order asked: each key is the write's own, so none replaces another.
  std::string key = fmt::format("{}.{}", kWriteLane, ++kept.asked);
  // Remembers only the latest write. A result whose key differs takes the second path below and is
  // reported on the pane's line.
  m_own_write = key;
  work().change<AccountsPane>(
      key, [write = std::move(write)]() mutable { return write(); },
      [kind, key, lines = outcomes()](WriteResult result, AccountsPane* pane, collab_doc::Document*) {
        // The pane is null when no instance is shown. The captured lines still receive the outcome
        // in that case.
        if (pane != nullptr && pane->m_own_write == key) {
          pane->m_own_write.reset();
          pane->take_write(kind, std::move(result));
          return;
        }
        // The pane that asked for it was left meanwhile: the instance shown now, if any, has no
        // form or question of it, so the pane's line says this, and the accounts are read again.
        if (pane != nullptr) pane->reload();
        if (!result) {
          base::log::warn("account write failed", {.op = "account_write", .error = result.error()});
          lines->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::error(result.error()));
        } else if (!result->empty()) {
          // A successful write may return text to show; empty text means success with nothing to
          // say.
          lines->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::info(std::move(*result)));
        }
      },
      std::string(words), std::string(kWriteLane));
}

bool AccountsPane::take_loaded() {
  // Stays false during a reload too, although the previous accounts are still held.
  const settings_app::PartState& store = part(text::kStorePart);
  return store.read && !store.reading;
}

// Secrets are overwritten before their buffers are released, including those waiting in a
// submission or credential change.
AccountsPane::~AccountsPane() {
  m_password.zero();
  m_replacement.zero();
  drop_submission();
  drop_credential_change();
}

std::unique_ptr<AccountsPane> AccountsPane::load(AccountsRoot root, AccountsPaneServices services) {
  return std::make_unique<AccountsPane>(std::move(root), std::move(services));
}

std::unique_ptr<AccountsPane> load_attached(const settings_app::PaneCells& cells) {
  // The constructor has already chosen the default prober, so a missing one in the cells leaves
  // that in place.
  auto pane = AccountsPane::load(cells.accounts_root);
  pane->attach_accounts_read(cells.accounts_read);
  pane->attach_app_check_slot(cells.account_request);
  pane->attach_app_check_news(cells.account_check);
  if (cells.prober) pane->attach_app_prober(cells.prober);
  return pane;
}

void AccountsPane::take_check_news() {
  if (!m_check_news) return;
  auto news = m_check_news->get();
  // Rebuilds only when the news differs from the last one seen, so repeated calls cost no redraw.
  if (news == m_check_seen) return;
  m_check_seen = std::move(news);
  request_rebuild();
}

std::optional<settings_app::StatusLine> AccountsPane::check_line(std::string_view account_id) const {
  using State = settings_app::AccountCheckNews::State;
  // The news concerns one account at a time, so every other account gets no line.
  if (m_check_seen.account_id != account_id) return std::nullopt;
  switch (m_check_seen.state) {
    case State::none: return std::nullopt;
    case State::running: return settings_app::StatusLine::info(std::string(text::kCheckRunning));
    case State::passed: return settings_app::StatusLine::info(m_check_seen.text);
    case State::failed: return settings_app::StatusLine::error(std::string(text::kCheckFailed) + m_check_seen.text);
  }
  return std::nullopt;
}

void AccountsPane::reload() {
  // Only asks for the reading; the present lists stay until take_loading replaces them.
  parts().read_again(text::kStorePart);
  request_rebuild();
}

std::vector<AccountRow> AccountsPane::all_rows() const {
  std::vector<AccountRow> rows;
  // Rows come out grouped by kind, in the order of kAccountKinds.
  for (const AccountKind kind : sa::kAccountKinds) {
    auto of_kind = accounts_of_kind(m_lists, kind);
    rows.insert(rows.end(), std::make_move_iterator(of_kind.begin()), std::make_move_iterator(of_kind.end()));
  }
  return rows;
}

bool AccountsPane::has_saved_password(const std::string& id) const {
  // There is no vault until the first loading is taken, and until then the answer is no. A second
  // secret without a password also gives no, unlike in validate_account_form.
  if (!m_vault) return false;
  const auto secret = m_vault->get(id);
  return secret && !secret->password.is_empty();
}

std::optional<std::string> AccountsPane::pending_removal_id() const {
  if (!m_removal) return std::nullopt;
  return m_removal->id;
}

std::optional<std::string> AccountsPane::removing_id() const {
  if (!m_removing) return std::nullopt;
  return m_removing->id;
}

std::string AccountsPane::row_title(const std::string& id) const {
  for (const AccountRow& row : all_rows()) {
    if (row.id == id) return row.title;
  }
  // The id stands in for the title when the row is gone, for instance after a reload.
  return id;
}

bool AccountsPane::holds_pending_secret() const { return m_submission.has_value() || m_credential_change.has_value(); }

bool AccountsPane::needs_idle_sync() const {
  if (m_save_check || m_credential_check) return true;
  return m_content ? m_content->needs_idle_sync() : false;
}

// Takes the earliest of the base widget's wake and the deadlines of the two checks, so a check
// that never answers can still be timed out on time.
std::optional<zorv_ui::widget::Deadline> AccountsPane::next_wake_deadline() const {
  std::optional<zorv_ui::widget::Deadline> next = PaneWidget::next_wake_deadline();
  for (const auto* check : {&m_save_check, &m_credential_check}) {
    if (!*check) continue;
    const auto at = zorv_ui::widget::Deadline::from((*check)->deadline);
    if (!next || at < *next) next = at;
  }
  return next;
}

FormTexts AccountsPane::form_texts() const {
  return FormTexts{.display_name = m_name.get(),
                   .identity = m_form_kind == AccountKind::email ? m_email.get() : m_username.get(),
                   .username = m_username.get(),
                   .server_url = m_server.get()};
}

// Empties only the typed values; the form's kind, editing id and notice are for the caller to
// reset.
void AccountsPane::clear_form() {
  m_password.zero();
  for (const auto* cell : {&m_name, &m_email, &m_username, &m_server}) (void)cell->set(std::string());
}

void AccountsPane::drop_submission() {
  // The password is zeroed before the reset, which by itself would only release it.
  if (m_submission) m_submission->password.zero();
  m_submission.reset();
}

void AccountsPane::drop_credential_change() {
  if (m_credential_change) {
    m_credential_change->secret.password.zero();
    if (m_credential_change->secret.second) m_credential_change->secret.second->zero();
  }
  m_credential_change.reset();
}

// A form opened in place of another drops the replaced form's check and submission as Cancel
// does, so that a check's result only ever acts on the form it was started from.
void AccountsPane::drop_replaced_form() {
  m_save_check.reset();
  drop_submission();
}

void AccountsPane::open_add_form(AccountKind kind) {
  drop_replaced_form();
  m_form_kind = kind;
  m_form_notice.reset();
  // With no editing id, validate_account_form treats the form as a new account.
  m_editing_id.reset();
  clear_form();
  request_rebuild();
}

void AccountsPane::open_edit_form(const std::string& id) {
  std::optional<AccountRow> row;
  for (AccountRow& r : all_rows()) {
    if (r.id == id) {
      row = std::move(r);
      break;
    }
  }
  // The row is looked up before anything is dropped, so an unknown id leaves an open form and its
  // check as they were.
  if (!row) return;
  drop_replaced_form();
  clear_form();
  // Rows come from m_lists and records from m_store. If the store lacks the record, the form opens
  // with empty fields.
  if (const ::accounts::Account* account = m_store.get(id)) {
    const Json config = parse_object(account->config);
    (void)m_name.set(account->display_name);
    if (row->kind == AccountKind::email) {
      (void)m_email.set(config_text(config, "email"));
    }
    (void)m_username.set(config_text(config, "username"));
    if (row->kind != AccountKind::email) (void)m_server.set(config_text(config, row->kind == AccountKind::webdav ? "base_url" : "server_url"));
  }
  m_form_kind = row->kind;
  m_editing_id = id;
  m_form_notice.reset();
  // The saved password is not loaded into the form; left blank, it means keep what is saved.
  m_password.zero();
  request_rebuild();
}

void AccountsPane::open_reauth_form(const std::string& id) {
  m_reauth_target = id;
  m_reauth_notice.reset();
  // Wiped so that a password typed for one account is not carried over to another.
  m_replacement.zero();
  request_rebuild();
}

void AccountsPane::close_form() {
  m_form_kind.reset();
  m_form_notice.reset();
  m_editing_id.reset();
  // Without a held check, take_check_result refuses a result that arrives after closing.
  m_save_check.reset();
  drop_submission();
  clear_form();
  request_rebuild();
}

void AccountsPane::close_reauth_form() {
  m_reauth_target.reset();
  m_reauth_notice.reset();
  m_credential_check.reset();
  drop_credential_change();
  m_replacement.zero();
  request_rebuild();
}

PendingAccountCheck AccountsPane::start_account_check(CheckOf of, const ::accounts::Account& account,
                                                      const base::SecretBuffer& secret) {
  // The counter lives in the kept state rather than in the pane, and each check takes a new
  // number, which is how late results are told apart.
  const std::uint64_t id = ++work().kept<Kept>().checks;
  work().task<AccountsPane>(
      // The worker's own copy of the secret, wiped once the check has used it.
      [run = m_services.run_check, prober = m_prober, account, secret = secret.detached_copy()]() mutable {
        CheckResult result;
        // Exceptions become failed results, so the secret is still wiped below and the form hears
        // of the failure instead of waiting for the deadline.
        try {
          result = run ? run(account, secret) : settings_app::workers::check_account(prober, account, secret);
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(settings_app::workers::kAccountCheckFailed) + e.what());
        } catch (...) {
          result = std::unexpected(std::string(settings_app::workers::kAccountCheckFailed) + "unknown error");
        }
        secret.zero();
        return result;
      },
      // Taken by the instance shown, only when it still holds this check: one that was left, or
      // whose form was cancelled or replaced, drops the result.
      [of, id](CheckResult result, AccountsPane& pane, collab_doc::Document&) {
        if (of == CheckOf::account_form) {
          if (take_check_result(pane.m_save_check, id, std::move(result))) pane.handle_save_result();
        } else if (take_check_result(pane.m_credential_check, id, std::move(result))) {
          pane.handle_credential_result();
        }
      });
  // The caller must store this in m_save_check or m_credential_check, matching the first argument,
  // because the completion above looks there and drops a result it cannot match.
  return start_check(id, m_services.now());
}

}  // namespace panes::accounts
