// The External Accounts pane inside the real root widget, reached as another program reaches it
// (the executor with an outside caller of the same user), over a private configuration folder,
// against the real Dovecot and Radicale of the account-check fixture with the prober trusting
// the test authority; and a person's clicks on the pane's buttons, which follow the pane's press
// rules, with a check held by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "account_probe/probe.hpp"
#include "account_records/access.hpp"
#include "account_records/transaction.hpp"
#include "base/log.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/accounts/tests/held_checks.hpp"
#include "peers.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/account_root.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"

namespace accounts_end_to_end_test {

namespace fs = std::filesystem;
namespace pa = panes::accounts;
namespace sa = settings::accounts;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;
constexpr std::string_view kSection = "settings.section:external_accounts";
constexpr std::string_view kMailId = "alice@example.test";
constexpr std::string_view kDavPassword = "s3cret";
constexpr std::string_view kWrongPassword = "Wrong-Typed-9931";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Window : public settings_app::testing::RootWindow {
 public:
  explicit Window(settings_app::SettingsAppServices services) : RootWindow(std::move(services)) {
    set_patience(kPatience);
  }

  pa::AccountsPane* pane() { return t::find_first<pa::AccountsPane>(root()); }

  // As another program of the same user invokes it.
  std::optional<w::RouteAnswer> invoke(std::string resource, std::string action) {
    auto answer = invoke_from_outside(std::move(resource), std::move(action));
    pass();
    return answer;
  }

  // A person's click on a pane button, delivered as the window delivers it.
  void press(std::string_view control_id) {
    pass();
    ASSERT_TRUE(click(control_id)) << control_id;
    pass();
  }
  void type(std::string_view field_id, std::string_view text) {
    ASSERT_TRUE(RootWindow::type(field_id, text)) << field_id;
  }
};

std::string describe(const std::optional<w::RouteAnswer>& answer) {
  if (!answer) return "none";
  if (std::holds_alternative<w::Started>(*answer)) return "started";
  if (std::holds_alternative<w::Handled>(*answer)) return "handled";
  if (const auto* failed = std::get_if<w::Failed>(&*answer)) return "failed: " + failed->message;
  return "other";
}

std::string describe(const std::optional<w::OperationOutcome>& outcome) {
  if (!outcome) return "none";
  const char* kinds[] = {"succeeded", "failed", "cancelled"};
  return std::string(kinds[static_cast<int>(outcome->kind)]) + " " + outcome->message;
}

class AccountsEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    held_checks->release();
    window.reset();
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(30)));
  }

  fs::path accounts_dir() const { return config.root / "zorv" / "accounts"; }
  fs::path vault_file() const { return config.root / "zorv" / "vault" / "vault.enc"; }
  // Carol's WebDAV account, with `secret` in the vault when given.
  static void save_carols_files(std::optional<::accounts::AccountSecret> secret) {
    ASSERT_TRUE(sa::save_account(std::nullopt,
                                 {.id = "dav-1",
                                  .type_id = "webdav",
                                  .display_name = "Carol's files",
                                  .config = {R"({"id":"dav-1","label":"Carol's files","base_url":"https://dav.example.test","username":"carol"})"}},
                                 std::move(secret)));
  }
  static ::accounts::AccountSecret carols_password() {
    return ::accounts::AccountSecret{.password = base::SecretBuffer(kDavPassword)};
  }
  // Carol's WebDAV account with its password in the vault, then the vault's key replaced by a
  // link: the key is opened without following links, so its custody cannot be asked.
  void save_carols_files_with_the_vault_key_unavailable() {
    ASSERT_NO_FATAL_FAILURE(save_carols_files(carols_password()));
    const fs::path key = config.root / "zorv" / "vault-key" / "vault.key";
    fs::rename(key, key.string() + ".real");
    fs::create_symlink(key.string() + ".real", key);
  }

  void make_window() {
    settings_app::SettingsAppServices services;
    services.prober = std::make_shared<const account_probe::Prober>(account_probe::ProbeOptions{
        .roots = probe_test::Peers::get().ca().roots(), .step_limit = std::chrono::milliseconds(20000)});
    window = std::make_unique<Window>(std::move(services));
  }

  std::string all_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(config.root)) {
      if (entry.is_regular_file()) out += read_file(entry.path());
    }
    return out;
  }

  settings_store::testing::TempConfig config;
  settings_app::testing::AccountRootEnv env{config.root};
  // The checks a test holds until it answers them; let go when the test ends.
  std::shared_ptr<pa::testing::HeldChecks> held_checks = pa::testing::HeldChecks::create();
  std::unique_ptr<Window> window;
};

