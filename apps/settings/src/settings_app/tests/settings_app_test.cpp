/*
 * Exercises the settings root widget, first by direct calls and then through a headless event
 * loop. The direct tests make the app with the fixture, lay it out to get a shell, set a cell or
 * select a pane, and call sync where a cell has to be taken up. Since take_structure_dirty reports
 * a rebuild and clears the report, tests drain it before the step they measure. The fixture's
 * builds and widths record how panes were constructed, and its accounts object plays the account
 * store. HeadlessTest hands the app to an EventLoop and drives it with pushed input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app_fixture.hpp"
#include "records/local_settings.hpp"
#include "settings_store/paths.hpp"
#include "sidebar/sidebar_row.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"

namespace app_test {
namespace settings_app_test {

namespace t = zorv_ui::testing;

// Collects pane ids in the order the tree search finds the rows. Widgets are picked by type name,
// and the unchecked cast relies on that name belonging to SidebarRow.
std::vector<std::string> row_ids(w::Widget& root) {
  std::vector<std::string> out;
  for (w::Widget* row : t::find_by_type(root, "SidebarRow")) {
    out.emplace_back(settings_app::id(static_cast<sidebar::SidebarRow*>(row)->pane()));
  }
  return out;
}

// Returns the text of each Text widget in the navigation part, or an empty list while there is no
// shell. The root must be a SettingsApp, as the cast is not checked.
std::vector<std::string> headings(w::Widget& root) {
  std::vector<std::string> out;
  if (auto* shell = static_cast<settings_app::SettingsApp&>(root).shell(); shell && shell->nav()) {
    for (w::Widget* text : t::find_by_type(*shell->nav(), "Text")) out.push_back(static_cast<w::Text*>(text)->text());
  }
  return out;
}

// Each call uses a new renderer, so a scale does not carry over: leaving it out means 1.0 even
// after a call with 1.5.
void lay_out(settings_app::SettingsApp& app, zorv_ui::Size size = {1280, 800}, float ui_scale = 1.0F) {
  zorv_ui::draw::FrameRenderer frame;
  frame.set_ui_scale(ui_scale);
  frame.layout(app, size);
}

TEST_F(AppTest, FreshRootHasNoShellAndShowsNetwork) {
  // Filled before make_app, because the new app is expected to list the account at once, without a
  // layout or a sync.
  accounts->accounts = {{"a", "email", ""}};
  auto& app = make_app();
  EXPECT_EQ(accounts->recoveries, 1);
  EXPECT_EQ(app.accounts().size(), 1U);
  EXPECT_FALSE(app.has_shell());
  EXPECT_TRUE(app.children().empty());
  EXPECT_FALSE(app.needs_idle_sync());
  EXPECT_FALSE(app.is_narrow());
  EXPECT_EQ(app.selected_pane(), Pane::Network);
  EXPECT_TRUE(app.get_rect().is_unset());
  EXPECT_EQ(app.pending_pane_cell().get(), settings_app::kNoPane);
  EXPECT_TRUE(builds.empty());  // no pane before the first layout
  EXPECT_EQ(app.search_catalog().stats().entries, 22U);
}

// The window's look is the saved one from the first frame on, whichever pane is shown, and it
// follows every save of settings.json, a return to the defaults included; a file that cannot be
// read leaves the look that was last read.
TEST_F(AppTest, TheWindowTakesTheSavedLookWhileAppearanceIsClosed) {
  const auto save = [](const std::function<void(settings_app::AppearancePrefs&)>& edit) {
    // A failed ASSERT returns from this lambda alone, so the test goes on and the look checks
    // after it fail as well.
    ASSERT_TRUE(settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
      edit(s.appearance);
      return {};
    }));
  };
  const auto dark = make_app().theme_override();
  ASSERT_TRUE(dark.has_value()) << "the defaults are a look like any other";
  EXPECT_EQ(dark->theme.name, "Dark");
  EXPECT_FLOAT_EQ(dark->text_scale, 1.0F);
  // The first app goes before the save, so the second one has to find the light look in the file
  // when it is made.
  m_app.reset();

  save([](auto& a) {
    a.theme = "Light";
    a.text_scale = 1.3;
  });
  auto& app = make_app();
  auto saved = app.theme_override();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->theme.name, "Light");
  EXPECT_FLOAT_EQ(saved->text_scale, 1.3F);
  EXPECT_EQ(zorv_ui::launch::find_theme_override(app)->theme.name, "Light");

  // Steps build on each other, since every edit changes what the step before saved. Light with
  // text scale 1.3 gains high contrast, then turns Dark with the contrast kept, then loses the
  // contrast; the 1.3 stays until the last step resets everything.
  struct Step {
    std::optional<Pane> shown;  // the pane opened before the save, if any
    std::function<void(settings_app::AppearancePrefs&)> edit;
    std::string theme;
    bool high_contrast;
    float text_scale;
    float ui_scale;
  };
  const Step steps[] = {
      {Pane::Appearance, [](auto& a) { a.high_contrast = true; }, "Light", true, 1.3F, 1.0F},
      {Pane::Accessibility, [](auto& a) { a.theme = "Dark"; }, "Dark", true, 1.3F, 1.0F},
      {Pane::Sound, [](auto& a) { a.high_contrast = false; }, "Dark", false, 1.3F, 1.0F},
      {std::nullopt, [](auto& a) { a.ui_scale = 1.5; }, "Dark", false, 1.3F, 1.5F},
      // Back to the defaults: the window draws them, not the last look it was given.
      {std::nullopt, [](auto& a) { a = settings_app::AppearancePrefs{}; }, "Dark", false, 1.0F, 1.0F},
  };
  for (const Step& step : steps) {
    // A step without a pane leaves the last one open, so the look has to follow the save with no
    // selection to trigger it.
    if (step.shown) app.select_pane(*step.shown);
    save(step.edit);
    SCOPED_TRACE(step.theme + (step.high_contrast ? " high contrast" : ""));
    // No pane switch between the save and the next look asked for.
    const auto look = zorv_ui::launch::find_theme_override(app);
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->theme.name, step.theme);
    EXPECT_EQ(look->high_contrast, step.high_contrast);
    EXPECT_FLOAT_EQ(look->text_scale, step.text_scale);
    EXPECT_FLOAT_EQ(look->ui_scale, step.ui_scale);
  }

  // Light differs from the default Dark, so the checks below can tell a kept look from a return to
  // the defaults.
  save([](auto& a) { a.theme = "Light"; });
  ASSERT_EQ(app.theme_override()->theme.name, "Light");
  const auto path = *settings_store::settings_path();
  // The file has to go first, as a directory cannot be created under a name that a file holds.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a document that cannot be read
  EXPECT_EQ(app.theme_override()->theme.name, "Light") << "a failed read is not a return to the defaults";
  std::filesystem::remove(path);
  EXPECT_EQ(app.theme_override()->theme.name, "Dark") << "a missing file holds the defaults";
}

// A pane number put in the pending cell waits for sync, which selects the pane, builds it, and
// puts kNoPane back so that the next sync does not select it again.
TEST_F(AppTest, PendingSelectionIsTakenOnceBySync) {
  auto& app = make_app();
  lay_out(app);
  (void)app.take_structure_dirty();  // the new shell
  w::SyncContext ctx;
  app.sync(ctx);
  EXPECT_EQ(app.selected_pane(), Pane::Network);
  EXPECT_FALSE(app.take_structure_dirty());

  (void)app.pending_pane_cell().set(static_cast<std::uint8_t>(Pane::Sound));
  app.sync(ctx);
  EXPECT_EQ(app.selected_pane(), Pane::Sound);
  EXPECT_EQ(app.pending_pane_cell().get(), settings_app::kNoPane);
  EXPECT_TRUE(app.take_structure_dirty());
  EXPECT_EQ(builds[Pane::Sound], 1);
  lay_out(app);
  (void)app.take_structure_dirty();

  app.select_pane(Pane::Sound);  // already shown: nothing
  EXPECT_EQ(builds[Pane::Sound], 1);
  EXPECT_FALSE(app.take_structure_dirty());
}

// Typed text sits in its cell until sync copies it to applied_query and rebuilds the rows. The
// content pane is left alone, which its build count of 1 shows.
TEST_F(AppTest, SearchChangesRebuildOnlyTheSidebar) {
  auto& app = make_app();
  lay_out(app);
  w::SyncContext ctx;
  app.sync(ctx);
  (void)app.take_structure_dirty();
  EXPECT_EQ(row_ids(app).size(), 22U);

  (void)app.search_text_cell().set("vpn");
  app.sync(ctx);
  EXPECT_EQ(app.applied_query(), "vpn");
  EXPECT_TRUE(app.take_structure_dirty());
  EXPECT_EQ(row_ids(app), std::vector<std::string>{"network"});
  EXPECT_EQ(builds[Pane::Network], 1);  // the content stays

  app.sync(ctx);  // the same text again
  EXPECT_FALSE(app.take_structure_dirty());
  (void)app.search_text_cell().set("vpn ");
  app.sync(ctx);
  EXPECT_EQ(app.applied_query(), "vpn ");
  EXPECT_TRUE(app.take_structure_dirty());
  EXPECT_EQ(row_ids(app), std::vector<std::string>{"network"});
}

// Before the first layout a selection is just remembered. The layout then builds the shell with
// the chosen pane, so the default Network pane is not built at all.
TEST_F(AppTest, LayoutBuildsTheShellOnceAndSelectionBeforeItOnlyChooses) {
  auto& app = make_app();
  app.select_pane(Pane::Bluetooth);  // no shell yet: only chosen
  EXPECT_EQ(builds[Pane::Bluetooth], 0);
  lay_out(app);
  lay_out(app);
  EXPECT_EQ(builds[Pane::Bluetooth], 1);  // for the shell, not again for the second layout
  EXPECT_EQ(builds[Pane::Network], 0);
  EXPECT_TRUE(app.has_shell());
  EXPECT_FALSE(app.children().empty());
  EXPECT_EQ(app.get_rect(), (zorv_ui::Rect{0, 0, 1280, 800}));
}

// Repeating the scale keeps the shell. Going from 1.0 to 1.5 replaces it and builds the open pane
// again, which takes its count from 1 to 2.
TEST_F(AppTest, ChangedUiScaleBuildsANewShellAndPane) {
  auto& app = make_app();
  lay_out(app);
  const auto* shell = app.shell();
  EXPECT_EQ(builds[Pane::Network], 1);
  lay_out(app, {1280, 800}, 1.0F);
  EXPECT_EQ(app.shell(), shell);
  lay_out(app, {1280, 800}, 1.5F);
  EXPECT_NE(app.shell(), shell);
  EXPECT_EQ(builds[Pane::Network], 2);
  EXPECT_EQ(app.ui_scale(), 1.5F);
}

TEST_F(AppTest, RegionPaneGetsTheContentWidthOnceTheShellIsLaidOut) {
  auto& app = make_app();
  app.select_pane(Pane::RegionFormats);
  EXPECT_EQ(widths[Pane::RegionFormats], std::nullopt);
  lay_out(app);
  EXPECT_EQ(widths[Pane::RegionFormats], std::nullopt);  // built with the shell, before its layout
  // Selecting the open pane again does nothing, so the test leaves and comes back to have the pane
  // built now that the shell has a content area.
  app.select_pane(Pane::Network);
  app.select_pane(Pane::RegionFormats);
  const zorv_ui::Rect area = app.shell()->content_rect();
  ASSERT_TRUE(widths[Pane::RegionFormats]);
  // The pane is told the content width less 72.
  EXPECT_FLOAT_EQ(*widths[Pane::RegionFormats], static_cast<float>(area.width() - 72));
}

// Goes to 600 wide and back to 1280, so the flag has to clear again as well as be set.
TEST_F(AppTest, NarrowWindowFollowsTheShell) {
  auto& app = make_app();
  lay_out(app, {600, 800});
  lay_out(app, {600, 800});
  EXPECT_TRUE(app.is_narrow());
  lay_out(app, {1280, 800});
  lay_out(app, {1280, 800});
  EXPECT_FALSE(app.is_narrow());
}

TEST_F(AppTest, StructuralChangeWhileAccountsShowReadsTheAccountsAgain) {
  accounts->accounts = {{"a", "email", ""}};
  auto& app = make_app();
  lay_out(app);
  (void)app.take_structure_dirty();
  app.select_pane(Pane::ExternalAccounts);  // the shell's content changes
  {
    // The account store is also read by a worker, so the test changes it under its mutex, and lets
    // go before the call that starts the reading.
    std::lock_guard lock(accounts->mutex);
    accounts->accounts.push_back({"b", "caldav", ""});
  }
  // Taking the dirty flag is what starts the new reading while the accounts pane is open;
  // selecting the pane alone does not list the second account.
  EXPECT_TRUE(app.take_structure_dirty());
  // Read again on a worker; the catalogue lists what it read once it is back.
  EXPECT_TRUE(within([&] { return app.accounts().size() == 2U; }));

  app.select_pane(Pane::Network);
  // Counted after leaving the accounts pane but before the flag is taken, so a reading started by
  // that call would show as a higher number.
  const int later = [&] {
    std::lock_guard lock(accounts->mutex);
    return accounts->loads;
  }();
  EXPECT_TRUE(app.take_structure_dirty());
  // Checked before the count: with no reading under way, the number compared below is final.
  EXPECT_FALSE(app.account_store_being_read());  // other panes leave the accounts alone
  std::lock_guard lock(accounts->mutex);
  EXPECT_EQ(accounts->loads, later);
}

TEST_F(AppTest, AccessibilityNamesTheApplication) {
  auto& app = make_app();
  const auto node = app.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(static_cast<int>(node->role), 2);
  EXPECT_EQ(node->label, "Settings");
  EXPECT_EQ(node->string_id, "settings.app");
}

// ---- headless, through the runtime's loop ----

class HeadlessTest : public AppTest {
 protected:
  // Moves the app out of the fixture into the loop and runs one pass. After this m_app and m_root
  // are empty, and the app is reached through app().
  void start() {
    make_app();
    m_root = std::move(m_app);
    m_loop = std::make_unique<zorv_ui::launch::EventLoop>(m_runtime, std::move(m_root), m_backend);
    m_loop->run_once();
  }
  // Valid only after start(), which makes the loop and gives it a SettingsApp as its root.
  settings_app::SettingsApp& app() { return static_cast<settings_app::SettingsApp&>(m_loop->root()); }
  // Runs several passes, so that pushed input and the rebuild it causes are both done before a
  // test looks.
  void frame() {
    for (int i = 0; i < 3; ++i) m_loop->run_once();
  }
  // Presses and releases button 0 at the middle of the target. Selecting a row can rebuild the
  // sidebar during these frames, so callers look the widget up again afterwards instead of using
  // the old pointer.
  void click(w::Widget& target) {
    const zorv_ui::Rect r = target.get_rect();
    const double x = (r.x0 + r.x1) / 2;
    const double y = (r.y0 + r.y1) / 2;
    m_backend.push(w::PointerMove{x, y});
    m_backend.push(w::PointerButton{0, true, x, y});
    m_backend.push(w::PointerButton{0, false, x, y});
    frame();
  }

  zorv_ui::app::App m_runtime;
  zorv_ui::launch::HeadlessBackend m_backend{{1280, 800}};
  std::unique_ptr<settings_app::SettingsApp> m_root;
  std::unique_ptr<zorv_ui::launch::EventLoop> m_loop;

  // The loop owns the app, so dropping it first ends the app before the base fixture is torn down.
  void TearDown() override {
    m_loop.reset();
    AppTest::TearDown();
  }
};

TEST_F(HeadlessTest, FirstFrameShowsGroupsSearchFieldAndNetwork) {
  start();
  EXPECT_GE(m_backend.frames_presented(), 1U);
  EXPECT_EQ(headings(app()), (std::vector<std::string>{"CONNECTIVITY", "DEVICES", "SYSTEM", "ACCOUNTS & PERMISSIONS",
                                                       "MAINTENANCE"}));
  w::Widget* search = t::find_by_control_id(app(), "settings.search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->type_name(), "TextInput");
  EXPECT_GT(search->get_rect().width(), 0);
  EXPECT_EQ(app().selected_pane(), Pane::Network);
  std::vector<std::string> selected;
  for (w::Widget* row : t::find_by_type(app(), "SidebarRow")) {
    // A row's control id is the pane's title, "Network", unlike the lower-case id that row_ids
    // returns.
    if (static_cast<sidebar::SidebarRow*>(row)->selected()) selected.push_back(*row->control_id());
  }
  EXPECT_EQ(selected, std::vector<std::string>{"Network"});
  EXPECT_TRUE(t::contains_text(app(), "Wi-Fi, wired connections, and VPN"));
}

TEST_F(HeadlessTest, TypingInTheSearchFieldFiltersTheSidebar) {
  start();
  w::Widget* search = t::find_by_control_id(app(), "settings.search");
  ASSERT_NE(search, nullptr);
  // The click gives the field the focus, without which the text entry would have no field to go
  // to.
  click(*search);
  m_backend.push(w::TextEntry{"vpn"});
  frame();
  EXPECT_EQ(app().search_text_cell().get(), "vpn");
  EXPECT_EQ(app().applied_query(), "vpn");
  EXPECT_EQ(row_ids(app()), std::vector<std::string>{"network"});
  // While a query is applied, a single results heading takes the place of the group headings.
  EXPECT_EQ(headings(app()), std::vector<std::string>{"RESULTS"});
}

TEST_F(HeadlessTest, ClickingARowSelectsItsPane) {
  start();
  w::Widget* sound = t::find_by_control_id(app(), "Sound");
  ASSERT_NE(sound, nullptr);
  click(*sound);
  EXPECT_EQ(app().selected_pane(), Pane::Sound);
  EXPECT_TRUE(t::contains_text(app(), "Output, input, volume, and system sounds"));
  w::Widget* row = t::find_by_control_id(app(), "Sound");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->get_state(), "active");
}

}  // namespace settings_app_test
}  // namespace app_test
