// Account changes from the window and from another program at the same time, inside the real
// root widget: the vault's key store is held shut while the first change waits on it, the second
// one is started, then the key store answers again. Each change ends with its own true outcome,
// neither undoes the other, and nothing waits on the interface thread meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account_records/access.hpp"
#include "account_records/journal.hpp"
#include "account_records/transaction.hpp"
#include "accounts/key_custody.hpp"
#include "accounts/paths.hpp"
#include "accounts/testing/no_secret_service.hpp"
#include "accounts/vault.hpp"
#include "harness/lock_holder.hpp"
#include "pane_support/workers.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/account_root.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"

namespace accounts_in_turn_test {

namespace fs = std::filesystem;
namespace pa = panes::accounts;
namespace sa = settings::accounts;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr std::string_view kSidebarRow = "External Accounts";
constexpr std::string_view kOtherRow = "Sound";

// A gate the test shuts: while shut, whoever passes it waits.
class Gate {
 public:
  void shut() {
    std::lock_guard lock(m_mutex);
    m_shut = true;
  }
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_shut = false;
    }
    m_opened.notify_all();
  }
  [[nodiscard]] int waiting() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
  }
  void pass() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_opened.wait(lock, [&] { return !m_shut; });
    --m_waiting;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_shut = false;
  int m_waiting = 0;
};

// The real local key file behind a gate: while shut, whoever asks for the key waits, as with a
// key store that stopped answering.
class GatedKey final : public accounts::KeyCustody, public Gate {
 public:
  explicit GatedKey(std::shared_ptr<accounts::KeyCustody> real) : m_real(std::move(real)) {}
  accounts::KeyCustodyKind kind() const override { return m_real->kind(); }
  accounts::KeyLookup load() override {
    pass();
    return m_real->load();
  }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    pass();
    return m_real->obtain();
  }

 private:
  std::shared_ptr<accounts::KeyCustody> m_real;
};

// No Secret Service on this machine: the vault keeps its key in the local key file.
using NoService = accounts::testing::NoSecretService;

struct Account {
  std::string id;
  std::string name;
  std::string password;
};
const Account kX{"webdav-x", "Files X", "x-Pa55word"};
const Account kY{"webdav-y", "Files Y", "y-Pa55word"};
constexpr std::string_view kNewName = "Files Z";
constexpr std::string_view kNewPassword = "z-Pa55word";

class Window : public settings_app::testing::RootWindow {
 public:
  using RootWindow::RootWindow;
  pa::AccountsPane* pane() { return t::find_first<pa::AccountsPane>(root()); }
  bool loaded() { return pane() != nullptr && !pane()->vault_opening(); }
};

class AccountsInTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = std::make_shared<GatedKey>(accounts::local_key_custody(accounts::key_dir_in(root())));
    custodies.emplace(accounts::KeyCustodies{.secret_service = std::make_shared<NoService>(), .local = gate});
    start();
  }
  void TearDown() override {
    stop();
    custodies.reset();
  }

  // X and Y stored with their credentials and statuses, and the window open.
  void start() {
    for (const Account& a : {kX, kY}) {
      ASSERT_TRUE(sa::save_account(
          std::nullopt,
          {.id = a.id,
           .type_id = "webdav",
           .display_name = a.name,
           .config = {R"({"id":")" + a.id + R"(","label":")" + a.name +
                      R"(","base_url":"https://files.example.test/","username":"u"})"}},
          accounts::AccountSecret{.password = base::SecretBuffer(a.password)}));
    }
    accounts::AccountSyncStatusStore statuses;
    for (const Account& a : {kX, kY}) statuses.statuses[a.id] = {.health = accounts::AccountSyncHealth::healthy};
    ASSERT_TRUE(statuses.save_in(root()));

    // The account check signs in as soon as its gate lets it (at once unless a test shuts it):
    // what is under test is what comes after it.
    settings_app::SettingsAppServices services;
    services.pane_loader = [checks = checks, answer = check_answer](
                               settings_app::Pane pane, const settings_app::PaneCells& cells,
                               std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      if (pane != settings_app::Pane::ExternalAccounts) return std::nullopt;
      pa::AccountsPaneServices pane_services;
      pane_services.run_check = [checks, answer](const ::accounts::Account&, base::SecretBuffer secret) {
        secret.zero();
        checks->pass();
        return *answer;
      };
      auto built = pa::AccountsPane::load(cells.accounts_root, std::move(pane_services));
      built->attach_app_check_slot(cells.account_request);
      return settings_app::BuiltPane{std::move(built), false};
    };
    // Tall enough for a removal's question and every account's buttons at once, so that a click
    // scrolls nothing and what moves is what the pane moved.
    window = std::make_unique<Window>(
        settings_app::testing::RootWindow::Options{.services = std::move(services), .size = {1280, 1200}});
    window->set_patience(20s);
  }
  // The window closed, its workers ended, and the account files gone.
  void stop() {
    checks->open();
    gate->open();
    window.reset();
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(30)));
    std::error_code ec;
    for (const fs::path& folder : {accounts::accounts_dir_in(root()), accounts::vault_dir_in(root())}) {
      fs::remove_all(folder, ec);
    }
  }

  [[nodiscard]] fs::path root() const { return config.root / "zorv"; }
  [[nodiscard]] fs::path journal() const { return accounts::accounts_dir_in(root()) / "mutation-journal.json"; }

  void click(std::string_view control_id) {
    window->pass();
    ASSERT_TRUE(window->click(control_id)) << control_id;
    window->pass();
  }
  void open_pane() {
    click(kSidebarRow);
    ASSERT_TRUE(window->until([&] { return window->loaded(); }));
  }
  // Until a change holds the transaction with its journal written and waits for the key store.
  void until_held() {
    ASSERT_TRUE(window->until([&] { return gate->waiting() == 1 && fs::exists(journal()); }));
  }
  [[nodiscard]] std::string password(const std::string& id) const {
    auto secret = sa::open_secret_vault(std::nullopt).get(id);
    if (!secret) return "<none>";
    return secret->password.with_text([](std::string_view p) { return std::string(p); });
  }
  [[nodiscard]] std::vector<std::string> stored_names() const {
    std::vector<std::string> names;
    for (const auto& a : sa::load_account_store(std::nullopt).accounts) names.push_back(a.display_name);
    return names;
  }

  settings_store::testing::TempConfig config;
  settings_app::testing::AccountRootEnv env{config.root};
  std::shared_ptr<GatedKey> gate;
  std::shared_ptr<Gate> checks = std::make_shared<Gate>();
  // What the account check answers once its gate lets it.
  std::shared_ptr<pa::CheckResult> check_answer = std::make_shared<pa::CheckResult>("signed in");
  std::optional<accounts::ScopedKeyCustodies> custodies;
  std::unique_ptr<Window> window;
};

std::string describe(const std::optional<w::RouteAnswer>& answer) {
  if (!answer) return "none";
  if (std::holds_alternative<w::Started>(*answer)) return "started";
  if (const auto* failed = std::get_if<w::Failed>(&*answer)) return "failed: " + failed->message;
  return "other";
}

std::string describe(const std::optional<w::OperationOutcome>& outcome) {
  if (!outcome) return "none";
  const char* kinds[] = {"succeeded", "failed", "cancelled"};
  return std::string(kinds[static_cast<int>(outcome->kind)]) + " " + outcome->message;
}

