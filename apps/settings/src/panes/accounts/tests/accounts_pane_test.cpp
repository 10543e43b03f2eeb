// The External Accounts pane over a private accounts root: validation and the record it builds,
// rows, the pending checks on a fake clock, the controller with a check the test answers itself,
// the view's texts and bindings, and the catalogue section.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/peer_guard.hpp"
#include "accounts/testing/keyring_fixture.hpp"
#include "account_records/transaction.hpp"
#include "panes/accounts/external_accounts_section.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "nlohmann/json.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/accounts/tests/held_checks.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"

namespace accounts_pane_test {

namespace fs = std::filesystem;
namespace pa = panes::accounts;
namespace sa = settings::accounts;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using Json = nlohmann::json;
using records::AccountOperation;
using Tag = settings_app::AccountRequest::Tag;

// The tests search files, logs, the pane's document and accessibility values for this exact text,
// so it has to be a string that occurs nowhere else. It differs from kStoredPassword so that a
// test can tell a newly typed password from a saved one that was kept.
constexpr std::string_view kTyped = "Typed-Secret-4711";
constexpr std::string_view kStoredPassword = "Stored-Secret-0815";

// Opened in binary so that comparisons before and after an action are byte for byte. A path that
// cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class AccountsPaneTest : public ::testing::Test {
 protected:
  // Every test gets its own directory and a session bus address that names a socket which does not
  // exist. No key store of the desktop is reached that way, and the pane falls back to its local
  // vault key, unless a test starts a keyring of its own.
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the template must be a
    // mutable string and not a literal.
    std::string templ = (fs::temp_directory_path() / "zorv-accounts-pane-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    root = dir;
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv below.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old_bus = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  }
  // The held checks are released before the harness, which owns the pane, is destroyed, and the
  // helpers set aside by new_checks are included. The directory goes last, once no pane is left
  // that works in it.
  void TearDown() override {
    checks->release();
    for (const auto& earlier : m_earlier_checks) earlier->release();
    harness.reset();
    if (m_old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With an error_code, remove_all reports a failed cleanup there and does not throw out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Writes straight to the store, past the pane, so a test can prepare accounts or play another
  // program changing them. The config text goes in as given, which lets a test store JSON that is
  // not an object. A password of nullopt saves the account with no credential. A failing ASSERT
  // returns from this helper only; the calling test continues.
  void store(const std::string& id, const std::string& type, const std::string& name, const std::string& config,
             std::optional<std::string_view> password = kStoredPassword, bool enabled = true) {
    ::accounts::Account account{.id = id, .type_id = type, .display_name = name, .config = {config}, .enabled = enabled};
    std::optional<::accounts::AccountSecret> secret;
    if (password) secret = ::accounts::AccountSecret{.password = base::SecretBuffer(*password)};
    ASSERT_TRUE(sa::save_account(root, account, secret));
  }
  // The id doubles as the mail address and the login. The key "extra" stands for one the form does
  // not know, and the building test looks for it to see that an edit keeps it.
  void store_mail(const std::string& id, std::optional<std::string_view> password = kStoredPassword) {
    store(id, "email", "Mail " + id,
          R"({"display_name":"Mail","email":")" + id +
              R"(","imap_host":"imap.example.test","imap_port":993,"imap_tls":true,"smtp_host":"smtp.example.test","smtp_port":465,"smtp_tls":true,"username":")" +
              id + R"(","extra":"kept"})",
          password);
  }

  // The harness owns the pane, so the returned reference and the member pointer are good only
  // until harness.reset() or the next make_pane. Accounts to be shown at the start must be stored
  // before this call. The check hook comes from the helper held at this moment, so new_checks has
  // to be called first to have an effect.
  pa::AccountsPane& make_pane() {
    pa::AccountsPaneServices services;
    // Both clocks are read through this, so a test that changes now or now_unix is seen by the
    // pane at its next reading, without building it again.
    services.now = [this] { return now; };
    services.now_unix = [this] { return now_unix; };
    services.run_check = checks->hook();
    auto owned = pa::AccountsPane::load(root, std::move(services));
    // The raw pointer must be taken before ownership moves to the harness, and set before pass(),
    // which reads it.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned));
    pass();
    return *pane;
  }

  // One pass of the window; the vault opens, a save writes and a check runs on a worker, and a pass
  // that finds one under way waits for it the way the window's next passes would: a save until it
  // is written, a check until it is held for the test's answer, or once answered until it is taken.
  void pass() {
    harness->sync();
    harness->layout();
    // Work counts as under way while the vault opens, while a save is being written, while the
    // pane has started more checks than the helpers have seen arrive, or while the work place is
    // busy with something other than a held check. A held check must not count: it ends only when
    // the test answers, so waiting for it here would use up all the rounds.
    const auto under_way = [&] {
      return pane->vault_opening() || pane->write_pending() ||
             started_everywhere() < static_cast<int>(pane->checks_started()) ||
             (pane->work().busy() && !holding_anywhere());
    };
    // Gives up after 2000 rounds of at least 2 ms, about four seconds or more. It reports nothing
    // then, and the test's next expectation shows what did not happen.
    for (int i = 0; i < 2000 && under_way(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      harness->sync();
      harness->layout();
    }
  }
  // Panes built from now on hold their checks in a helper of their own; gives back the one before.
  std::shared_ptr<pa::testing::HeldChecks> new_checks() {
    // The earlier helper is kept and not dropped, so that its checks still count in
    // started_everywhere and holding_anywhere, and TearDown can still release it.
    m_earlier_checks.push_back(std::exchange(checks, pa::testing::HeldChecks::create()));
    return m_earlier_checks.back();
  }
  [[nodiscard]] bool holding_anywhere() const {
    return checks->holding() || std::ranges::any_of(m_earlier_checks, [](const auto& c) { return c->holding(); });
  }
  // Sums over all helpers, since a pane that was left may have started checks in an earlier one.
  // Tests that mean the current pane's checks alone ask checks->started().
  [[nodiscard]] int started_everywhere() const {
    int started = checks->started();
    for (const auto& earlier : m_earlier_checks) started += earlier->started();
    return started;
  }
  // Puts true under the control's id in the pane's document. Nothing happens until a following
  // pass, in which the pane takes the press.
  void press(std::string_view control_id) {
    (void)pane->document().put(control_doc::ROOT, std::string(control_id), collab_doc::ScalarValue(true));
  }
  // Leaves the request in the pane's cell, where the next pass takes it and puts Tag::none back.
  void request(settings_app::AccountRequest r) { (void)pane->request_cell().set(std::move(r)); }
  // The local buffer shares its storage with the pane's, so setting it here fills the password
  // field. Passwords do not travel through the text cells or the document as the other fields do.
  void type_password(std::string_view text) {
    base::SecretBuffer shared = pane->password_buffer();
    shared.set(text);
  }
  // The texts are set as given, with blanks and trailing slashes left in, because trimming them is
  // the work of the validation. The password is not among them; type_password sets it.
  void fill_webdav(std::string name, std::string user, std::string url) {
    (void)pane->name_cell().set(std::move(name));
    (void)pane->username_cell().set(std::move(user));
    (void)pane->server_cell().set(std::move(url));
  }
  std::vector<std::string> texts() { return t::texts(harness->root()); }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  // Joins the contents of all regular files below the private directory, the vault included, so
  // that one search shows whether a password was left readable in any of them.
  std::string files_text() {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
  }

  fs::path dir;
  settings::accounts::AccountsRoot root;
  // Not owning. It dangles after harness.reset() until make_pane sets it again.
  pa::AccountsPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;
  std::shared_ptr<pa::testing::HeldChecks> checks = pa::testing::HeldChecks::create();
  // Stands still unless a test moves it, so time spent really waiting in pass() cannot run into
  // the ten second deadline of a check.
  pa::SteadyClock::time_point now = pa::SteadyClock::time_point{} + std::chrono::hours(1);
  // Wall clock seconds, kept apart from the steady clock above. It serves the phrases about the
  // last sync and plays no part in deadlines.
  std::int64_t now_unix = 1'700'000'000;

 private:
  // Empty when the variable was not set at all, in which case TearDown removes it again and does
  // not leave an empty one behind.
  std::optional<std::string> m_old_bus;
  std::vector<std::shared_ptr<pa::testing::HeldChecks>> m_earlier_checks;
};