TEST_F(AccountsEndToEnd, AddCheckReauthenticateAndRemoveAgainstRealServers) {
  auto& peers = probe_test::Peers::get();
  const probe_test::Server& dovecot = peers.dovecot();
  PROBE_REQUIRE_SERVER(dovecot);
  const probe_test::Server& radicale = peers.radicale();
  PROBE_REQUIRE_SERVER(radicale);
  base::log::TestSink sink;

  // A mail account stored beforehand, against Dovecot.
  ASSERT_TRUE(sa::save_account(
      std::nullopt,
      {.id = std::string(kMailId),
       .type_id = "email",
       .display_name = "Alice",
       .config = {R"({"display_name":"Alice","email":"alice@example.test","imap_host":"localhost","imap_port":)" +
                  std::to_string(dovecot.port) +
                  R"(,"imap_tls":true,"smtp_host":"localhost","smtp_port":465,"smtp_tls":true,"username":"alice@example.test"})"}},
      ::accounts::AccountSecret{.password = base::SecretBuffer("s3cret")}));
  make_window();

  // 1. Add a WebDAV account through the section's action, then by typing and pressing Save.
  (void)window->invoke(std::string(kSection), "add-webdav");
  window->pass();
  ASSERT_NE(window->pane(), nullptr);
  // The pane takes the request once its worker has loaded the accounts.
  ASSERT_TRUE(window->until([&] { return window->shows("Add Files (WebDAV)"); }));
  window->type("accounts.form.name", "Carol's files");
  window->type("accounts.form.identity", "carol");
  window->type("accounts.form.server", "https://localhost:" + std::to_string(radicale.port) + "/carol/");
  window->type("accounts.form.password", kDavPassword);
  window->press("settings.accounts.form.save");
  // The frame of the press shows the check under way, or, when the check against the local
  // server answered within that pass, the save that only a passed check starts.
  EXPECT_TRUE(window->shows("Checking the account before saving\u2026") || window->shows("Saving the account\u2026"));
  ASSERT_TRUE(window->until([&] { return !window->shows("Add Files (WebDAV)"); }))
      << "the form never closed; notice: " << window->pane()->form_notice().value_or("none");
  // The lists are read anew on the pane's worker.
  EXPECT_TRUE(window->until([&] { return window->shows("Carol's files"); }));
  const auto store = sa::load_account_store(std::nullopt);
  const auto webdav = store.list("webdav");
  ASSERT_EQ(webdav.size(), 1U);
  EXPECT_TRUE(webdav[0].id.starts_with("webdav-"));
  auto saved = sa::open_secret_vault(std::nullopt).get(webdav[0].id);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->password.with_text([](std::string_view p) { return p == kDavPassword; }));

  // 2. "test" on the mail account from outside: the root runs it and answers.
  const std::string mail_item = "settings.account:" + std::string(kMailId);
  ASSERT_EQ(describe(window->invoke(mail_item, "test")), "started");
  EXPECT_EQ(describe(window->outcome()), "succeeded IMAP sign-in succeeded");
  EXPECT_NE(peers.dovecot_log().find("Login: user=<alice@example.test>"), std::string::npos);
  ASSERT_EQ(describe(window->invoke(mail_item, "test")), "started") << "the next check is accepted";
  EXPECT_EQ(describe(window->outcome()), "succeeded IMAP sign-in succeeded");

  // 3. Sign in again: a wrong password changes nothing, the right one only the vault.
  const std::string vault_before = read_file(vault_file());
  const std::string store_before = read_file(accounts_dir() / "accounts.json");
  window->press("settings.accounts.reauth." + std::string(kMailId));
  ASSERT_TRUE(window->shows("Replace saved password"));
  window->type("accounts.reauth.password", kWrongPassword);
  window->press("settings.accounts.reauth.save");
  ASSERT_TRUE(window->until([&] {
    return window->shows("Could not update credential: IMAP server rejected the saved credential");
  }));
  EXPECT_EQ(read_file(vault_file()), vault_before);
  window->press("settings.accounts.reauth.cancel");
  window->press("settings.accounts.reauth." + std::string(kMailId));
  window->type("accounts.reauth.password", "s3cret");
  window->press("settings.accounts.reauth.save");
  ASSERT_TRUE(window->until([&] { return !window->shows("Replace saved password"); }))
      << window->pane()->reauth_notice().value_or("none");
  EXPECT_NE(read_file(vault_file()), vault_before);
  EXPECT_EQ(read_file(accounts_dir() / "accounts.json"), store_before);
  EXPECT_FALSE(fs::exists(accounts_dir() / "mutation-journal.json"));

  // 4. Remove, then confirm; then a removal from outside, which rebuilds the pane.
  window->press("settings.accounts.remove." + webdav[0].id);
  EXPECT_TRUE(window->shows("Remove account?"));
  EXPECT_TRUE(window->shows("Carol's files"));
  window->press("settings.accounts.remove.confirm");
  // The removal writes the vault on a worker; the pane shows the account gone once it ended.
  EXPECT_TRUE(window->until([&] { return !window->shows("Carol's files"); }));
  EXPECT_FALSE(sa::load_account_store(std::nullopt).get(webdav[0].id));
  EXPECT_FALSE(sa::open_secret_vault(std::nullopt).get(webdav[0].id));
  EXPECT_FALSE(sa::load_sync_statuses(std::nullopt).get(webdav[0].id));
  EXPECT_FALSE(fs::exists(accounts_dir() / "mutation-journal.json"));

  // The removal runs on a worker (it empties the key store too) and is answered when it ends.
  ASSERT_EQ(describe(window->invoke(mail_item, "remove")), "started");
  EXPECT_EQ(describe(window->outcome()), "succeeded Account removed.");
  // The pane is read anew, on its worker.
  EXPECT_TRUE(window->until([&] { return window->shows("You have no accounts yet"); }));
  EXPECT_FALSE(window->shows("Alice"));
  EXPECT_FALSE(sa::load_account_store(std::nullopt).get(kMailId));

  // No typed password anywhere but enciphered in the vault.
  for (std::string_view secret : {kDavPassword, kWrongPassword}) {
    EXPECT_EQ(all_files().find(secret), std::string::npos) << secret;
    for (const auto& event : sink.events()) {
      EXPECT_EQ(event.message.find(secret), std::string::npos);
      EXPECT_EQ(event.error.find(secret), std::string::npos);
    }
  }
}