// The window's change runs first and waits on the key store while another program removes Y;
// once the key store answers both are done, in the store, the statuses and the vault.
TEST_F(AccountsInTurn, AChangeFromTheWindowAndARemovalFromAnotherProgramBothLand) {
  const struct {
    const char* name;
    std::function<void()> window_change;
    std::vector<std::string> names_after;
  } cases[] = {
      {"the window removes X",
       [&] {
         click("settings.accounts.remove." + kX.id);
         click("settings.accounts.remove.confirm");
       },
       {}},
      {"the window adds Z",
       [&] {
         click("settings.accounts.add.webdav");
         ASSERT_TRUE(window->type("accounts.form.name", kNewName));
         ASSERT_TRUE(window->type("accounts.form.identity", "zed"));
         ASSERT_TRUE(window->type("accounts.form.server", "https://files.example.test/zed/"));
         ASSERT_TRUE(window->type("accounts.form.password", kNewPassword));
         click("settings.accounts.form.save");
       },
       {kX.name, std::string(kNewName)}},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      stop();
      start();
    }
    ASSERT_EQ(stored_names(), (std::vector<std::string>{kX.name, kY.name}));
    open_pane();
    gate->shut();
    c.window_change();
    until_held();

    ASSERT_EQ(describe(window->invoke_from_outside("settings.account:" + kY.id, "remove")), "started");
    for (int i = 0; i < 20; ++i) window->pass();
    EXPECT_TRUE(fs::exists(journal())) << "the window's open transaction was taken for a crash";
    EXPECT_FALSE(window->poll()) << "the removal ended before the window's change";

    gate->open();
    EXPECT_EQ(describe(window->outcome()), "succeeded Account removed.");
    ASSERT_TRUE(window->until([&] { return window->loaded() && !window->pane()->write_pending(); }));
    window->pass();

    EXPECT_EQ(stored_names(), c.names_after);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(password(kY.id), "<none>");
    EXPECT_FALSE(sa::load_sync_statuses(std::nullopt).get(kY.id));
    EXPECT_FALSE(window->shows(kY.name));
    if (c.names_after.empty()) {
      EXPECT_EQ(password(kX.id), "<none>");
      EXPECT_FALSE(sa::load_sync_statuses(std::nullopt).get(kX.id));
      EXPECT_FALSE(window->shows(kX.name));
      EXPECT_FALSE(window->pane()->removal_notice().has_value());
    } else {
      EXPECT_EQ(password(kX.id), kX.password);
      const auto z = sa::load_account_store(std::nullopt).accounts.back();
      EXPECT_EQ(password(z.id), kNewPassword);
      EXPECT_TRUE(window->shows(kX.name));
      EXPECT_TRUE(window->shows(kNewName));
    }
  }
}

// A change of X whose account check is held: meanwhile another program removes X, and its removal
// holds the transaction, waiting on the key store, when the check passes. The window's change is
// then judged under the lock, once the removal has let go: X is gone, so nothing is written, the
// form says so, and X stays removed from the store, the statuses and the vault.
TEST_F(AccountsInTurn, AChangeOfAnAccountRemovedMeanwhileWritesNothingAndSaysSo) {
  const struct {
    const char* name;
    std::function<void()> start_change;
    std::string line_id;
    std::string line;
  } cases[] = {
      {"a replacement credential",
       [&] {
         click("settings.accounts.reauth." + kX.id);
         ASSERT_TRUE(window->type("accounts.reauth.password", "x-Replaced1"));
         click("settings.accounts.reauth.save");
       },
       std::string(pa::control::kReauthStatus), "Could not update credential: account no longer exists"},
      {"an edit",
       [&] {
         click("settings.accounts.edit." + kX.id);
         ASSERT_TRUE(window->type("accounts.form.name", " edited"));
         ASSERT_TRUE(window->type("accounts.form.password", "x-Replaced1"));
         click("settings.accounts.form.save");
       },
       std::string(pa::control::kFormStatus), "Could not save: account no longer exists"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      stop();
      start();
    }
    open_pane();
    checks->shut();
    c.start_change();
    ASSERT_TRUE(window->until([&] { return checks->waiting() == 1; })) << "the check never started";

    gate->shut();
    ASSERT_EQ(describe(window->invoke_from_outside("settings.account:" + kX.id, "remove")), "started");
    until_held();
    // The check passes while the removal holds the transaction: the change waits for it.
    checks->open();
    for (int i = 0; i < 20; ++i) window->pass();
    EXPECT_FALSE(window->poll()) << "the removal ended before the key store answered";

    gate->open();
    EXPECT_EQ(describe(window->outcome()), "succeeded Account removed.");
    const auto line = [&] {
      auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window->root(), c.line_id));
      return text == nullptr ? std::string("<no line>") : text->text();
    };
    EXPECT_TRUE(window->until([&] { return line() == c.line; })) << line();
    ASSERT_TRUE(window->until([&] { return window->loaded() && !window->pane()->write_pending(); }));

    EXPECT_EQ(stored_names(), (std::vector<std::string>{kY.name}));
    EXPECT_EQ(password(kX.id), "<none>") << "the credential of a removed account was written back";
    EXPECT_FALSE(sa::load_sync_statuses(std::nullopt).get(kX.id));
    EXPECT_EQ(password(kY.id), kY.password);
    EXPECT_FALSE(fs::exists(journal()));
  }
}

