// The Notifications and Apps & Files panes inside the real root widget, driven by clicks as a
// person drives them: a per-application mute, and a default application picked for a kind that
// has no stored choice yet.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "panes/notifications/notification_apps.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace w = zorv_ui::widget;
using settings_app::Pane;

class NotificationsAndAppsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("preferences-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
  }
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    std::filesystem::remove_all(m_dir);
  }

  // Opens the dropdown with a click and clicks the option at `index` in its list.
  static void pick(w::Widget& root, w::dropdown::Dropdown& dropdown, std::size_t index) {
    zorv_ui::testing::click(root, dropdown);
    const auto list = dropdown.list_rect();
    const auto rows = static_cast<double>(dropdown.model().options().size());
    const double pad = (list.height() - rows * w::dropdown::Dropdown::kRowHeight) / 2;
    const double x = (list.x0 + list.x1) / 2;
    const double y = list.y0 + pad + (static_cast<double>(index) + 0.5) * w::dropdown::Dropdown::kRowHeight;
    w::EventContext move;
    root.handle_event(w::PointerMove{x, y}, 1.0, move);
    w::EventContext down;
    root.handle_event(w::PointerButton{0, true, x, y}, 1.0, down);
    w::EventContext up;
    root.handle_event(w::PointerButton{0, false, x, y}, 1.0, up);
  }

  // The passes the event loop runs after input; the pane keeps a pick for its next pass.
  static void settle(zorv_ui::testing::Harness& harness) {
    EXPECT_FALSE(harness.root().take_control_invocation());
    for (int i = 0; i < 4; ++i) {
      harness.sync();
      harness.layout();
    }
  }

  std::filesystem::path m_dir;
};

w::dropdown::Dropdown* dropdown_by_id(w::Widget& root, std::string_view id) {
  return dynamic_cast<w::dropdown::Dropdown*>(zorv_ui::testing::find_by_control_id(root, id));
}

TEST_F(NotificationsAndAppsEndToEnd, AMuteChosenByClicksIsSavedForTheApplication) {
  auto owned = settings_app::SettingsApp::create();
  settings_app::SettingsApp* app = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned), {1280, 8000});
  harness.use_action_document();
  app->select_pane(Pane::Notifications);
  harness.sync();
  harness.layout();
  auto* mute = dropdown_by_id(harness.root(), "notifications.app.org.zorv.Mail.mute");
  ASSERT_NE(mute, nullptr);
  const std::int64_t before = panes::notifications::unix_now();
  pick(harness.root(), *mute, 2);  // "For 8 hours"
  settle(harness);
  const auto saved = settings_app::load_local_settings().notifications.per_app;
  ASSERT_TRUE(saved.contains("org.zorv.Mail"));
  const auto until = saved.at("org.zorv.Mail").muted_until;
  ASSERT_TRUE(until.has_value());
  EXPECT_GE(*until, before + 28800);
  EXPECT_LE(*until, panes::notifications::unix_now() + 28800);
}

TEST_F(NotificationsAndAppsEndToEnd, ADefaultPickedForAKindWithoutAStoredChoiceIsStored) {
  auto owned = settings_app::SettingsApp::create();
  settings_app::SettingsApp* app = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned), {1280, 8000});
  harness.use_action_document();
  app->select_pane(Pane::DefaultApps);
  harness.sync();
  harness.layout();
  // Two editors of one name open ".md" files; nothing is stored for the kind yet.
  auto* md = dropdown_by_id(harness.root(), "personal-default.extension:md");
  ASSERT_NE(md, nullptr);
  ASSERT_EQ(md->model().options().size(), 2U);
  EXPECT_EQ(md->model().options()[1], "Text Editor \u2014 org.zorv.TextEditor");
  pick(harness.root(), *md, 1);
  settle(harness);
  std::ifstream in(m_dir / "zorv-extension-defaults.json");
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"md\":\"org.zorv.TextEditor\""), std::string::npos) << text.str();
  md = dropdown_by_id(harness.root(), "personal-default.extension:md");
  ASSERT_NE(md, nullptr);
  ASSERT_NE(md->model().chosen_text(), nullptr);
  EXPECT_EQ(*md->model().chosen_text(), "Text Editor \u2014 org.zorv.TextEditor");
}

}  // namespace