// A store that does not parse (a trailing comma left by a hand edit) is not read: the pane says so
// with its Refresh, never that there are no accounts, and offers no Add over it; another
// program's add is refused naming the file, which stays as it was with no copy set aside. Mended,
// it is read again with no input and its account is listed.
TEST_F(AccountsEndToEnd, AStoreThatDoesNotParseIsSaidAndRefusedUntilMendedThenListed) {
  ASSERT_NO_FATAL_FAILURE(save_carols_files(std::nullopt));
  const fs::path store = accounts_dir() / "accounts.json";
  const std::string mended = read_file(store);
  ASSERT_TRUE(mended.ends_with("}"));
  const std::string spoiled = mended.substr(0, mended.size() - 1) + ",}";
  std::ofstream(store, std::ios::trunc) << spoiled;
  make_window();

  (void)window->invoke(std::string(kSection), "open");
  ASSERT_TRUE(window->until([&] { return window->shows("Accounts could not be read: accounts.json: "); }));
  EXPECT_FALSE(window->shows("You have no accounts yet"));
  EXPECT_FALSE(window->shows("Add account"));
  EXPECT_NE(t::find_by_control_id(window->root(), "accounts.store.refresh"), nullptr);

  const auto refused = sa::save_account(std::nullopt, {.id = "new", .type_id = "webdav"}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the stored accounts could not be read: accounts.json: ")) << refused.error();
  EXPECT_EQ(read_file(store), spoiled);
  for (const auto& entry : fs::directory_iterator(accounts_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("accounts.json.invalid-")) << entry.path();
  }

  std::ofstream(store, std::ios::trunc) << mended;
  const auto mended_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(window->until([&] { return window->shows("Carol's files"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - mended_at, 6s);
  EXPECT_FALSE(window->shows("could not be read"));
  EXPECT_TRUE(window->shows("Add account"));
}

// A vault whose key cannot be had shows no credential although it may hold one: the confirmed
// removal says so in its confirmation and the account stays, in the list and on disk.
TEST_F(AccountsEndToEnd, RemovalWithTheVaultKeyUnavailableShowsWhyAndKeepsTheAccount) {
  ASSERT_NO_FATAL_FAILURE(save_carols_files_with_the_vault_key_unavailable());
  const std::string store_before = read_file(accounts_dir() / "accounts.json");
  const std::string vault_before = read_file(vault_file());
  make_window();
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->shows("Carol's files"); }));

  window->press("settings.accounts.remove.dav-1");
  ASSERT_TRUE(window->shows("Remove account?"));
  const auto before = window->control_rects();
  window->press("settings.accounts.remove.confirm");
  const std::string why =
      "Could not remove: could not remove saved credential: credential vault key is unavailable; it was left unchanged";
  ASSERT_TRUE(window->until([&] { return window->shows(why); }));
  // The reason takes the line kept for it: the confirmation's buttons stay under the pointer.
  EXPECT_EQ(Window::moved(before, window->control_rects()), std::vector<std::string>{});
  EXPECT_TRUE(window->in_view(pa::control::kRemoveConfirm)) << "the question went with its failure";
  EXPECT_TRUE(window->shows("Carol's files"));
  EXPECT_EQ(read_file(accounts_dir() / "accounts.json"), store_before);
  EXPECT_EQ(read_file(vault_file()), vault_before);
  EXPECT_FALSE(fs::exists(accounts_dir() / "mutation-journal.json"));
}

// A double-click on "Remove" only asks: "Remove from this device" takes no press for a moment,
// and a click on it a second later removes the account.
TEST_F(AccountsEndToEnd, ADoubleClickOnRemoveOnlyAsks) {
  ASSERT_NO_FATAL_FAILURE(save_carols_files(carols_password()));
  make_window();
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->shows("Carol's files"); }));
  const auto stored = [&] { return read_file(accounts_dir() / "accounts.json").find("dav-1") != std::string::npos; };
  settings_app::testing::expect_double_click_only_asks(
      *window, {"settings.accounts.remove.dav-1", std::string(pa::control::kRemoveConfirm), stored,
                [&] { return !stored(); }, std::string(pa::control::kRemoveCancel)});
}