// ---- validation ----

struct ValidationRow {
  const char* name;
  pa::AccountKind kind;
  // No value means an account is being added; a value is the id of the stored account being
  // edited.
  std::optional<std::string> editing;
  // In order: display name, then the address for mail or the username for the other kinds, then
  // the separate mail login, then the server URL.
  pa::FormTexts texts;
  std::string_view password;
  std::string_view message;
};

TEST_F(AccountsPaneTest, EachValidationRuleReachesItsMessageInOrder) {
  // The later rows lean on these three accounts. The first is the duplicate address, cal-1 is a
  // caldav account that a row edits as webdav, and bare has no saved password to fall back on when
  // the field is left empty.
  store_mail("taken@example.test");
  store("cal-1", "caldav", "Cal", R"({"server_url":"https://cal.example.test"})");
  store("bare", "webdav", "Bare", R"({"id":"bare","label":"Bare","base_url":"https://dav.example.test","username":"u"})", std::nullopt);
  const std::string url = "https://dav.example.test/remote.php/dav";
  // Apart from the rule it is named after, a row is filled in validly for the rules before it.
  // Some rows pin finer points: loopback gets no exception from https, the scheme is compared
  // without regard to case, a lone @ before the host already counts as credentials, and a password
  // of blanks counts as none.
  const ValidationRow rows[] = {
      {"blank name", pa::AccountKind::webdav, {}, {"  ", "u", "", url}, kTyped, pa::text::kEnterName},
      {"blank address", pa::AccountKind::email, {}, {"N", " ", "", ""}, kTyped, pa::text::kEnterEmail},
      {"blank username", pa::AccountKind::caldav, {}, {"N", "", "", url}, kTyped, pa::text::kEnterUsername},
      {"blank in address", pa::AccountKind::email, {}, {"N", "a b@c", "", ""}, kTyped, pa::text::kInvalidEmail},
      {"no @", pa::AccountKind::email, {}, {"N", "abc", "", ""}, kTyped, pa::text::kInvalidEmail},
      {"not a URL", pa::AccountKind::webdav, {}, {"N", "u", "", "not a url"}, kTyped, pa::text::kInvalidUrl},
      {"loopback http", pa::AccountKind::caldav, {}, {"N", "u", "", "http://127.0.0.1"}, kTyped, pa::text::kNeedHttps},
      {"credentials in URL", pa::AccountKind::nextcloud, {}, {"N", "u", "", "https://me:pw@cloud.test"}, kTyped,
       pa::text::kUrlCredentials},
      {"no scheme", pa::AccountKind::webdav, {}, {"N", "u", "", "dav.example.test/remote.php/dav"}, kTyped, pa::text::kInvalidUrl},
      {"plain http in capitals", pa::AccountKind::caldav, {}, {"N", "u", "", "HTTP://cal.example.test"}, kTyped,
       pa::text::kNeedHttps},
      {"empty user in URL", pa::AccountKind::webdav, {}, {"N", "u", "", "https://@dav.example.test"}, kTyped,
       pa::text::kUrlCredentials},
      {"adding without password", pa::AccountKind::webdav, {}, {"N", "u", "", url}, "   ", pa::text::kEnterPassword},
      {"edited account gone", pa::AccountKind::webdav, std::string("gone"), {"N", "u", "", url}, kTyped, pa::text::kAccountGone},
      {"type changed", pa::AccountKind::webdav, std::string("cal-1"), {"N", "u", "", url}, kTyped, pa::text::kTypeChanged},
      {"same address in another case", pa::AccountKind::email, {}, {"N", "Taken@Example.TEST", "", ""}, kTyped,
       pa::text::kAlreadyConfigured},
      {"editing with no saved credential", pa::AccountKind::webdav, std::string("bare"), {"N", "u", "", url}, "",
       pa::text::kNoSavedCredential},
  };
  for (const ValidationRow& row : rows) {
    auto result = pa::validate_account_form(root, row.kind, row.editing, std::nullopt, row.texts,
                                            base::SecretBuffer(row.password));
    // Has to be an ASSERT, because calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.message) << row.name;
  }
}

TEST_F(AccountsPaneTest, BuildingKeepsWhatTheFormDoesNotSetAndTrimsWhatItDoes) {
  // The nested unknown key and the old URL and username let one edit show both sides: what the
  // form sets is replaced, and what it does not know survives.
  store("dav-1", "webdav", "Old", R"({"base_url":"https://old","username":"old","unknown":{"keep":1}})");
  // An array is valid JSON but has no keys to keep, so the edit below has to start from an empty
  // object.
  store("cal-1", "caldav", "Cal", R"([1,2])");
  store_mail("edit@example.test");

  // Edit with an empty password: the saved credential stays.
  auto dav = pa::validate_account_form(root, pa::AccountKind::webdav, std::string("dav-1"), std::nullopt,
                                       {"  New name ", " carol ", "", " https://dav.example.test/carol/// "},
                                       base::SecretBuffer(""));
  ASSERT_TRUE(dav) << dav.error();
  EXPECT_EQ(dav->account.display_name, "New name");
  // Comparing parsed values ignores key order and spacing. The three slashes after carol are gone,
  // the unknown key is kept, and the edit has written id and label, which the stored text did not
  // have.
  EXPECT_EQ(Json::parse(dav->account.config.text),
            Json::parse(R"({"base_url":"https://dav.example.test/carol","username":"carol","unknown":{"keep":1},
                            "id":"dav-1","label":"New name"})"));
  // The comparison runs inside the callback and yields a bool, so a failing expectation prints no
  // password.
  EXPECT_TRUE(dav->secret.password.with_text([](std::string_view p) { return p == kStoredPassword; }));

  // A configuration that is not an object is replaced; a typed password is trimmed.
  auto cal = pa::validate_account_form(root, pa::AccountKind::caldav, std::string("cal-1"), std::nullopt,
                                       {"Cal", "dave", "", "https://cal.example.test/"}, base::SecretBuffer(" new-pw "));
  ASSERT_TRUE(cal) << cal.error();
  // A caldav record uses display_name and server_url where a webdav record uses label and
  // base_url, and no id is written into it.
  EXPECT_EQ(Json::parse(cal->account.config.text),
            Json::parse(R"({"display_name":"Cal","server_url":"https://cal.example.test","username":"dave"})"));
  EXPECT_TRUE(cal->secret.password.with_text([](std::string_view p) { return p == "new-pw"; }));

  // Editing mail keeps servers, ports and unknown keys; an empty login becomes the address.
  auto mail = pa::validate_account_form(root, pa::AccountKind::email, std::string("edit@example.test"), std::nullopt,
                                        {"Me", "edit@example.test", "", ""}, base::SecretBuffer(""));
  ASSERT_TRUE(mail) << mail.error();
  const Json config = Json::parse(mail->account.config.text);
  EXPECT_EQ(config["imap_host"], "imap.example.test");
  EXPECT_EQ(config["smtp_port"], 465);
  EXPECT_EQ(config["extra"], "kept");
  EXPECT_EQ(config["username"], "edit@example.test");
  EXPECT_EQ(config["display_name"], "Me");

  // Adding mail: id lower-cased, fallback servers, default ports and TLS, login as typed.
  auto added = pa::validate_account_form(root, pa::AccountKind::email, std::nullopt, std::nullopt,
                                         {"New", "Ann@Mail.Example.ORG", "", ""}, base::SecretBuffer(kTyped));
  ASSERT_TRUE(added) << added.error();
  // Only the id is lower-cased. The address, the login and the host names derived from the domain
  // keep the case that was typed, as the comparison below shows. The lower-case id is what makes
  // the same address in another case collide.
  EXPECT_EQ(added->account.id, "ann@mail.example.org");
  EXPECT_EQ(added->account.type_id, "email");
  auto decoded = sa::AccountConfig::from_value(added->account.config);
  ASSERT_TRUE(decoded);
  // Compares the whole record at once, so a field with an unexpected value fails too. The hosts
  // are "imap." and "smtp." before the part after the @.
  EXPECT_EQ(*decoded, (sa::AccountConfig{.display_name = "New",
                                         .email = "Ann@Mail.Example.ORG",
                                         .imap_host = "imap.Mail.Example.ORG",
                                         .imap_port = 993,
                                         .imap_tls = true,
                                         .smtp_host = "smtp.Mail.Example.ORG",
                                         .smtp_port = 465,
                                         .smtp_tls = true,
                                         .username = "Ann@Mail.Example.ORG"}));

  // Other kinds: "<kind>-<uuid v4>".
  auto nc = pa::validate_account_form(root, pa::AccountKind::nextcloud, std::nullopt, std::nullopt,
                                      {"Cloud", "u", "", "https://cloud.example.test"}, base::SecretBuffer(kTyped));
  ASSERT_TRUE(nc);
  const std::string& id = nc->account.id;
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters. This must hold before the
  // index below is used.
  ASSERT_EQ(id.size(), std::string("nextcloud-").size() + 36) << id;
  EXPECT_TRUE(id.starts_with("nextcloud-"));
  // The first two groups take 8 and 4 characters, each followed by a hyphen, so offset 14 is the
  // first digit of the third group, which carries the version.
  EXPECT_EQ(id[std::string("nextcloud-").size() + 14], '4') << "version 4: " << id;
  EXPECT_EQ(id, [&] { std::string l = id; for (char& c : l) c = static_cast<char>(std::tolower(c)); return l; }());
}

TEST_F(AccountsPaneTest, MailPresetsFillServersFromTheFirstMatchingDomain) {
  // The ports 1 and 2 are not what a preset would choose, so a preset that wrote ports would be
  // noticed. The capitals show that the domain is matched without regard to case, while the
  // display name, taken from before the @, keeps its own.
  sa::AccountConfig known{.email = "Someone@GMAIL.com", .imap_port = 1, .smtp_port = 2};
  EXPECT_TRUE(pa::mail_provider_preset(known));
  EXPECT_EQ(known.imap_host, "imap.gmail.com");
  EXPECT_EQ(known.display_name, "Someone");
  EXPECT_EQ(known.username, "Someone@GMAIL.com");
  EXPECT_EQ(known.imap_port, 1) << "ports are never changed";

  sa::AccountConfig two_ats{.display_name = "Kept", .email = "a@b@example.net", .username = "login"};
  EXPECT_FALSE(pa::mail_provider_preset(two_ats));
  EXPECT_EQ(two_ats.imap_host, "imap.b@example.net");
  EXPECT_EQ(two_ats.display_name, "Kept");
  EXPECT_EQ(two_ats.username, "login");

  // Without an @ there is no domain to derive a host from, so the servers stay empty.
  sa::AccountConfig none{.email = "no-at"};
  EXPECT_FALSE(pa::mail_provider_preset(none));
  EXPECT_TRUE(none.imap_host.empty());
}

// ---- rows and pending checks ----

TEST(AccountRows, TitlesAndSubtitlesPerKind) {
  pa::AccountsByKind lists;
  // The empty address shows two fallbacks: the title becomes "New account", while the subtitle
  // keeps its separator and begins with it.
  lists.mail.push_back({.config = {.email = "", .imap_host = "imap.x", .imap_port = 993}, .id = "m1"});
  lists.mail.push_back({.config = {.email = "a@x", .imap_host = "imap.x", .imap_port = 143}, .id = "m2"});
  lists.calendar.push_back({.id = "c1", .label = "Cal", .base_url = "https://cal.x/dav/", .enabled = false});
  lists.files.push_back({.id = "f1", .label = "Files", .base_url = "http://files.x"});
  lists.nextcloud.push_back({.id = "n1", .label = "NC", .server_url = "https://nc.x"});
  // With files and mail switched off only Calendar is left in the subtitle. The entry before it
  // sets none of the switches and lists all three, which are on by default.
  lists.nextcloud.push_back({.id = "n2", .label = "NC2", .server_url = "https://nc2.x", .use_files = false,
                             .use_mail = false});
  using Row = pa::AccountRow;
  using Kind = pa::AccountKind;
  // A row holds id, title, subtitle, enabled and kind, in this order.
  EXPECT_EQ(pa::accounts_of_kind(lists, pa::AccountKind::email),
            (std::vector<Row>{{"m1", "New account", " \u00b7 imap.x:993", true, Kind::email}, {"m2", "a@x", "a@x \u00b7 imap.x:143", true, Kind::email}}));
  EXPECT_EQ(pa::accounts_of_kind(lists, pa::AccountKind::caldav), (std::vector<Row>{{"c1", "Cal", "CalDAV \u00b7 cal.x/dav", false, Kind::caldav}}));
  EXPECT_EQ(pa::accounts_of_kind(lists, pa::AccountKind::webdav), (std::vector<Row>{{"f1", "Files", "WebDAV \u00b7 files.x", true, Kind::webdav}}));
  EXPECT_EQ(pa::accounts_of_kind(lists, pa::AccountKind::nextcloud),
            (std::vector<Row>{{"n1", "NC", "nc.x \u00b7 Mail, Calendar, Files", true, Kind::nextcloud},
                              {"n2", "NC2", "nc2.x \u00b7 Calendar", true, Kind::nextcloud}}));
}

TEST(PendingAccountCheck, TakesOnlyItsOwnResultEvenLateAndTimesOutWithoutOne) {
  using namespace std::chrono_literals;
  // All times are passed in as points counted from here, so the test reads no clock and cannot
  // fail on a slow machine.
  const auto start = pa::SteadyClock::time_point{} + std::chrono::hours(5);
  {
    std::optional<pa::PendingAccountCheck> check = pa::start_check(7, start);
    // An empty poll means the check is still waiting. A filled one holds either the check's text
    // or an error.
    EXPECT_FALSE(pa::poll_check(*check, start + 9s).has_value());
    EXPECT_TRUE(pa::take_check_result(check, 7, pa::CheckResult("ok")));
    auto got = pa::poll_check(*check, start + 30s);
    // The first test asks whether the check has ended, the second whether it succeeded. Only then
    // is the text behind both to be read.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, "ok") << "a result that arrived is taken even after the deadline";
  }
  {
    // The result of another check (one cancelled, or of a form since replaced) is not this one's,
    // nor is a result taken with no check held.
    std::optional<pa::PendingAccountCheck> check = pa::start_check(8, start);
    // The number handed in must match the one the check was started with. A mismatch returns false
    // and leaves the check waiting, as the poll after it shows.
    EXPECT_FALSE(pa::take_check_result(check, 7, pa::CheckResult("stale")));
    EXPECT_FALSE(pa::poll_check(*check, start).has_value());
    std::optional<pa::PendingAccountCheck> none;
    EXPECT_FALSE(pa::take_check_result(none, 8, pa::CheckResult("late")));
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(pa::take_check_result(check, 8, std::unexpected(std::string("server refused"))));
    auto got = pa::poll_check(*check, start);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error(), "server refused");
  }
  {
    auto check = pa::start_check(9, start);
    // The deadline includes its last moment: at 9999 ms the check still waits, at exactly 10 s it
    // has timed out.
    EXPECT_FALSE(pa::poll_check(check, start + 9999ms).has_value());
    auto got = pa::poll_check(check, start + 10s);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error(), "connection check timed out");
  }
}

// ---- controller ----

TEST_F(AccountsPaneTest, TwoSubmitsStartOneCheckAndSuccessSavesUnderTheCheckedId) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  ASSERT_EQ(pane->form_kind(), pa::AccountKind::webdav);
  fill_webdav(" Files ", "carol", "https://dav.example.test/carol/");
  type_password(kTyped);
  // The press and the submit request both wait for the same pass, and the second press arrives
  // while the check runs. Between them they may start one check only.
  press(pa::control::kFormSave);
  request({Tag::submit_form, {}, {}});
  pass();
  press(pa::control::kFormSave);
  pass();
  EXPECT_EQ(checks->started(), 1);
  EXPECT_TRUE(shows(pa::text::kChecking));
  // A running check is shown as plain progress, without the words that introduce a failure.
  EXPECT_FALSE(shows(std::string(pa::text::kCouldNotSave) + std::string(pa::text::kChecking)));
  // While a check runs the window must keep coming back without input: the pane asks for idle
  // passes and names a time to wake, or the deadline could go by unnoticed.
  EXPECT_TRUE(pane->needs_idle_sync());
  ASSERT_TRUE(pane->next_wake_deadline().has_value());

  // This pass does several things in turn: it waits for the answered check to be taken, which
  // starts the save, and then for the save to be written.
  checks->answer(pa::CheckResult("Server accepted the signed-in DAV request"));
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);
  EXPECT_FALSE(pane->form_notice().has_value());
  ASSERT_EQ(pane->lists().files.size(), 1U);
  // For an added account the id contains a fresh UUID. The id that was checked must be the id
  // saved; validating a second time for the save would give another.
  EXPECT_EQ(pane->lists().files[0].id, checks->accounts()[0]);
  EXPECT_EQ(pane->lists().files[0].label, "Files");
  EXPECT_TRUE(pane->password_buffer().is_empty());
  EXPECT_FALSE(pane->holds_pending_secret());
  // Opens the vault again from disk, so the expectation is about what was written and not about
  // what the pane remembers.
  auto vault = sa::open_secret_vault(root);
  auto saved = vault.get(checks->accounts()[0]);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->password.with_text([](std::string_view p) { return p == kTyped; }));
  // No journal may be left after a completed save.
  EXPECT_FALSE(fs::exists(dir / "accounts" / "mutation-journal.json"));
  EXPECT_EQ(files_text().find(kTyped), std::string::npos) << "the password is only enciphered";
}