// Another program's removal holds the transaction and waits on the key store while a person opens
// External Accounts again: the pane's loading waits for the removal on its worker, showing that
// it is loading, instead of rolling the removal's journal back as a crash's.
TEST_F(AccountsInTurn, APaneLoadedDuringARemovalWaitsForItOffTheInterfaceThread) {
  open_pane();
  gate->shut();
  ASSERT_EQ(describe(window->invoke_from_outside("settings.account:" + kY.id, "remove")), "started");
  until_held();

  click(kOtherRow);
  click(kSidebarRow);
  for (int i = 0; i < 20; ++i) window->pass();
  EXPECT_TRUE(fs::exists(journal())) << "the removal's open transaction was taken for a crash";
  ASSERT_NE(window->pane(), nullptr);
  EXPECT_TRUE(window->pane()->vault_opening());
  EXPECT_TRUE(window->shows(pa::text::kOpeningVault));

  gate->open();
  EXPECT_EQ(describe(window->outcome()), "succeeded Account removed.");
  ASSERT_TRUE(window->until([&] { return window->loaded(); }));
  window->pass();
  EXPECT_EQ(stored_names(), (std::vector<std::string>{kX.name}));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(password(kY.id), "<none>");
  EXPECT_EQ(password(kX.id), kX.password);
  EXPECT_FALSE(sa::load_sync_statuses(std::nullopt).get(kY.id));
  EXPECT_TRUE(sa::load_sync_statuses(std::nullopt).get(kX.id));
  EXPECT_TRUE(window->shows(kX.name));
  EXPECT_FALSE(window->shows(kY.name));
}