// "Remove" on an account below the fold: the question is asked by that account, in view, and no
// row on screen moves; its Cancel puts "Remove" back where it was.
TEST_F(AccountsEndToEnd, TheRemovalQuestionIsAskedByTheAccountAndMovesNothing) {
  for (int i = 1; i <= 8; ++i) {
    const std::string id = "dav-" + std::to_string(i);
    const std::string label = "Share " + std::to_string(i);
    ASSERT_TRUE(sa::save_account(
        std::nullopt,
        {.id = id,
         .type_id = "webdav",
         .display_name = label,
         .config = {R"({"id":")" + id + R"(","label":")" + label +
                    R"(","base_url":"https://dav.example.test","username":"carol"})"}},
        ::accounts::AccountSecret{.password = base::SecretBuffer(kDavPassword)}));
  }
  make_window();
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->shows("Share 8"); }));
  const std::string remove = "settings.accounts.remove.dav-8";
  ASSERT_FALSE(window->in_view(remove)) << "the account is not below the fold";
  ASSERT_TRUE(window->bring_into_view(remove));
  const auto before = window->control_rects();

  ASSERT_TRUE(window->click(remove));
  ASSERT_TRUE(window->until([&] { return t::find_by_control_id(window->root(), pa::control::kRemoveConfirm) != nullptr; }));
  EXPECT_EQ(Window::moved(before, window->control_rects()), std::vector<std::string>{});
  EXPECT_TRUE(window->in_view(pa::control::kRemoveConfirm)) << "the question is out of sight";
  EXPECT_TRUE(window->in_view(pa::control::kRemoveCancel));
  EXPECT_TRUE(window->in_view(pa::control::kRemovalStatus));
  auto* line = dynamic_cast<w::Text*>(t::find_by_control_id(window->root(), pa::control::kRemovalStatus));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().starts_with("Remove account? Share 8")) << line->text();

  ASSERT_TRUE(window->click(pa::control::kRemoveCancel));
  ASSERT_TRUE(window->until([&] { return t::find_by_control_id(window->root(), remove) != nullptr; }));
  EXPECT_EQ(Window::moved(before, window->control_rects()), std::vector<std::string>{});
  EXPECT_NE(read_file(accounts_dir() / "accounts.json").find("dav-8"), std::string::npos);
}

// A text line of the window by its id; a marker when there is none.
std::string line_text(Window& window, const std::string& id) {
  auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), id));
  return text == nullptr ? std::string("<no line>") : text->text();
}