// A key store that does not answer (the keyring daemon stopped) holds up none of the pane's
// passes: the save writes the vault on a worker, the pane says it is saving meanwhile, and the
// save ends with what it did.
TEST_F(AccountsPaneTest, TheSaveWritesOnAWorkerWhileTheKeyStoreSleeps) {
  auto keyring = accounts::testing::Keyring::start();
  ZORV_REQUIRE_PEER(keyring, keyring.error());
  make_pane();
  // Shows that the pane found the keyring started above and not the local key fallback. With the
  // fallback, freezing the keyring would hold up nothing and the test would prove nothing.
  ASSERT_FALSE(pane->uses_local_key());
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  fill_webdav("Files", "carol", "https://dav.example.test/carol/");
  type_password(kTyped);
  press(pa::control::kFormSave);
  pass();
  ASSERT_EQ(checks->started(), 1);

  (*keyring)->freeze();
  checks->answer(pa::CheckResult("Server accepted the signed-in DAV request"));
  // The passes until the check's result is taken and the save starts, each timed.
  std::chrono::steady_clock::duration longest{};
  // pass() is not used here, since it waits for a pending write and the write cannot finish while
  // the key store is frozen. The loop ends as soon as the check is no longer pending, which is
  // when the save has begun.
  for (int i = 0; i < 2000 && pane->save_check_pending(); ++i) {
    const auto before = std::chrono::steady_clock::now();
    harness->sync();
    harness->layout();
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
    if (pane->save_check_pending()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A pass that waited for the frozen key store itself would show up as one long pass.
  EXPECT_LT(longest, std::chrono::milliseconds(300));
  EXPECT_TRUE(pane->write_pending());
  EXPECT_TRUE(shows(pa::text::kSaving));
  (*keyring)->thaw();
  pass();
  EXPECT_FALSE(pane->write_pending());
  const auto stored = sa::load_account_store(root);
  // Both outcomes are allowed, depending on whether the key store answered in time after the thaw.
  // What must hold is agreement: either the form is closed and account and password are both
  // stored, or the form is open with a notice and the account is not stored.
  if (pane->form_kind() == std::nullopt) {
    ASSERT_EQ(pane->lists().files.size(), 1U);
    EXPECT_TRUE(stored.get(checks->accounts()[0]));
    EXPECT_TRUE(sa::open_secret_vault(root).get(checks->accounts()[0]));
  } else {
    // The key store did not answer in time: nothing claims the account saved.
    EXPECT_TRUE(pane->form_notice().has_value());
    EXPECT_FALSE(stored.get(checks->accounts()[0]));
  }
}

TEST_F(AccountsPaneTest, CancelDuringTheCheckDiscardsItsLaterSuccess) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  fill_webdav("Files", "carol", "https://dav.example.test");
  type_password(kTyped);
  press(pa::control::kFormSave);
  pass();
  ASSERT_EQ(checks->started(), 1);
  // While the check runs the pane holds the secret for the save that may follow. Cancelling has to
  // drop it together with the typed password.
  ASSERT_TRUE(pane->holds_pending_secret());
  request({Tag::cancel_form, {}, {}});
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);
  EXPECT_FALSE(pane->save_check_pending());
  EXPECT_FALSE(pane->holds_pending_secret());
  EXPECT_TRUE(pane->password_buffer().is_empty());
  EXPECT_TRUE(pane->name_cell().get().empty());
  // The check itself is not stopped by the cancel and still gets its answer. With no pending check
  // to match it, the answer must start no save.
  checks->answer(pa::CheckResult("accepted"));
  pass();
  EXPECT_TRUE(pane->lists().files.empty());
  // Nothing was stored in this test before, so the file would exist only if the late answer had
  // saved.
  EXPECT_FALSE(fs::exists(dir / "accounts" / "accounts.json"));
}