// A removal confirmed while another program holds the account store's lock: the question stays
// where it is with "Removing…" and its buttons disabled until the removal's outcome, which then
// says why in the same place, "not removed" said once. Confirmed again once that program let go,
// it runs (held on the key store now): Remove pressed on another account meanwhile is refused
// beside that button, until the removal ends. Nothing moves under the pointer meanwhile.
TEST_F(AccountsInTurn, ARemovalHeldByAnotherProgramsLockSaysRemovingUntilItsOutcome) {
  open_pane();
  const auto status_of = [&](std::string_view id) {
    auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window->root(), id));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  const auto enabled = [&](std::string_view id) {
    auto* button = dynamic_cast<w::Button*>(t::find_by_control_id(window->root(), id));
    return button != nullptr && button->is_enabled();
  };
  const auto unmoved = [&](const settings_app::testing::RootWindow::Rects& before, const char* when) {
    const auto moved = settings_app::testing::RootWindow::moved(before, window->control_rects());
    EXPECT_TRUE(moved.empty()) << when << ": " << ::testing::PrintToString(moved);
  };
  click("settings.accounts.remove." + kX.id);
  const auto before = window->control_rects();
  {
    const harness::LockHolder holder(accounts::accounts_dir_in(root()) / sa::kTransactionLockFile);
    ASSERT_TRUE(holder.holding());
    click("settings.accounts.remove.confirm");
    EXPECT_EQ(status_of(pa::control::kRemovalStatus), pa::text::kRemoving);
    EXPECT_FALSE(enabled(pa::control::kRemoveConfirm)) << "a second confirm could start a second removal";
    EXPECT_FALSE(enabled(pa::control::kRemoveCancel));
    // The lock's limit passes: the removal ends, and its question says why.
    ASSERT_TRUE(window->until([&] { return !window->pane()->write_pending(); }));
    window->pass();
  }
  EXPECT_EQ(status_of(pa::control::kRemovalStatus), "Could not remove: the account store is in use by another program");
  EXPECT_TRUE(enabled(pa::control::kRemoveConfirm));
  unmoved(before, "after the failure");
  EXPECT_EQ(stored_names(), (std::vector<std::string>{kX.name, kY.name}));
  EXPECT_EQ(password(kX.id), kX.password);

  gate->shut();
  click("settings.accounts.remove.confirm");
  until_held();
  EXPECT_EQ(status_of(pa::control::kRemovalStatus), pa::text::kRemoving);
  EXPECT_FALSE(enabled(pa::control::kRemoveConfirm));
  EXPECT_FALSE(enabled("settings.accounts.edit." + kX.id));
  // Another account's removal is not taken while this one runs, and the person is told so.
  click("settings.accounts.remove." + kY.id);
  EXPECT_EQ(status_of(std::string(pa::control::kCheckLine) + kY.id),
            "Removing " + kX.name + " is still running; try again once it has finished.");
  EXPECT_EQ(status_of(pa::control::kRemovalStatus), pa::text::kRemoving) << "the running removal's question went";
  EXPECT_EQ(window->pane()->removing_id(), kX.id);
  unmoved(before, "while it runs");

  gate->open();
  ASSERT_TRUE(window->until([&] { return window->loaded() && !window->pane()->write_pending(); }));
  window->pass();
  EXPECT_EQ(stored_names(), (std::vector<std::string>{kY.name}));
  EXPECT_EQ(password(kX.id), "<none>");
  EXPECT_EQ(status_of(std::string(pa::control::kCheckLine) + kY.id), "") << "the refusal outlived the removal";
  EXPECT_FALSE(window->pane()->pending_removal_id()) << "Y's refused press opened a question after all";
}