// "Verify sign-in" answers on the account's own card: "Checking…" while the root's check runs,
// then its outcome, a passed check in other words than a failed one; the other card says nothing.
TEST_F(AccountsEndToEnd, VerifySignInShowsTheCheckAndItsOutcomeOnTheCard) {
  const probe_test::Server& radicale = probe_test::Peers::get().radicale();
  PROBE_REQUIRE_SERVER(radicale);
  const struct {
    std::string id;
    std::uint16_t port;
    bool passes;
  } accounts[] = {{"dav-up", static_cast<std::uint16_t>(radicale.port), true}, {"dav-closed", probe_test::free_port(), false}};
  for (const auto& a : accounts) {
    const std::string config = R"({"id":")" + a.id + R"(","label":")" + a.id + R"(","base_url":"https://localhost:)" +
                               std::to_string(a.port) + R"(/carol/","username":"carol"})";
    ASSERT_TRUE(sa::save_account(std::nullopt, {.id = a.id, .type_id = "webdav", .display_name = a.id, .config = {config}},
                                 ::accounts::AccountSecret{.password = base::SecretBuffer(kDavPassword)}));
  }
  make_window();
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->shows("dav-up") && window->shows("dav-closed"); }));

  std::vector<std::string> said;
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.id);
    const std::string line = std::string(pa::control::kCheckLine) + a.id;
    // What the line shows frame after frame, until it shows an outcome: a refused connection
    // ends within milliseconds, so every frame is looked at.
    std::vector<std::string> shown;
    const auto look = [&] {
      const std::string now = line_text(*window, line);
      if (shown.empty() || shown.back() != now) shown.push_back(now);
      return !now.empty() && now != pa::text::kCheckRunning;
    };
    window->pass();
    ASSERT_TRUE(window->click(std::string(pa::control::kTest) + a.id));
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!look() && std::chrono::steady_clock::now() < end) {
      window->pass();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(shown.size(), 2u) << shown.front();
    EXPECT_EQ(shown[shown.size() - 2], pa::text::kCheckRunning) << "no \"Checking…\" before the outcome";
    said.push_back(shown.back());
    EXPECT_EQ(said.back().starts_with(pa::text::kCheckFailed), !a.passes) << said.back();
    for (const auto& other : accounts) {
      if (other.id != a.id) {
        EXPECT_EQ(line_text(*window, std::string(pa::control::kCheckLine) + other.id), "");
      }
    }
  }
  EXPECT_NE(said[0], said[1]);
}

// With the vault's key unavailable, a check names the key, not a missing credential, on the
// card and to the program that asked; the pane's intro says what became of the vault.
TEST_F(AccountsEndToEnd, WithTheVaultKeyUnavailableACheckAndTheIntroNameIt) {
  ASSERT_NO_FATAL_FAILURE(save_carols_files_with_the_vault_key_unavailable());
  make_window();
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->shows("Carol's files"); }));
  EXPECT_TRUE(window->shows("The account vault's key is unavailable"));
  EXPECT_FALSE(window->shows("owner-only local vault key"));

  ASSERT_EQ(describe(window->invoke("settings.account:dav-1", "test")), "started");
  const std::string outcome = describe(window->outcome());
  EXPECT_TRUE(outcome.starts_with("failed ")) << outcome;
  EXPECT_NE(outcome.find(::accounts::kVaultKeyUnavailable), std::string::npos) << outcome;
  EXPECT_EQ(outcome.find("no saved credential"), std::string::npos) << outcome;
  // A check leaves the vault alone whatever happens: the clause of a refused write says nothing here.
  EXPECT_EQ(outcome.find("left unchanged"), std::string::npos) << outcome;
  const std::string line = std::string(pa::control::kCheckLine) + "dav-1";
  EXPECT_TRUE(window->until([&] { return line_text(*window, line).find(::accounts::kVaultKeyUnavailable) != std::string::npos; }))
      << line_text(*window, line);
  EXPECT_EQ(line_text(*window, line).find("left unchanged"), std::string::npos) << line_text(*window, line);
}