// The pane is built anew at each selection. A check started by an instance the person has left
// answers no check of a later one, not even that of the same form typed again: each check of the
// pane's work place is its own.
TEST_F(AccountsPaneTest, ACheckOfALeftInstanceAnswersNoCheckOfTheNextOne) {
  // Both panes are built in this one place, which outlives them. The Building object covers only
  // the construction of a pane.
  const auto place = std::make_shared<settings_app::WorkPlace>();
  const auto save_files = [&] {
    request({Tag::open_add, pa::AccountKind::webdav, {}});
    pass();
    fill_webdav("Files", "carol", "https://dav.example.test/carol/");
    type_password(kTyped);
    press(pa::control::kFormSave);
    pass();
  };
  {
    settings_app::WorkPlace::Building building(place);
    make_pane();
  }
  save_files();
  ASSERT_EQ(checks->started(), 1);
  // Taken before the second pane is built, so that the two panes hold their checks in different
  // helpers and can be answered separately. From here on checks means the second helper.
  const auto left = new_checks();
  harness.reset();
  {
    settings_app::WorkPlace::Building building(place);
    make_pane();
  }
  save_files();
  ASSERT_EQ(checks->started(), 1);
  ASSERT_TRUE(pane->save_check_pending());

  // The left instance's check passes first, then the shown one's is refused.
  left->answer(pa::CheckResult("accepted"));
  // One pass would not wait for the left check's answer, because the second check is still held
  // and a held check ends the waiting. The extra rounds give the stray answer time to arrive, so
  // that it could do harm if it were taken.
  for (int i = 0; i < 5; ++i) {
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(pane->save_check_pending());
  checks->answer(std::unexpected(std::string("server rejected the credential")));
  pass();
  EXPECT_FALSE(pane->save_check_pending());
  EXPECT_EQ(pane->form_notice(), "server rejected the credential");
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::webdav);
  EXPECT_TRUE(pane->lists().files.empty());
  EXPECT_FALSE(fs::exists(dir / "accounts" / "accounts.json"));
}

