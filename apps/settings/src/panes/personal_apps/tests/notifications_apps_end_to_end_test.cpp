// The Notifications and Apps & Files panes inside the real root widget, driven by clicks as a
// person drives them: a per-application mute, and a default application picked for a kind that
// has no stored choice yet.
#include <chrono>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "desktop_policy/defaults.hpp"
#include "os_actions/tool_intent.hpp"
#include "panes/notifications/notification_apps.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "pane_support/workers.hpp"

namespace notifications_apps_end_to_end_test {

namespace w = zorv_ui::widget;
using settings_app::Pane;

class NotificationsAndAppsEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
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

  settings_app::testing::TempHome m_home{"preferences-e2e"};
  std::filesystem::path m_dir = m_home.dir();
};

w::dropdown::Dropdown* dropdown_by_id(w::Widget& root, std::string_view id) {
  return dynamic_cast<w::dropdown::Dropdown*>(zorv_ui::testing::find_by_control_id(root, id));
}

// Passes until the dropdown is drawn: the installed applications are listed on a worker first (at
// most ten seconds).
w::dropdown::Dropdown* until_drawn(zorv_ui::testing::Harness& harness, std::string_view id) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    harness.sync();
    harness.layout();
    if (auto* found = dropdown_by_id(harness.root(), id)) return found;
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Whether the window draws the control.
bool draws(settings_app::testing::RootWindow& window, std::string_view id) {
  return zorv_ui::testing::find_by_control_id(window.root(), id) != nullptr;
}

TEST_F(NotificationsAndAppsEndToEnd, AMuteChosenByClicksIsSavedForTheApplication) {
  auto owned = settings_app::SettingsApp::create();
  settings_app::SettingsApp* app = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned), {1280, 8000});
  harness.use_action_document();
  app->select_pane(Pane::Notifications);
  auto* mute = until_drawn(harness, "notifications.app.org.zorv.Mail.mute");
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
  // Two editors of one name open ".md" files; nothing is stored for the kind yet.
  auto* md = until_drawn(harness, "personal-default.extension:md");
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

// The person's list holds two applications for each of three kinds, a comment and another group.
// A click on the other editor in the plain-text list, through the window's loop, changes that
// kind's line alone: the editor first, then what the line listed before.
TEST_F(NotificationsAndAppsEndToEnd, AnEditorPickedByClicksChangesOnlyThePlainTextLineOfTheList) {
  sim_device::testing::ScopedEnv data_home("XDG_DATA_HOME", (m_dir / "data").c_str());
  sim_device::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (m_dir / "data-dirs").c_str());
  const auto list = m_dir / "mimeapps.list";
  const auto read_list = [&] {
    std::ifstream in(list);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::ofstream(list) << "# my defaults\n[Default Applications]\n"
                         "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
                         "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
                         "text/plain=org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
                         "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n";
  const std::string after = "# my defaults\n[Default Applications]\n"
                            "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
                            "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
                            "text/plain=org.zorv.TextEditor.desktop;org.example.TextEditor.desktop;"
                            "org.other.Editor.desktop;\n"
                            "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n";
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::DefaultApps);
  ASSERT_TRUE(window.until([&] { return draws(window, "personal-default.mime:text/plain"); }));
  const std::string editor = "Text Editor \u2014 org.zorv.TextEditor";
  settings_app::testing::drive(window, {"personal-default.mime:text/plain", settings_app::testing::Input::list_by_click,
                                        editor, {}, [&] { return read_list() == after; }, editor});
  EXPECT_EQ(read_list(), after);
}

