#pragma once
// A root widget over a private settings folder and simulated device, with fakes for the account
// and provider services and a stand-in pane that takes intents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <functional>
#include <thread>

#include "pane_support/pane_widget.hpp"
#include "settings_app/settings_app.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/widget/text.hpp"

namespace app_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

// A pane that performs intents: it shows one line and counts how often it was built.
class PerformingPane final : public settings_app::PaneWidget {
 public:
  std::string_view widget_type_name() const override { return "app_test::PerformingPane"; }
  std::string_view type_name() const override { return "PerformingPane"; }

 protected:
  w::WidgetBox build_view() override { return std::make_unique<w::Text>("performing"); }
};

class FakeAccounts final : public settings_app::AccountServices {
 public:
  void recover_at_startup(const settings_app::AccountsRoot&) override { ++recoveries; }
  std::expected<std::vector<settings_app::AccountRecord>, std::string> load_accounts(
      const settings_app::AccountsRoot&) override {
    std::unique_lock lock(mutex);
    (void)opened.wait_for(lock, std::chrono::seconds(20), [this] { return !closed; });
    ++loads;
    return accounts;
  }
  // Readings of the store wait from `close_store` to `open_store`: a home on a slow disk.
  void close_store() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void open_store() {
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    opened.notify_all();
  }
  std::optional<base::SecretBuffer> read_secret(const settings_app::AccountsRoot&, const std::string& id) override {
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    const auto it = secrets.find(id);
    if (it == secrets.end()) return std::nullopt;
    return base::SecretBuffer(it->second);
  }
  settings::accounts::RemovalOutcome remove_account(const settings_app::AccountsRoot&, settings_app::AccountKind kind,
                                                  const std::string& id) override {
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    removed_kind = kind;
    if (remove_error) return std::unexpected(*remove_error);
    std::erase_if(accounts, [&](const settings_app::AccountRecord& a) { return a.id == id; });
    return {};
  }

  // The secret and removal calls run on workers and may wait this long first: a key store that
  // does not answer at once.
  std::chrono::milliseconds delay{0};
  std::mutex mutex;
  std::condition_variable opened;
  bool closed = false;
  std::vector<settings_app::AccountRecord> accounts;
  std::map<std::string, std::string> secrets;
  std::optional<std::string> remove_error;
  std::optional<settings_app::AccountKind> removed_kind;
  int recoveries = 0;
  int loads = 0;
};

class FakeProber final : public settings_app::AccountProber {
 public:
  enum class Mode { succeed, fail, raise };
  explicit FakeProber(Mode mode) : m_mode(mode) {}
  std::expected<std::string, std::string> probe_account(const settings_app::AccountRecord& account,
                                                        const base::SecretBuffer&) const override {
    if (m_mode == Mode::raise) throw std::runtime_error("socket exploded");
    if (m_mode == Mode::fail) return std::unexpected("IMAP sign-in refused for " + account.id);
    return "Signed in to " + account.id;
  }

 private:
  Mode m_mode;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "config");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
  }
  void TearDown() override {
    accounts->open_store();
    m_app.reset();
    // A pane's workers outlive it (the Updates pane reads the simulated device on one); they end
    // before the folder goes, or they would write into the next test's.
    (void)settings_app::workers::finish_workers(std::chrono::seconds(10));
  }

  // Waits at most 10 s for `done`; true when it came.
  static bool within(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The app with the account store read; panes in `performers` are built as performing panes.
  settings_app::SettingsApp& make_app(std::vector<Pane> performers = {Pane::Sound, Pane::DevicesSync},
                                      FakeProber::Mode probe = FakeProber::Mode::succeed) {
    create_app(std::move(performers), probe);
    // The store is read on a worker: requests are judged on a reading that has come back.
    EXPECT_TRUE(m_app->settle_accounts(std::chrono::seconds(10))) << "the account store was never read";
    return *m_app;
  }
  // The app as it is at once after its start, its first reading of the account store under way.
  settings_app::SettingsApp& create_app(std::vector<Pane> performers = {Pane::Sound, Pane::DevicesSync},
                                        FakeProber::Mode probe = FakeProber::Mode::succeed) {
    settings_app::SettingsAppServices services;
    services.accounts = accounts;
    services.prober = std::make_shared<FakeProber>(probe);
    services.pane_loader = [this, performers](Pane pane, const settings_app::PaneCells&,
                                              std::optional<float> width) -> std::optional<settings_app::BuiltPane> {
      ++builds[pane];
      widths[pane] = width;
      for (const Pane p : performers) {
        if (p == pane) return settings_app::BuiltPane{std::make_unique<PerformingPane>(), true};
      }
      for (const Pane p : idle_panes) {
        if (p == pane) return settings_app::BuiltPane{std::make_unique<PerformingPane>(), false};
      }
      return std::nullopt;
    };
    m_app = settings_app::SettingsApp::create(std::nullopt, std::move(services));
    return *m_app;
  }

  w::RouteAnswer route(std::string kind, std::string payload, std::uint8_t mode, w::RequestId id = {1}) {
    return m_app->start_resource_operation_with_document(
        w::OperationRequest{id, w::OperationBody{mode, std::move(kind), std::move(payload), {}}});
  }

  settings_app::testing::TempHome m_home{"settings-app-test"};
  fs::path m_dir = m_home.dir();
  std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>();
  // Panes built as widgets that perform nothing, in place of their real loader.
  std::vector<Pane> idle_panes;
  std::map<Pane, int> builds;
  std::map<Pane, std::optional<float>> widths;
  std::unique_ptr<settings_app::SettingsApp> m_app;
};

inline std::string describe(const w::RouteAnswer& answer) {
  if (std::holds_alternative<w::NotHandled>(answer)) return "not handled";
  if (std::holds_alternative<w::Started>(answer)) return "started";
  if (std::holds_alternative<w::Handled>(answer)) return "handled";
  return "failed: " + std::get<w::Failed>(answer).message;
}

}  // namespace app_test