TEST_F(AccountsPaneTest, AnIdAddedElsewhereDuringTheCheckFailsTheSave) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::email, {}});
  pass();
  (void)pane->name_cell().set("Me");
  (void)pane->email_cell().set("me@example.test");
  type_password(kTyped);
  press(pa::control::kFormSave);
  pass();
  ASSERT_EQ(checks->started(), 1);
  // The id was free when the form was validated and is taken by the time the check is answered, so
  // only a second look during the save can find the duplicate.
  store_mail("me@example.test");
  checks->answer(pa::CheckResult("IMAP sign-in succeeded"));
  pass();
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::email);
  EXPECT_EQ(pane->form_notice(), std::string(pa::text::kAlreadyConfigured));
  EXPECT_TRUE(shows("Could not save: this account is already configured"));
}

TEST_F(AccountsPaneTest, TheTenSecondDeadlineKeepsTheFormAndItsTexts) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  fill_webdav("Files", "carol", "https://dav.example.test");
  type_password(kTyped);
  press(pa::control::kFormSave);
  pass();
  // With the one millisecond added below this makes exactly ten seconds since the check started,
  // so the two steps stand on either side of the deadline.
  now += std::chrono::milliseconds(9999);
  pass();
  EXPECT_TRUE(pane->save_check_pending());
  now += std::chrono::milliseconds(1);
  pass();
  EXPECT_FALSE(pane->save_check_pending());
  EXPECT_EQ(pane->form_notice(), "connection check timed out");
  EXPECT_TRUE(shows("Could not save: connection check timed out"));
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::webdav);
  EXPECT_EQ(pane->name_cell().get(), "Files");
  EXPECT_EQ(pane->server_cell().get(), "https://dav.example.test");
  // The secret held for the save is dropped at the timeout, although the texts of the form stay
  // for another try.
  EXPECT_FALSE(pane->holds_pending_secret());
  // A check that ends without an answer (its worker threw) fails the save with what it threw; the
  // timed-out check answering late changes nothing.
  press(pa::control::kFormSave);
  pass();
  // The password was not typed again, so the form still had it: an add without a password would
  // have been refused before any check started.
  ASSERT_EQ(checks->started(), 2);
  checks->abandon();
  pass();
  EXPECT_EQ(pane->form_notice(), "account check failed: " + std::string(pa::testing::HeldChecks::kAbandoned));
  EXPECT_TRUE(shows("Could not save: account check failed: " + std::string(pa::testing::HeldChecks::kAbandoned)));
  EXPECT_FALSE(pane->save_check_pending());
  EXPECT_FALSE(pane->holds_pending_secret());
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::webdav);
}

TEST_F(AccountsPaneTest, ReauthenticationChangesOnlyTheVault) {
  store_mail("me@example.test");
  make_pane();
  // The exact bytes of both files are kept, so that even a rewrite with the same meaning would be
  // noticed.
  const std::string store_before = read_file(dir / "accounts" / "accounts.json");
  const std::string vault_before = read_file(dir / "vault" / "vault.enc");
  press(std::string(pa::control::kReauth) + "me@example.test");
  pass();
  ASSERT_EQ(pane->reauth_target(), "me@example.test");
  // This copy shares its storage with the pane's buffer, so it is taken once and set again for the
  // second try below.
  base::SecretBuffer replacement = pane->replacement_buffer();
  replacement.set(" wrong ");
  press(pa::control::kReauthSave);
  pass();
  ASSERT_EQ(checks->started(), 1);
  EXPECT_TRUE(shows(pa::text::kCheckingCredential));
  checks->answer(std::unexpected(std::string("IMAP server rejected the saved credential")));
  pass();
  EXPECT_TRUE(shows("Could not update credential: IMAP server rejected the saved credential"));
  // A refused credential must not reach the vault, not even as a rewrite of the old one.
  EXPECT_EQ(read_file(dir / "vault" / "vault.enc"), vault_before);

  // The refusal left the replacement form open, so a new password can be submitted without opening
  // it again. This time it goes by request and not by button.
  replacement.set("right-one");
  request({Tag::submit_reauth, {}, {}});
  pass();
  ASSERT_EQ(checks->started(), 2);
  checks->answer(pa::CheckResult("IMAP sign-in succeeded"));
  pass();
  EXPECT_FALSE(pane->reauth_target().has_value());
  EXPECT_TRUE(pane->replacement_buffer().is_empty());
  EXPECT_NE(read_file(dir / "vault" / "vault.enc"), vault_before);
  EXPECT_EQ(read_file(dir / "accounts" / "accounts.json"), store_before);
  EXPECT_FALSE(fs::exists(dir / "accounts" / "mutation-journal.json"));
  auto saved = sa::open_secret_vault(root).get("me@example.test");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->password.with_text([](std::string_view p) { return p == "right-one"; }));
}

// Removed by another program after the pane read it: the replacement is checked against the
// pane's reading, and its save, which reads the store again under the lock, finds the account gone.
TEST_F(AccountsPaneTest, ReauthenticatingARemovedAccountFailsAndSavesNothing) {
  store_mail("me@example.test");
  make_pane();
  request({Tag::open_reauth, {}, "me@example.test"});
  pass();
  // Goes past the pane, whose lists still show the account, so the check can start and only the
  // save fails.
  ASSERT_TRUE(sa::remove_account(root, sa::AccountKind::email, "me@example.test"));
  base::SecretBuffer replacement = pane->replacement_buffer();
  replacement.set("new");
  press(pa::control::kReauthSave);
  pass();
  checks->answer(pa::CheckResult("IMAP sign-in succeeded"));
  pass();
  EXPECT_EQ(pane->reauth_notice(), "account no longer exists");
  // The failed save must not put a password back into the vault for an account that is gone.
  EXPECT_FALSE(sa::open_secret_vault(root).get("me@example.test").has_value());
  // An empty replacement is refused before anything else.
  replacement.set("   ");
  // The form for the replacement is still open after the failure, so the press is taken; three
  // blanks count as empty.
  press(pa::control::kReauthSave);
  pass();
  EXPECT_EQ(pane->reauth_notice(), "enter a password or app password");
}