// Every list of the Apps & Files pane, as a person uses it in the window: an application other
// than the one shown is chosen for each kind two or more applications open (by clicks and by keys, in turn), and the choice is
// what the desktop's default-application store under the test's configuration folder holds and
// what the next frame draws. Then the workspace button hands over to the workspace tool.
TEST_F(NotificationsAndAppsEndToEnd, EveryAppsAndFilesControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace pa = panes::personal_apps;
  using desktop_policy::defaults::PersonalDefaults;
  using desktop_policy::defaults::ResourceKind;
  ASSERT_EQ(PersonalDefaults::default_path(), m_dir / "mimeapps.list");
  // The applications are the simulated device's alone, not those this machine has installed.
  sim_device::testing::ScopedEnv data_home("XDG_DATA_HOME", (m_dir / "data").c_str());
  sim_device::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (m_dir / "data-dirs").c_str());
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::DefaultApps);
  ASSERT_TRUE(window.until([&] { return draws(window, "personal-default.mime:text/plain"); }));

  // The lists the pane shows, as the person finds them.
  std::vector<std::string> ids;
  std::vector<std::string> picks;
  for (w::Widget* found : zorv_ui::testing::find_by_type(window.root(), "Dropdown")) {
    const std::string id = found->control_id().value_or("");
    if (!id.starts_with(pa::kWidgetPrefix)) continue;
    const auto& model = dynamic_cast<w::dropdown::Dropdown*>(found)->model();
    // A kind only one application opens offers nothing to change.
    if (model.options().size() < 2) continue;
    const std::string* shown = model.chosen_text();
    std::string pick = model.options().front();
    for (const auto& option : model.options()) {
      if (shown == nullptr || option != *shown) pick = option;
    }
    ids.push_back(id);
    picks.push_back(pick);
  }
  ASSERT_FALSE(ids.empty()) << "the simulated device's applications declare kinds two of them open";
  const auto id_in = [](const std::string& label) { return label.substr(label.rfind(' ') + 1); };
  std::vector<ControlRow> rows;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kind = ResourceKind::parse(std::string_view(ids[i]).substr(pa::kWidgetPrefix.size()));
    ASSERT_TRUE(kind.has_value()) << ids[i];
    const std::string app = id_in(picks[i]);
    rows.push_back({ids[i], i % 2 == 0 ? Input::list_by_click : Input::list_by_keys, picks[i], {},
                    [kind = *kind, app] { return PersonalDefaults::load().get(kind) == app; }, picks[i]});
  }
  for (const auto& row : rows) settings_app::testing::drive(window, row);
  // Each choice stays as the later ones are made.
  const PersonalDefaults stored = PersonalDefaults::load();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kind = ResourceKind::parse(std::string_view(ids[i]).substr(pa::kWidgetPrefix.size()));
    EXPECT_EQ(stored.get(*kind), id_in(picks[i])) << ids[i];
  }
  // A media type's choice is in the desktop's own list of defaults, under the test's folder.
  std::ifstream list(m_dir / "mimeapps.list");
  std::ostringstream listed;
  listed << list.rdbuf();
  const auto plain = std::ranges::find(ids, std::string(pa::kWidgetPrefix) + "mime:text/plain");
  ASSERT_NE(plain, ids.end()) << "two editors open plain text";
  EXPECT_NE(listed.str().find("text/plain=" + id_in(picks[plain - ids.begin()])), std::string::npos) << listed.str();

  ASSERT_TRUE(window.click("open-workspace-app-defaults"));
  // The tool is opened on a worker.
  std::expected<std::vector<os_actions::tool_intent::ToolIntent>, std::string> opened;
  EXPECT_TRUE(window.until([&] {
    opened = os_actions::tool_intent::opened_tools(sim_device::Device(m_dir / "device.json"));
    return opened && !opened->empty();
  }));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (std::vector{os_actions::tool_intent::ToolIntent::workspace_app_rules()}));
}

// "Open current workspace app rules" on a device without the workspace tool: the press is answered
// beside the button, in the Personal card, and the device records nothing opened. The next press
// of another control takes the line away.
TEST_F(NotificationsAndAppsEndToEnd, AWorkspaceToolThatIsNotInstalledIsSaidBesideItsButton) {
  sim_device::Device device(m_dir / "device.json");
  ASSERT_TRUE(device.update("tools", [](sim_device::Json& section) -> std::expected<void, std::string> {
    section["unavailable"] = std::vector<std::string>{"workspace-app-rules"};
    return {};
  }));
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::DefaultApps);
  window.pass();
  constexpr std::string_view kButton = "open-workspace-app-defaults";
  constexpr std::string_view kLine = "open-workspace-app-defaults.status";
  constexpr std::string_view kSaid = "Workspace app rules is not installed on this device.";
  ASSERT_FALSE(window.shows(kSaid));
  ASSERT_TRUE(window.click(kButton));
  ASSERT_TRUE(window.until([&] { return window.shows(kSaid); }));
  ASSERT_NE(window.card_of(kLine), nullptr);
  EXPECT_EQ(window.card_of(kLine), window.card_of(kButton)) << "the answer is not beside the button";
  EXPECT_TRUE(window.in_view(kLine));
  const auto opened = os_actions::tool_intent::opened_tools(device);
  EXPECT_TRUE(!opened || opened->empty()) << "a tool that is not there was recorded opened";
}

}  // namespace notifications_apps_end_to_end_test