// A removal confirmed in the window runs on when the person opens another pane. Back on the pane,
// once it ended, the account is drawn gone with no input; one that failed (the account store held
// by another program past the lock's limit) is said on the pane's line, and the account stays.
TEST_F(AccountsInTurn, ARemovalLeftForAnotherPaneIsDrawnWithItsOutcomeOnceItEnds) {
  struct Case {
    std::string_view name;
    bool lock_held;  // else the key store holds it, then answers
  };
  const Case cases[] = {{"it goes through", false}, {"another program holds the store", true}};
  const auto says = [&](std::string_view part) {
    const auto texts = t::texts(window->root());
    return std::ranges::any_of(texts, [&](const std::string& text) { return text.find(part) != std::string::npos; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (window == nullptr) start();
    open_pane();
    click("settings.accounts.remove." + kX.id);
    std::optional<harness::LockHolder> holder;
    if (c.lock_held) {
      holder.emplace(accounts::accounts_dir_in(root()) / sa::kTransactionLockFile);
      ASSERT_TRUE(holder->holding());
    } else {
      gate->shut();
    }
    click("settings.accounts.remove.confirm");
    if (!c.lock_held) until_held();
    click(kOtherRow);
    ASSERT_TRUE(window->until([&] { return window->pane() == nullptr; }));
    if (c.lock_held) {
      // The lock's limit passes while another pane is shown.
      ASSERT_TRUE(window->until([&] {
        return !window->app().work_place(settings_app::Pane::ExternalAccounts).changing();
      }));
      holder.reset();
    }
    click(kSidebarRow);
    gate->open();
    if (c.lock_held) {
      EXPECT_TRUE(window->until([&] { return window->loaded() && says("in use by another program"); }))
          << "the failed removal is said nowhere";
      EXPECT_TRUE(window->shows(kX.name));
      EXPECT_EQ(stored_names(), (std::vector<std::string>{kX.name, kY.name}));
    } else {
      EXPECT_TRUE(window->until([&] { return window->loaded() && !window->shows(kX.name); }))
          << "the removed account is still drawn";
      EXPECT_TRUE(window->shows(kY.name));
      EXPECT_EQ(stored_names(), (std::vector<std::string>{kY.name}));
    }
    stop();
  }
}

// A removal confirmed while the window's own save of a new account waits on the key store is not
// dropped: its question says it waits for the change under way, then it runs, and both land.
TEST_F(AccountsInTurn, ARemovalConfirmedDuringASaveWaitsForItAndThenRuns) {
  open_pane();
  click("settings.accounts.add.webdav");
  ASSERT_TRUE(window->type("accounts.form.name", kNewName));
  ASSERT_TRUE(window->type("accounts.form.identity", "zed"));
  ASSERT_TRUE(window->type("accounts.form.server", "https://files.example.test/zed/"));
  ASSERT_TRUE(window->type("accounts.form.password", kNewPassword));
  gate->shut();
  click("settings.accounts.form.save");
  until_held();

  click("settings.accounts.remove." + kX.id);
  click("settings.accounts.remove.confirm");
  auto* line = dynamic_cast<w::Text*>(t::find_by_control_id(window->root(), pa::control::kRemovalStatus));
  ASSERT_NE(line, nullptr) << "the confirmed removal's question went";
  EXPECT_EQ(line->text(), pa::text::kRemovingNext);
  EXPECT_EQ(window->pane()->removing_id(), kX.id);

  gate->open();
  ASSERT_TRUE(window->until([&] {
    return window->loaded() && !window->pane()->write_pending() && !window->pane()->removing_id();
  }));
  EXPECT_EQ(stored_names(), (std::vector<std::string>{kY.name, std::string(kNewName)}));
  EXPECT_EQ(password(kX.id), "<none>");
  EXPECT_FALSE(fs::exists(journal()));
}

// The add form's check held, then failing: its line says so on the line kept for it, and no
// control of the window moves before, during or after.
TEST_F(AccountsInTurn, AFormsHeldCheckAndItsFailureMoveNothing) {
  *check_answer = pa::CheckResult(std::unexpected(std::string("connection failed: Connection timed out")));
  open_pane();
  click("settings.accounts.add.webdav");
  ASSERT_TRUE(window->type("accounts.form.name", kNewName));
  ASSERT_TRUE(window->type("accounts.form.identity", "zed"));
  ASSERT_TRUE(window->type("accounts.form.server", "https://files.example.test/zed/"));
  ASSERT_TRUE(window->type("accounts.form.password", kNewPassword));
  const auto line = [&] {
    auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window->root(), pa::control::kFormStatus));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  EXPECT_EQ(line(), "");
  const auto before = window->control_rects();

  checks->shut();
  click("settings.accounts.form.save");
  ASSERT_TRUE(window->until([&] { return checks->waiting() == 1; }));
  EXPECT_EQ(line(), pa::text::kChecking);
  const auto during = window->control_rects();
  EXPECT_TRUE(settings_app::testing::RootWindow::moved(before, during).empty())
      << ::testing::PrintToString(settings_app::testing::RootWindow::moved(before, during));

  checks->open();
  EXPECT_TRUE(window->until([&] { return line() == "Could not save: connection failed: Connection timed out"; }))
      << line();
  const auto after = window->control_rects();
  EXPECT_TRUE(settings_app::testing::RootWindow::moved(before, after).empty())
      << ::testing::PrintToString(settings_app::testing::RootWindow::moved(before, after));
  EXPECT_EQ(stored_names(), (std::vector<std::string>{kX.name, kY.name}));
}

}  // namespace accounts_in_turn_test