TEST_F(AccountsPaneTest, RemovalRunsOnlyFromTheConfirmationAndOnce) {
  store_mail("me@example.test");
  store("dav-1", "webdav", "Dav", R"({"id":"dav-1","label":"Dav","base_url":"https://dav.example.test","username":"u"})");
  make_pane();
  // Decision 1: the card's Remove only asks.
  auto* remove = dynamic_cast<w::Button*>(t::find_by_control_id(harness->root(), "settings.accounts.remove.me@example.test"));
  // The cast gives null both when no widget has this id and when the widget is not a button.
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->bound_action().has_value()) << "the card's Remove invokes no catalogue action";
  // Presses the widget itself and not the document, because the question here is whether the press
  // leaves the pane as an action.
  ASSERT_TRUE(t::press(*remove));
  EXPECT_FALSE(harness->root().take_control_invocation().has_value()) << "the press stays with the pane";
  pass();
  EXPECT_EQ(pane->pending_removal_id(), "me@example.test");
  EXPECT_TRUE(shows("Remove account?"));
  EXPECT_EQ(pane->lists().mail.size(), 1U) << "nothing removed by the first press";

  press(pa::control::kRemoveConfirm);
  pass();
  // By now the first confirmation has removed the account and nothing is pending. A confirm that
  // fell back on some other account would take dav-1, which is what the second account is there to
  // show.
  press(pa::control::kRemoveConfirm);
  pass();
  EXPECT_TRUE(pane->lists().mail.empty());
  EXPECT_EQ(pane->lists().files.size(), 1U) << "the second confirm found nothing pending";
  EXPECT_EQ(pane->removed_ids(), std::vector<std::string>{"me@example.test"});
  EXPECT_FALSE(shows("Remove account?"));
  EXPECT_FALSE(sa::open_secret_vault(root).get("me@example.test").has_value());
}

TEST_F(AccountsPaneTest, AFailedRemovalStaysInTheConfirmationUntilCancel) {
  store("dav-1", "webdav", "Dav", R"({"id":"dav-1","label":"Dav","base_url":"https://dav.example.test","username":"u"})");
  make_pane();
  press("settings.accounts.remove.dav-1");
  pass();
  // The stored type changes behind the pane's back, so the removal refuses.
  store("dav-1", "caldav", "Dav", R"({"server_url":"https://dav.example.test"})");
  // The pane asked about a webdav account, but the stored one is now caldav, so the removal stops
  // with kAccountTypeChanged.
  press(pa::control::kRemoveConfirm);
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);
  // The reason takes the question's line; its buttons stay.
  EXPECT_NE(t::find_by_control_id(harness->root(), pa::control::kRemoveConfirm), nullptr);
  EXPECT_TRUE(shows(std::string("Could not remove: ") + std::string(sa::kAccountTypeChanged)));
  press(pa::control::kRemoveCancel);
  pass();
  // Cancelling clears the question and the reason for the failure, so neither shows up at the next
  // removal.
  EXPECT_FALSE(pane->pending_removal_id().has_value());
  EXPECT_FALSE(pane->removal_notice().has_value());
}

TEST_F(AccountsPaneTest, SignInAgainWithoutASavedPasswordIsConsumed) {
  store("bare", "webdav", "Bare", R"({"id":"bare","label":"Bare","base_url":"https://dav.example.test","username":"u"})", std::nullopt);
  make_pane();
  press("settings.accounts.reauth.bare");
  pass();
  EXPECT_FALSE(pane->reauth_target().has_value());
  // A press that cannot be acted on must still be used up. Left at true, it would open the form as
  // soon as the account got a password, which the rest of the test tries.
  EXPECT_EQ(control_doc::get_bool(pane->document(), control_doc::ROOT, "settings.accounts.reauth.bare"),
            control_doc::TriBool::False)
      << "the press is reset";
  // Once the account has a password, the old press does not fire.
  ASSERT_TRUE(sa::update_vault_secret(root, "bare", ::accounts::AccountSecret{.password = base::SecretBuffer("pw")}));
  request({Tag::cancel_reauth, {}, {}});  // nothing open: harmless
  pass();
  EXPECT_FALSE(pane->reauth_target().has_value());
}

TEST_F(AccountsPaneTest, RequestTagsActAsTheButtons) {
  store("dav-1", "webdav", "Dav", R"({"id":"dav-1","label":"Dav","base_url":"https://dav.example.test/x","username":"carol"})");
  make_pane();
  request({Tag::open_add, pa::AccountKind::nextcloud, {}});
  pass();
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::nextcloud);
  EXPECT_EQ(pane->request_cell().get().tag, Tag::none) << "the request is taken";
  // An add press while a form is open is consumed without effect.
  press("settings.accounts.add.mail");
  // Had the press taken effect, the form would have changed from Nextcloud to mail.
  pass();
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::nextcloud);
  request({Tag::cancel_form, {}, {}});
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);

  request({Tag::open_edit, {}, "dav-1"});
  pass();
  EXPECT_EQ(pane->form_kind(), pa::AccountKind::webdav);
  EXPECT_EQ(pane->editing_id(), "dav-1");
  // Opening an edit fills the cells from the stored record, so they can be submitted unchanged, as
  // is done below.
  EXPECT_EQ(pane->name_cell().get(), "Dav");
  EXPECT_EQ(pane->username_cell().get(), "carol");
  EXPECT_EQ(pane->server_cell().get(), "https://dav.example.test/x");
  EXPECT_TRUE(shows("Edit Files (WebDAV)"));
  request({Tag::submit_form, {}, {}});
  pass();
  EXPECT_EQ(checks->started(), 1) << "an edit keeps the saved password and is checked";
  checks->answer(pa::CheckResult("ok"));
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);

  request({Tag::open_reauth, {}, "dav-1"});
  pass();
  EXPECT_EQ(pane->reauth_target(), "dav-1");
  base::SecretBuffer replacement = pane->replacement_buffer();
  replacement.set("x");
  request({Tag::submit_reauth, {}, {}});
  pass();
  EXPECT_EQ(checks->started(), 2);
  // The second check is never answered. The cancel alone must clear both the pending state and the
  // held secret, and TearDown releases the worker.
  request({Tag::cancel_reauth, {}, {}});
  pass();
  EXPECT_FALSE(pane->reauth_target().has_value());
  EXPECT_FALSE(pane->credential_check_pending());
  EXPECT_FALSE(pane->holds_pending_secret());

  // An id can go stale between the moment a request is made and the moment it is taken, so an
  // unknown one is ignored and raises no error.
  request({Tag::open_edit, {}, "nobody"});
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt) << "an unknown id opens nothing";
}

// ---- view ----

TEST(AccountsView, TimePhrase) {
  // The rows sit on the edges between units: 59 and 60 seconds, 3599 and 3600, then 86400 for a
  // day. A time in the future reads as just now. For INT64_MIN the difference does not fit 64 bits
  // and stops at INT64_MAX, and 9223372036854775807 divided by 86400 gives 106751991167300 days;
  // the plain difference would give 12 more.
  constexpr std::int64_t now = 1'000'000;
  const std::pair<std::optional<std::int64_t>, std::string> rows[] = {
      {std::nullopt, "never completed"}, {now - 59, "just now"},    {now - 60, "1 min ago"},
      {now - 3599, "59 min ago"},        {now - 3600, "1 h ago"},   {now - 86400, "1 d ago"},
      {now + 500, "just now"},           {INT64_MIN, "106751991167300 d ago"}};
  for (const auto& [last, phrase] : rows) EXPECT_EQ(pa::time_phrase(last, now), phrase);
  EXPECT_EQ(pa::time_phrase(0, -5), "just now") << "a clock before the epoch counts as 0";
  EXPECT_EQ(pa::time_phrase(INT64_MAX, now), "just now");
}