// A click is a press under the pane's press rules, not its button's catalogue action: "Sign in
// again" for an account without a saved password opens nothing, "Add account" while a form's check
// runs changes nothing. Another program's "add-webdav" replaces the form; the replaced form's
// check then saves nothing when it succeeds, and the new form stays open.
TEST_F(AccountsEndToEnd, ClicksFollowThePressRulesAndAFormOpenedByRequestDropsTheOldCheck) {
  ASSERT_TRUE(sa::save_account(std::nullopt,
                               {.id = "bare",
                                .type_id = "webdav",
                                .display_name = "Bare",
                                .config = {R"({"id":"bare","label":"Bare","base_url":"https://dav.example.test","username":"u"})"}},
                               std::nullopt));
  const auto checks = held_checks;
  settings_app::SettingsAppServices services;
  services.pane_loader = [checks](settings_app::Pane pane, const settings_app::PaneCells& cells,
                                  std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != settings_app::Pane::ExternalAccounts) return std::nullopt;
    pa::AccountsPaneServices pane_services;
    pane_services.run_check = checks->hook();
    auto built = pa::AccountsPane::load(cells.accounts_root, std::move(pane_services));
    built->attach_app_check_slot(cells.account_request);
    built->attach_accounts_read(cells.accounts_read);
    return settings_app::BuiltPane{std::move(built), false};
  };
  window = std::make_unique<Window>(std::move(services));
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->pane() != nullptr && !window->pane()->vault_opening(); }));

  window->press("settings.accounts.reauth.bare");
  EXPECT_FALSE(window->pane()->reauth_target().has_value()) << "a form opened for an account with no saved password";
  EXPECT_FALSE(window->shows("Replace saved password"));

  window->press("settings.accounts.add.webdav");
  ASSERT_EQ(window->pane()->form_kind(), pa::AccountKind::webdav);
  window->type("accounts.form.name", "Carol's files");
  window->type("accounts.form.identity", "carol");
  window->type("accounts.form.server", "https://dav.example.test/carol/");
  window->type("accounts.form.password", kDavPassword);
  window->press("settings.accounts.form.save");
  ASSERT_TRUE(window->until([&] { return checks->holding(); })) << "the check never reached its worker";
  ASSERT_EQ(checks->started(), 1);
  ASSERT_TRUE(window->pane()->save_check_pending());

  window->press("settings.accounts.add.mail");
  EXPECT_EQ(window->pane()->form_kind(), pa::AccountKind::webdav) << "a click on Add replaced the form while its check runs";
  EXPECT_EQ(window->pane()->name_cell().get(), "Carol's files");
  EXPECT_TRUE(window->pane()->save_check_pending());

  // Another program opens a new form in its place.
  (void)window->invoke(std::string(kSection), "add-webdav");
  window->pass();
  EXPECT_EQ(window->pane()->form_kind(), pa::AccountKind::webdav);
  EXPECT_TRUE(window->pane()->name_cell().get().empty());
  EXPECT_FALSE(window->pane()->save_check_pending());
  EXPECT_FALSE(window->pane()->holds_pending_secret());
  window->type("accounts.form.name", "Dana's files");

  ASSERT_TRUE(checks->holding());
  checks->answer(pa::CheckResult("accepted"));
  // Until the check's result is taken, and a save it might have started has ended.
  EXPECT_TRUE(window->until([&] { return !window->pane()->work().busy(); }));
  EXPECT_EQ(checks->started(), 1);
  EXPECT_FALSE(window->pane()->write_pending());
  EXPECT_EQ(window->pane()->lists().files.size(), 1u) << "the replaced form's account was saved";
  EXPECT_EQ(window->pane()->form_kind(), pa::AccountKind::webdav) << "the new form was closed";
  EXPECT_EQ(window->pane()->name_cell().get(), "Dana's files");
  EXPECT_EQ(all_files().find("Carol"), std::string::npos);
}

constexpr std::string_view kRefusedName = "Refused by server";
constexpr std::string_view kRefusal = "server rejected the credential";

// The checks the pane starts, answered at once as the server would: accepted, except for an
// account whose display name asks to be refused. What was checked is kept for the test, from the
// checks' workers.
class AnsweringChecks {
 public:
  pa::CheckResult check(const ::accounts::Account& account) {
    std::lock_guard lock(m_mutex);
    m_checked.push_back(account.type_id + " " + account.display_name);
    if (account.display_name == kRefusedName) return std::unexpected(std::string(kRefusal));
    return pa::CheckResult("accepted");
  }
  // "<type> <display name>" of each check so far.
  [[nodiscard]] std::vector<std::string> checked() const {
    std::lock_guard lock(m_mutex);
    return m_checked;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_checked;
};

// What a person does on the pane (clicks, typing, through the window's loop) and what holds
// afterwards: in the account store, the vault or the record of checks, read fresh, and in the
// next frame.
struct AccountStep {
  std::string_view what;
  std::function<void(Window&)> act;
  std::function<bool()> stored;
  std::string_view shown;   // drawn once the step took effect ("" for nothing to look for)
  std::string_view hidden;  // no longer drawn then ("" for nothing to look for)
};

// Every button and field of the pane, used as a person uses them: the four Add forms typed and
// saved, a form cancelled, a save the check refuses, Edit, Sign in again saved and cancelled,
// Remove cancelled and confirmed. Up to ten seconds under the sanitizers: each step is a dozen
// frames of the whole pane (every click and every typed field is a pass of the window's loop).
TEST_F(AccountsEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  auto checks = std::make_shared<AnsweringChecks>();
  settings_app::SettingsAppServices services;
  services.pane_loader = [checks](settings_app::Pane pane, const settings_app::PaneCells& cells,
                                  std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != settings_app::Pane::ExternalAccounts) return std::nullopt;
    pa::AccountsPaneServices pane_services;
    pane_services.run_check = [checks](const ::accounts::Account& account, base::SecretBuffer secret) {
      secret.zero();
      return checks->check(account);
    };
    auto built = pa::AccountsPane::load(cells.accounts_root, std::move(pane_services));
    built->attach_app_check_slot(cells.account_request);
    built->attach_accounts_read(cells.accounts_read);
    return settings_app::BuiltPane{std::move(built), false};
  };
  window = std::make_unique<Window>(std::move(services));
  window->set_patience(10s);
  window->app().select_pane(settings_app::Pane::ExternalAccounts);
  ASSERT_TRUE(window->until([&] { return window->pane() != nullptr && !window->pane()->vault_opening(); }));

