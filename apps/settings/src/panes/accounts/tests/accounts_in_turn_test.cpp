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
#include "account_records/transaction.hpp"
#include "accounts/key_custody.hpp"
#include "accounts/paths.hpp"
#include "accounts/vault.hpp"
#include "pane_support/workers.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/account_root.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace accounts_in_turn_test {

namespace fs = std::filesystem;
namespace pa = panes::accounts;
namespace sa = settings::accounts;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;

constexpr std::string_view kSidebarRow = "External Accounts";
constexpr std::string_view kOtherRow = "Sound";

// The real local key file behind a gate the test shuts: while shut, whoever asks for the key
// waits, as with a key store that stopped answering.
class GatedKey final : public accounts::KeyCustody {
 public:
  explicit GatedKey(std::shared_ptr<accounts::KeyCustody> real) : m_real(std::move(real)) {}
  accounts::KeyCustodyKind kind() const override { return m_real->kind(); }
  accounts::KeyLookup load() override {
    pass_gate();
    return m_real->load();
  }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    pass_gate();
    return m_real->obtain();
  }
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

 private:
  void pass_gate() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_opened.wait(lock, [&] { return !m_shut; });
    --m_waiting;
  }
  std::shared_ptr<accounts::KeyCustody> m_real;
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_shut = false;
  int m_waiting = 0;
};

// No Secret Service on this machine: the vault keeps its key in the local key file.
class NoService final : public accounts::KeyCustody {
 public:
  accounts::KeyCustodyKind kind() const override { return accounts::KeyCustodyKind::secret_service; }
  accounts::KeyLookup load() override { return {.why = "no Secret Service"}; }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    return std::unexpected(std::string("no Secret Service"));
  }
};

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

    // The account check signs in at once: what is under test is what comes after it.
    settings_app::SettingsAppServices services;
    services.pane_loader = [](settings_app::Pane pane, const settings_app::PaneCells& cells,
                              std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      if (pane != settings_app::Pane::ExternalAccounts) return std::nullopt;
      pa::AccountsPaneServices pane_services;
      pane_services.start_worker = [](const ::accounts::Account&, base::SecretBuffer secret,
                                      base::Sender<pa::CheckResult> tx) {
        secret.zero();
        (void)tx.send(pa::CheckResult("signed in"));
        return true;
      };
      auto built = pa::AccountsPane::load(cells.accounts_root, std::move(pane_services));
      built->attach_app_check_slot(cells.account_request);
      return settings_app::BuiltPane{std::move(built), false};
    };
    window = std::make_unique<Window>(std::move(services));
    window->set_patience(20s);
  }
  // The window closed, its workers ended, and the account files gone.
  void stop() {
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

}  // namespace accounts_in_turn_test