TEST(AccountsView, BadgeLabels) {
  using ::accounts::AccountSyncHealth;
  ::accounts::AccountSyncStatus healthy{.health = AccountSyncHealth::healthy};
  // Disabled wins over any reported health, here a healthy one.
  EXPECT_EQ(pa::status_label(false, &healthy), "Disabled");
  // No status at all reads the same as a status of never.
  EXPECT_EQ(pa::status_label(true, nullptr), "Not checked yet");
  const std::pair<AccountSyncHealth, std::string_view> rows[] = {
      {AccountSyncHealth::never, "Not checked yet"},  {AccountSyncHealth::syncing, "Syncing"},
      {AccountSyncHealth::healthy, "Up to date"},     {AccountSyncHealth::offline, "Offline"},
      {AccountSyncHealth::needs_authentication, "Sign in again"}, {AccountSyncHealth::error, "Needs attention"}};
  for (const auto& [health, label] : rows) {
    ::accounts::AccountSyncStatus status{.health = health};
    EXPECT_EQ(pa::status_label(true, &status), label);
  }
}

TEST_F(AccountsPaneTest, EmptyStateAndCards) {
  make_pane();
  EXPECT_TRUE(shows("You have no accounts yet. Use \u201cAdd\u201d to connect your first account."));
  EXPECT_TRUE(shows("No email accounts yet."));
  EXPECT_TRUE(shows("No calendar (caldav) accounts yet."));
  EXPECT_TRUE(shows("No files (webdav) accounts yet."));
  EXPECT_TRUE(shows("No nextcloud accounts yet."));
  // This notice appears because SetUp points the session bus at a socket that does not exist,
  // which leaves the pane on its local key.
  EXPECT_TRUE(shows("The desktop Secret Service is unavailable, so this session uses an owner-only local vault key. "
                    "Install or unlock a Secret Service for stronger key custody."));

  store_mail("me@example.test");
  store("nc-1", "nextcloud", "Cloud",
        R"({"id":"nc-1","label":"Cloud","server_url":"https://cloud.example.test","username":"u","use_files":true,"use_calendar":true,"use_mail":true,"enabled":true,"tint":0})");
  ::accounts::AccountSyncStatusStore statuses;
  // 7200 seconds before the fake wall clock, which the card shows as 2 h ago. The mail account
  // gets no entry, so its card shows the texts for an account nobody has reported on.
  statuses.statuses["nc-1"] = {.health = ::accounts::AccountSyncHealth::offline,
                               .last_success_unix = now_unix - 7200,
                               .message = "server unreachable"};
  ASSERT_TRUE(sa::save_sync_statuses(root, statuses));
  // The accounts and statuses were written behind the first pane's back, so a new pane is built to
  // read them.
  harness.reset();
  make_pane();
  EXPECT_FALSE(shows("You have no accounts yet"));
  EXPECT_TRUE(shows("Not checked yet"));
  EXPECT_TRUE(shows("No application has reported a sync for this account."));
  EXPECT_TRUE(shows("Offline"));
  EXPECT_TRUE(shows("Last successful sync: 2 h ago \u00b7 server unreachable"));
  EXPECT_TRUE(shows("Check server"));
  EXPECT_TRUE(shows("Verify sign-in"));
  request({Tag::open_edit, {}, "nc-1"});
  pass();
  EXPECT_TRUE(shows("Edit Nextcloud"));
}

// The first account added by another program, read while a form is open, moves no field of the
// form: the intro says there are none until the form closes.
TEST_F(AccountsPaneTest, AnAccountAddedElsewhereMovesNoOpenForm) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  // Gives -1 when the field is missing. The first expectation rules that out, so that two missing
  // fields cannot pass as an unmoved one.
  const auto name_top = [&] {
    w::Widget* field = t::find_by_control_id(harness->root(), pa::control::kFieldName);
    return field == nullptr ? -1.0 : field->get_rect().y0;
  };
  const double before = name_top();
  ASSERT_GE(before, 0.0);
  store_mail("me@example.test");
  ASSERT_TRUE(pane->reload_in_place());
  pass();
  EXPECT_TRUE(shows("me@example.test \u00b7 imap.example.test:993"));
  // The new account's row is already shown at this point, but the intro line stays while the form
  // is open; taking it away would shift the field under the person's hands.
  EXPECT_EQ(name_top(), before);
  press(pa::control::kFormCancel);
  pass();
  EXPECT_EQ(pane->form_kind(), std::nullopt);
  EXPECT_FALSE(shows("You have no accounts yet"));
}

TEST_F(AccountsPaneTest, NoticesAreFramedByWhetherTheCheckRuns) {
  make_pane();
  request({Tag::open_add, pa::AccountKind::caldav, {}});
  pass();
  // Nothing has been filled in, so the form fails the first rule, the display name, and no check
  // starts.
  press(pa::control::kFormSave);
  pass();
  EXPECT_TRUE(shows("Could not save: enter a display name"));
  EXPECT_TRUE(shows("Add Calendar (CalDAV)"));

  // The form with a failure notice, drawn as the window draws it.
  auto surface = harness->render(zorv_ui::theme::Theme::dark());
  ASSERT_TRUE(surface);
  // The picture is written only when the variable names a directory; otherwise the test leaves no
  // files behind.
  if (const char* render_dir = std::getenv("ZORV_RENDER_DIR")) {
    fs::create_directories(render_dir);
    EXPECT_TRUE(zorv_ui::draw::write_png(surface.get(), (fs::path(render_dir) / "accounts-form-notice.png").string()));
  }
}