  const auto store = [] { return sa::load_account_store(std::nullopt); };
  const auto password_of = [](const std::string& id) -> std::string {
    const auto saved = sa::open_secret_vault(std::nullopt).get(id);
    if (!saved) return "<none>";
    std::string out;
    saved->password.with_text([&](std::string_view p) { out = p; });
    return out;
  };
  const auto only_of = [&](std::string_view type) -> std::optional<::accounts::Account> {
    const auto listed = store().list(type);
    return listed.size() == 1 ? std::optional(listed[0]) : std::nullopt;
  };
  const auto id_of = [&](std::string_view type) { return only_of(type) ? only_of(type)->id : std::string("<none>"); };
  // Opens a form with the button `open` names once the step runs (an account's buttons carry its
  // id, known once it is saved), types each field, then clicks `button`.
  using Fields = std::vector<std::pair<std::string_view, std::string>>;
  const auto fill = [](std::function<std::string()> open, Fields fields, std::string_view button) {
    return [open = std::move(open), fields = std::move(fields), button = std::string(button)](Window& win) {
      win.press(open());
      for (const auto& [field, text] : fields) win.type(field, text);
      win.press(button);
    };
  };
  const auto add = [](std::string_view kind) {
    return [kind] { return std::string(pa::control::kAdd) + std::string(kind); };
  };
  const auto reauth = [&](std::string_view type) {
    return [&, type] { return std::string(pa::control::kReauth) + id_of(type); };
  };
  const std::string mail_id(kMailId);
  const AccountStep steps[] = {
      {"add mail, typed and saved",
       fill(add("mail"),
            {{pa::control::kFieldName, "Alice"}, {pa::control::kFieldIdentity, mail_id},
             {pa::control::kFieldPassword, "mail-pass-1"}},
            pa::control::kFormSave),
       [&] {
         const auto now = store();
         const auto* saved = now.get(mail_id);
         return saved != nullptr && saved->type_id == "email" && password_of(mail_id) == "mail-pass-1";
       },
       "Alice", "Add Email"},
      {"add calendar, typed and saved",
       fill(add("caldav"),
            {{pa::control::kFieldName, "Team calendar"}, {pa::control::kFieldIdentity, "bob"},
             {pa::control::kFieldServer, "https://127.0.0.1:1/dav"}, {pa::control::kFieldPassword, "cal-pass-1"}},
            pa::control::kFormSave),
       [&] { return only_of("caldav") && password_of(id_of("caldav")) == "cal-pass-1"; }, "Team calendar",
       "Add Calendar (CalDAV)"},
      {"add files, typed and saved",
       fill(add("webdav"),
            {{pa::control::kFieldName, "Carol's files"}, {pa::control::kFieldIdentity, "carol"},
             {pa::control::kFieldServer, "https://dav.example.test/carol/"},
             {pa::control::kFieldPassword, "dav-pass-1"}},
            pa::control::kFormSave),
       [&] { return only_of("webdav") && password_of(id_of("webdav")) == "dav-pass-1"; }, "Carol's files",
       "Add Files (WebDAV)"},
      {"add Nextcloud, typed and saved",
       fill(add("nextcloud"),
            {{pa::control::kFieldName, "Home cloud"}, {pa::control::kFieldIdentity, "dana"},
             {pa::control::kFieldServer, "https://cloud.example.test"}, {pa::control::kFieldPassword, "nc-pass-1"}},
            pa::control::kFormSave),
       [&] { return only_of("nextcloud") && password_of(id_of("nextcloud")) == "nc-pass-1"; }, "Home cloud",
       "Add Nextcloud"},
      {"add files, typed and cancelled",
       fill(add("webdav"),
            {{pa::control::kFieldName, "Dropped files"}, {pa::control::kFieldIdentity, "erin"}},
            pa::control::kFormCancel),
       [&] { return store().list("webdav").size() == 1U && checks->checked().size() == 4U; }, "", "Dropped files"},
      {"add files the check refuses",
       fill(add("webdav"),
            {{pa::control::kFieldName, std::string(kRefusedName)}, {pa::control::kFieldIdentity, "frank"},
             {pa::control::kFieldServer, "https://dav.example.test/frank/"},
             {pa::control::kFieldPassword, "refused-pass"}},
            pa::control::kFormSave),
       [&] { return checks->checked().size() == 5U && store().list("webdav").size() == 1U; },
       "Could not save: server rejected the credential", ""},
      {"the refused form cancelled", [](Window& win) { win.press(pa::control::kFormCancel); },
       [&] { return store().list("webdav").size() == 1U; }, "", "Add Files (WebDAV)"},
      {"edit, name replaced and saved",
       [&](Window& win) {
         win.press(std::string(pa::control::kEdit) + mail_id);
         ASSERT_TRUE(win.replace_text(pa::control::kFieldName, "Alice Liddell"));
         win.press(pa::control::kFormSave);
       },
       [&] {
         const auto now = store();
         const auto* saved = now.get(mail_id);
         return saved != nullptr && saved->display_name == "Alice Liddell" && password_of(mail_id) == "mail-pass-1";
       },
       "Alice Liddell", "Edit Email"},
      {"sign in again, typed and saved",
       fill(reauth("nextcloud"), {{pa::control::kFieldReauthPassword, "nc-pass-2"}},
            pa::control::kReauthSave),
       [&] { return password_of(id_of("nextcloud")) == "nc-pass-2"; }, "", "Replace saved password"},
      {"sign in again, typed and cancelled",
       fill(reauth("webdav"), {{pa::control::kFieldReauthPassword, "dav-pass-2"}},
            pa::control::kReauthCancel),
       [&] { return password_of(id_of("webdav")) == "dav-pass-1"; }, "", "Replace saved password"},
      {"remove, then cancelled",
       [&](Window& win) {
         win.press(std::string(pa::control::kRemove) + id_of("caldav"));
         ASSERT_TRUE(win.shows("Remove account?"));
         win.press(pa::control::kRemoveCancel);
       },
       [&] { return only_of("caldav").has_value() && password_of(id_of("caldav")) == "cal-pass-1"; }, "Team calendar",
       "Remove account?"},
      {"remove, then confirmed",
       [&](Window& win) {
         win.press(std::string(pa::control::kRemove) + id_of("webdav"));
         ASSERT_TRUE(win.shows("Remove account?"));
         win.press(pa::control::kRemoveConfirm);
       },
       [&] { return store().list("webdav").empty() && store().list("nextcloud").size() == 1U; },
       "No files (webdav) accounts yet.", "Carol's files"},
  };
  std::string removed_files_id;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.what == "remove, then confirmed") removed_files_id = id_of("webdav");
    step.act(*window);
    EXPECT_TRUE(window->until(step.stored)) << "the stored state never followed";
    EXPECT_TRUE(window->until([&] {
      return (step.shown.empty() || window->shows(step.shown)) && (step.hidden.empty() || !window->shows(step.hidden));
    })) << "shown: " << step.shown << "; hidden: " << step.hidden;
  }
  EXPECT_FALSE(sa::open_secret_vault(std::nullopt).get(removed_files_id)) << "the removed account's credential";
  // Each saved form and each replacement was checked once, the cancelled ones never.
  EXPECT_EQ(checks->checked(),
            (std::vector<std::string>{"email Alice", "caldav Team calendar", "webdav Carol's files",
                                      "nextcloud Home cloud", "webdav " + std::string(kRefusedName),
                                      "email Alice Liddell", "nextcloud Home cloud"}));

  // "Verify sign-in" on an account saved in this window reaches the application's own check,
  // which answers truthfully: nothing listens where the calendar account points.
  ASSERT_TRUE(window->click(std::string(pa::control::kTest) + id_of("caldav")));
  const auto checked = window->outcome();
  ASSERT_TRUE(checked.has_value()) << "the check never answered";
  EXPECT_EQ(checked->kind, w::OperationOutcome::Kind::failed) << checked->message;
  EXPECT_NE(checked->message.find("connection failed"), std::string::npos) << checked->message;
}

}  // namespace accounts_end_to_end_test
