// The Updates pane inside the real root widget, on the simulated update service and firmware:
// requests travel the catalogue, the executor, the root and the pane; a click on "Roll back…"
// opens the review; an update service that hangs leaves the window answering and the pane
// showing that it is still reading.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "panes/updates/updates_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using settings_app::Pane;

constexpr const char* kSection = "settings.section:updates";

// Tall enough that every row of the pane is on screen, so a press lands where a person's would.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{.size = {1280, 2400}}) {}
};

class UpdatesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "updates-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    panes::updates::install_host(nullptr);
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

TEST_F(UpdatesEndToEnd, ACheckShowsTheStagedUpdateAndAClickOnRollBackOpensTheReview) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "check");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Updates);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "update check finished");
  EXPECT_TRUE(window.until([&] { return window.shows("Update ready: quay.io/zorv/os:stable"); }));
  EXPECT_NE(settings_app::load_local_settings().updates.last_checked, "Never");

  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "settings.updates.rollback") != nullptr; }));
  ASSERT_TRUE(window.press("settings.updates.rollback"));
  EXPECT_TRUE(window.until([&] { return window.shows("Roll back to quay.io/zorv/os:42.20261115.0?"); }));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.updates.rollback.confirm"), nullptr);
  EXPECT_FALSE(window.app().running()) << "the review runs nothing";
}

TEST_F(UpdatesEndToEnd, AFirmwareInstallationShowsItsProgressAndEndsInOneOutcome) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "install-firmware");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_TRUE(window.until([&] { return t::find_first<zorv_ui::widget::ProgressBar>(window.root()) != nullptr; }))
      << "no progress was shown";
  EXPECT_TRUE(window.shows("Installing"));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "firmware installation finished");
  // The lists read again hold no update now: the firmware is up to date and waits for a restart.
  EXPECT_TRUE(window.until([&] { return window.shows("Device firmware is up to date"); }));
  EXPECT_TRUE(window.shows("Restart required"));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.updates.firmware.restart"), nullptr);
}

// A host whose every command waits until the test lets it go.
class HeldHost final : public panes::updates::UpdateHost {
 public:
  std::expected<bounded_command::Output, std::string> run(panes::updates::Program program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    {
      std::unique_lock lock(m_mutex);
      m_released.wait(lock, [this] { return m_free; });
    }
    return m_inner.run(program, args, timeout);
  }
  std::optional<std::string> read_policy() override { return m_inner.read_policy(); }
  void release() {
    std::lock_guard lock(m_mutex);
    m_free = true;
    m_released.notify_all();
  }

 private:
  panes::updates::SimulatedUpdateHost m_inner;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_free = false;
};

TEST_F(UpdatesEndToEnd, AHangingServiceLeavesTheWindowAnsweringAndThePaneLoading) {
  auto host = std::make_shared<HeldHost>();
  // Let go of the service whatever happens, so no worker is left waiting at the end.
  struct Release {
    HeldHost& host;
    ~Release() { host.release(); }
  } release{*host};
  panes::updates::install_host(host);
  Window window;
  window.app().select_pane(Pane::Updates);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) window.pass();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "a pass waited on the service";
  EXPECT_TRUE(window.shows("Checking\u2026"));
  EXPECT_EQ(t::find_by_control_id(window.root(), "updates.auto"), nullptr);
  host->release();
  EXPECT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "updates.auto") != nullptr; }));
  EXPECT_TRUE(window.shows("Protected \u00b7 fallback available: quay.io/zorv/os:42.20261115.0"));
}

}  // namespace