// Every hint of the "Add Email" form is drawn whole inside its field: in the frame, the last
// columns the field gives its text hold no ink of a hint cut off at the field's edge.
// Every form's hints fit their fields: the add form of each kind and the form that replaces a
// saved credential.
TEST_F(AccountsPaneTest, EveryHintOfEveryFormFitsItsField) {
  // The form that replaces a credential needs an account with a saved password to open on.
  store_mail("me@example.test");
  make_pane();
  struct Form {
    std::string_view name;
    settings_app::AccountRequest open;
    std::string_view title;
    std::vector<std::string_view> fields;
  };
  const std::vector<std::string_view> dav_fields{pa::control::kFieldName, pa::control::kFieldIdentity,
                                                 pa::control::kFieldServer, pa::control::kFieldPassword};
  const Form forms[] = {
      {"mail", {Tag::open_add, pa::AccountKind::email, {}}, "Add Email",
       {pa::control::kFieldName, pa::control::kFieldIdentity, pa::control::kFieldUsername, pa::control::kFieldPassword}},
      {"caldav", {Tag::open_add, pa::AccountKind::caldav, {}}, "Add Calendar (CalDAV)", dav_fields},
      {"webdav", {Tag::open_add, pa::AccountKind::webdav, {}}, "Add Files (WebDAV)", dav_fields},
      {"nextcloud", {Tag::open_add, pa::AccountKind::nextcloud, {}}, "Add Nextcloud", dav_fields},
      {"credential", {Tag::open_reauth, {}, "me@example.test"}, "Replace saved password", {pa::control::kFieldReauthPassword}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    request({Tag::cancel_form, {}, {}});
    request(form.open);
    pass();
    ASSERT_TRUE(shows(form.title));
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    ASSERT_TRUE(surface);
    cairo_surface_t* image = surface.get();
    // Cairo requires a flush before the pixels of a surface are read directly, or drawing still
    // pending could be missing.
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int width = cairo_image_surface_get_width(image);
    // Rows are stride bytes apart, which can be more than width times four. Copying the four bytes
    // with memcpy avoids reading them through a pointer of another type.
    const auto pixel = [&](int x, int y) {
      std::uint32_t value = 0;
      std::memcpy(&value, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4);
      return value;
    };
    // The field's own text inset; the hint is clipped at the inset's right edge.
    constexpr int kInset = 10;
    for (const auto id : form.fields) {
      const auto* input = t::find_by_control_id(harness->root(), id);
      ASSERT_NE(input, nullptr) << id;
      const auto rect = input->get_rect();
      // For a field ending at x 310 the text ends at 300: columns 297 to 299 are looked at, and
      // column 305, in the middle of the inset, serves as the plain colour.
      const int edge = static_cast<int>(rect.x1) - kInset;
      // Keeps the three columns to the left of the edge inside the image; the check below does the
      // same for the sample to its right.
      ASSERT_GT(edge, 3) << id;
      ASSERT_LT(static_cast<int>(rect.x1), width) << id;
      int inked = 0;
      for (int y = static_cast<int>(rect.y0) + 4; y < static_cast<int>(rect.y1) - 4; ++y) {
        // The padding beside the text area is the field's plain background.
        const std::uint32_t plain = pixel(edge + kInset / 2, y);
        // Each row is compared with a sample from the same row, so a background that changes from
        // top to bottom does not count as ink. The loop skips the four rows at either end of the
        // field.
        for (int x = edge - 3; x < edge; ++x) inked += pixel(x, y) != plain ? 1 : 0;
      }
      EXPECT_EQ(inked, 0) << id << ": the hint runs to the field's edge and is cut";
    }
    if (const char* render_dir = std::getenv("ZORV_RENDER_DIR")) {
      fs::create_directories(render_dir);
      EXPECT_TRUE(zorv_ui::draw::write_png(image, (fs::path(render_dir) / ("accounts-" + std::string(form.name) + "-form.png")).string()));
    }
    request({Tag::cancel_reauth, {}, {}});
  }
}

TEST_F(AccountsPaneTest, ButtonsAreBoundToTheirAccountActions) {
  store("dav-1", "webdav", "", R"({"id":"dav-1","label":"","base_url":"https://dav.example.test","username":"u"})");
  make_pane();
  // Gives no value both for a missing button and for a button without an action, so the
  // comparisons below fail in either case.
  const auto action_of = [&](std::string_view control_id) -> std::optional<w::BoundAction> {
    auto* button = dynamic_cast<w::Button*>(t::find_by_control_id(harness->root(), control_id));
    if (button == nullptr) return std::nullopt;
    return button->bound_action();
  };
  // A bound action names the resource, the action and the title. Adding belongs to the section,
  // while testing and editing belong to the single account, whose id ends the resource name.
  EXPECT_EQ(action_of("settings.accounts.add.mail"),
            (w::BoundAction{"settings.section:external_accounts", "add-mail", "Add account"}));
  EXPECT_EQ(action_of("settings.accounts.test.dav-1"), (w::BoundAction{"settings.account:dav-1", "test", "Verify sign-in"}));
  EXPECT_EQ(action_of("settings.accounts.edit.dav-1"), (w::BoundAction{"settings.account:dav-1", "edit", "Edit"}));

  // The bindings' specs: the test is an effect with the probe contract, add is navigation.
  auto test = actions::external_account_resource("settings.account:dav-1", "", "test", "Verify sign-in", 1,
                                                 AccountOperation{AccountOperation::Test{"dav-1"}}, false);
  ASSERT_TRUE(test);
  // The effect class is the number passed to the call above, 1 for the test and 2 for the add
  // below.
  EXPECT_EQ(test->spec.effect_class, 1);
  ASSERT_TRUE(test->spec.contract);
  EXPECT_EQ(test->spec.contract->tags, (std::vector<std::string>{"device-local", "accounts", "network-probe"}));
  auto add = actions::external_account_resource("settings.section:external_accounts", "External Accounts", "add-webdav",
                                                "Add account", 2, AccountOperation{AccountOperation::Add{"webdav"}}, false);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->spec.effect_class, 2);
  EXPECT_FALSE(add->spec.contract.has_value());
  EXPECT_FALSE(add->spec.is_destructive);
}

// ---- section ----

TEST(ExternalAccountsSection, ItemsAndActions) {
  const std::vector<actions::AccountEntry> accounts = {{"me@x", "email", "Me"}, {"dav-1", "webdav", ""}};
  const auto section = actions::external_accounts_section({accounts});
  EXPECT_EQ(section.id, "settings.section:external_accounts");
  EXPECT_EQ(section.kind, "settings.accounts");
  ASSERT_EQ(section.actions.size(), 4U);
  EXPECT_EQ(section.actions[0].id, "add-mail");
  // Encoded with no arguments, so the kind in the payload can only come from the action itself.
  const auto payload = section.actions[0].encode(zorv_actions::ActionArgs(nlohmann::json::object()));
  EXPECT_NE(payload.payload.find(R"("mail")"), std::string::npos) << payload.payload;
  ASSERT_EQ(section.children.size(), 2U);
  EXPECT_EQ(section.children[0].title, "Me");
  EXPECT_EQ(section.children[1].title, "dav-1") << "an empty name is titled by the id";
  for (const auto& item : section.children) {
    EXPECT_EQ(item.kind, "settings.external-account");
    std::vector<std::string> ids;
    for (const auto& spec : item.actions) {
      ids.push_back(spec.id);
      // Among an account's actions, only remove is marked destructive and only test carries a
      // contract. Comparing both sides as booleans also catches a mark on the wrong action.
      EXPECT_EQ(spec.is_destructive, spec.id == "remove") << spec.id;
      EXPECT_EQ(spec.contract.has_value(), spec.id == "test") << spec.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "edit", "reauthenticate", "test", "remove"}));
  }
  // For mail the action's title speaks only of reaching the server, while for webdav it speaks of
  // verifying the sign-in.
  EXPECT_EQ(section.children[0].find_action("test")->title, "Check server reachability");
  EXPECT_EQ(section.children[1].find_action("test")->title, "Verify sign-in");
}

// ---- secrets ----

TEST_F(AccountsPaneTest, TypedPasswordsReachNoLogDocumentOrAccessibilityValue) {
  // Set up before the pane is built, so that messages from loading it are caught as well.
  base::log::TestSink sink;
  make_pane();
  request({Tag::open_add, pa::AccountKind::webdav, {}});
  pass();
  fill_webdav("Files", "carol", "https://dav.example.test");
  type_password(kTyped);
  // Brings the typed password into the widgets before their accessibility values are read; without
  // this pass the loop could look at fields that are still empty.
  pass();
  for (auto* widget : t::find_by_type(harness->root(), "TextInput")) {
    if (auto node = widget->accessibility()) {
      EXPECT_EQ(node->value.value_or("").find(kTyped), std::string::npos);
    }
  }
  press(pa::control::kFormSave);
  pass();
  checks->answer(pa::CheckResult("ok"));
  pass();
  // Stops here unless the account was really saved. Otherwise the searches below would find no
  // password simply because none had gone that far.
  ASSERT_EQ(pane->lists().files.size(), 1U);
  const std::string document = pane->document().dump();
  EXPECT_EQ(document.find(kTyped), std::string::npos);
  for (const auto& event : sink.events()) {
    EXPECT_EQ(event.message.find(kTyped), std::string::npos);
    EXPECT_EQ(event.error.find(kTyped), std::string::npos);
  }
  EXPECT_EQ(files_text().find(kTyped), std::string::npos);
}

}  // namespace accounts_pane_test
