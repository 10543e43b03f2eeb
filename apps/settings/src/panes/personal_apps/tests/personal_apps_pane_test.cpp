#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/settings_action.hpp"
#include "panes/personal_apps/personal_apps_section.hpp"
#include "lib/control_doc.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"

namespace personal_apps_pane_test {

namespace fs = std::filesystem;
namespace p = panes::personal_apps;
using collab_doc::ROOT;
using desktop_policy::defaults::ResourceKind;

ResourceKind mime(std::string_view t) { return *ResourceKind::mime(t); }

const std::vector<p::AppCandidate> kApps{
    {"org.ex.Write", "Editor", {mime("text/plain")}},
    {"org.ex.Edit", "Editor", {mime("text/plain"), *ResourceKind::extension("md")}},
    {"org.ex.Browser", "Browser", {mime("text/html"), *ResourceKind::scheme("https")}},
};
constexpr std::string_view kPlainKey = "default_apps.mime.text/plain";
const std::string kEdit = "Editor \u2014 org.ex.Edit";
const std::string kWrite = "Editor \u2014 org.ex.Write";

// A pane over fixed candidates (which "settings.action" also takes as the installed ones) and the
// personal-defaults file of the test's own configuration folder. Dispatches are recorded and
// resolved as the application's "settings.action" handling does: saved, then the key written.
struct Rig {
  fs::path file = *p::PersonalDefaults::default_path();
  p::PersonalDefaults defaults;
  std::vector<std::pair<std::string, std::string>> dispatched;
  std::unique_ptr<p::PersonalAppsPane> pane;
  collab_doc::Document doc;

  Rig() {
    fs::remove(file);
    fs::remove(p::PersonalDefaults::extensions_path(file));
  }
  ~Rig() { actions::use_installed_apps({}); }

  void load(std::vector<p::AppCandidate> apps = kApps) {
    if (!defaults.choices().empty()) {
      EXPECT_TRUE(defaults.save_at(file).has_value());
    }
    actions::use_installed_apps([apps] { return apps; });
    p::PersonalAppsSources sources;
    sources.apps = [apps] { return apps; };
    sources.defaults = [this] { return p::PersonalDefaults::load_at(file).value_or(p::PersonalDefaults{}); };
    sources.defaults_path = file;
    sources.dispatch = [this](collab_doc::Document& d, const records::SettingsAction& action) {
      const auto& set = std::get<records::SettingsAction::SetSetting>(action.value);
      dispatched.emplace_back(set.key, std::get<std::string>(set.value.value));
      EXPECT_TRUE(actions::SetSetting(set).resolve_target(d));
    };
    pane = p::load_state_with(std::move(sources));
    // The applications are a part read on a worker: passes until they are in (at most ten seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    sync();
    while (!pane->apps_read() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sync();
    }
    EXPECT_TRUE(pane->apps_read());
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx{&doc, zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now())};
    pane->sync(ctx);
  }
  void put(std::string_view key, std::string value) { ASSERT_TRUE(doc.put(ROOT, key, collab_doc::ScalarValue(value))); }
  std::optional<std::string> text(std::string_view key) { return control_doc::get_string_at(doc, ROOT, key); }
  std::optional<std::string> saved(const ResourceKind& kind) {
    auto store = p::PersonalDefaults::load_at(file);
    return store ? store->get(kind) : std::nullopt;
  }
};

TEST(PersonalApps, KeysLabelsAndCandidates) {
  EXPECT_EQ(p::default_app_key(mime("text/plain")), kPlainKey);
  EXPECT_EQ(p::default_app_key(*ResourceKind::scheme("https")), "default_apps.scheme.https");
  EXPECT_EQ(p::label_with_detail(kApps[0]), kWrite);
  // Two applications of one name: ordered by id, told apart by it.
  const auto plain = p::candidates_for(kApps, mime("text/plain"));
  ASSERT_EQ(plain.size(), 2U);
  EXPECT_EQ(plain[0]->id, "org.ex.Edit");
  EXPECT_EQ(plain[1]->id, "org.ex.Write");
  std::vector<std::string> kinds;
  for (const auto& kind : p::declared_kinds(kApps)) kinds.push_back(kind.text());
  const std::vector<std::string> expected{"extension:md", "mime:text/html", "mime:text/plain", "scheme:https"};
  EXPECT_EQ(kinds, expected);
}

TEST(PersonalApps, InstalledAppsComeFromTheRegistryThenTheDesktopEntries) {
  const fs::path root = fs::temp_directory_path() / ("personal-apps-registry-" + std::to_string(::getpid()));
  const auto package = [&](const std::string& id, const std::string& manifest) {
    fs::create_directories(root / id);
    std::ofstream(root / id / "manifest.toml") << manifest;
  };
  package("org.ex.Mail",
          "app_id = \"org.ex.Mail\"\ndisplay_name = \"Mail\"\nschemes = [\"mailto\", \"1bad\"]\n"
          "extensions = [\"eml\", \"tar.gz\"]\nmime_types = [\"message/rfc822\", \"nonsense\"]\n"
          "[entrypoint]\ngui = \"bin/mail\"\n");
  package("org.ex.Clock", "display_name = \"Clock\"\n[entrypoint]\ngui = \"bin/clock\"\n");  // no kinds
  package("org.ex.Agent", "mime_types = [\"text/plain\"]\n");  // no graphical executable
  const auto packages = p::registry_candidates(root);
  ASSERT_EQ(packages.size(), 2U);
  EXPECT_EQ(packages[0].id, "org.ex.Clock");
  EXPECT_TRUE(packages[0].kinds.empty());
  std::vector<std::string> kinds;
  for (const auto& kind : packages[1].kinds) kinds.push_back(kind.text());
  EXPECT_EQ(kinds, (std::vector<std::string>{"extension:eml", "mime:message/rfc822", "scheme:mailto"}));

  desktop_entry::DesktopEntry same;
  same.id = "org.ex.Mail";
  same.name = "Desktop Mail";
  same.graphical = true;
  same.mime_types = {"text/plain"};
  desktop_entry::DesktopEntry other = same;
  other.id = "editor";
  other.name = "Editor";
  const auto all = p::candidates_from(packages, {same, other});
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].id, "org.ex.Clock");
  EXPECT_EQ(all[1].id, "editor");
  EXPECT_EQ(all[2].name, "Mail");  // the registry's entry wins over a desktop entry of its id
  EXPECT_FALSE(all[2].kinds.contains(mime("text/plain")));
  fs::remove_all(root);
}

TEST(PersonalApps, SeedingWritesTheEffectiveChoicesAndSavesNothing) {
  Rig rig;
  rig.load();
  rig.sync();
  // The resolver's first handler in candidate order, per kind.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"default_apps.extension.md", kEdit},
      {"default_apps.mime.text/html", "Browser \u2014 org.ex.Browser"},
      {std::string(kPlainKey), kWrite},
      {"default_apps.scheme.https", "Browser \u2014 org.ex.Browser"},
  };
  for (const auto& [key, label] : expected) {
    EXPECT_EQ(rig.text(key), label) << key;
    EXPECT_EQ(rig.text(key + ".edit"), label) << key;
  }
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_FALSE(fs::exists(rig.file));
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_FALSE(fs::exists(rig.file));
}

TEST(PersonalApps, APickIsDispatchedThenStoredWithOrWithoutAStoredChoice) {
  for (const bool stored : {true, false}) {
    Rig rig;
    if (stored) {
      ASSERT_TRUE(rig.defaults.set(mime("text/plain"), "org.ex.Write", kApps));
    }
    rig.load();
    rig.sync();
    rig.dispatched.clear();
    rig.put(std::string(kPlainKey) + ".edit", kEdit);
    rig.sync();
    ASSERT_EQ(rig.dispatched.size(), 1U) << stored;
    EXPECT_EQ(rig.dispatched[0], std::pair(std::string(kPlainKey), kEdit));
    rig.sync();  // the application saved it: the pane reads the choices again
    EXPECT_EQ(rig.pane->defaults().get(mime("text/plain")), "org.ex.Edit") << stored;
    EXPECT_EQ(rig.saved(mime("text/plain")), "org.ex.Edit") << stored;
    EXPECT_EQ(rig.dispatched.size(), 1U);
  }
}

TEST(PersonalApps, ALabelSavedForAnotherProgramIsShownWithoutADispatchUnlessItMatchesNoCandidate) {
  Rig rig;
  rig.load();
  rig.sync();
  ASSERT_TRUE(actions::SetSetting({std::string(kPlainKey), {kEdit}}).resolve_target(rig.doc));
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.text(std::string(kPlainKey) + ".edit"), kEdit);
  EXPECT_EQ(rig.saved(mime("text/plain")), "org.ex.Edit");
  EXPECT_EQ(rig.pane->defaults().get(mime("text/plain")), "org.ex.Edit");

  // A label, but not of this kind: refused, nothing saved.
  EXPECT_FALSE(actions::SetSetting({std::string(kPlainKey), {std::string("Browser \u2014 org.ex.Browser")}})
                   .resolve_target(rig.doc)
                   .has_value());
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.pane->defaults().get(mime("text/plain")), "org.ex.Edit");
  EXPECT_EQ(rig.saved(mime("text/plain")), "org.ex.Edit");
}

// A choice another program saved while the pane was closed is in the file: the pane shows it.
// What the document held may be an earlier pane's seed and is replaced by the stored choice.
TEST(PersonalApps, AChoiceSavedWhileThePaneWasClosedIsShownAndHeldLabelsAreReplaced) {
  Rig rig;
  actions::use_installed_apps([] { return kApps; });
  ASSERT_TRUE(actions::SetSetting({std::string(kPlainKey), {kEdit}}).resolve_target(rig.doc));
  rig.put("default_apps.mime.text/html", "Nobody \u2014 gone");
  rig.load();
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.text(kPlainKey), kEdit);
  EXPECT_EQ(rig.text("default_apps.mime.text/html"), "Browser \u2014 org.ex.Browser");
  EXPECT_EQ(rig.saved(mime("text/plain")), "org.ex.Edit");
}

// What a kind's dropdown says to a screen reader once the applications are listed: the choice in force.
std::string placeholder(zorv_ui::widget::Widget& root, std::string_view kind_text) {
  auto* found = zorv_ui::testing::find_by_control_id(root, std::string(p::kWidgetPrefix) + std::string(kind_text));
  auto* dropdown = dynamic_cast<zorv_ui::widget::dropdown::Dropdown*>(found);
  if (dropdown == nullptr) return "(no dropdown)";
  return dropdown->accessibility()->value.value_or("");
}

TEST(PersonalApps, ViewRowsPlaceholdersAndTheWorkspaceButton) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<p::AppCandidate> apps;
    std::string expected;
  };
  const Case cases[] = {
      {"org.ex.Write", kApps, kWrite},     // the stored choice
      {std::nullopt, kApps, kWrite},       // none: the resolver's first handler in candidate order
      {"org.ex.Gone", kApps, kWrite},      // an uninstalled choice: the same
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.stored) {
      std::vector<p::AppCandidate> with = c.apps;
      with.push_back({"org.ex.Gone", "Gone", {mime("text/plain")}});
      ASSERT_TRUE(rig.defaults.set(mime("text/plain"), *c.stored, with));
    }
    rig.load(c.apps);
    zorv_ui::testing::Harness harness(std::move(rig.pane));
    harness.layout();
    EXPECT_EQ(placeholder(harness.root(), "mime:text/plain"), c.expected);
  }

  Rig rig;
  rig.load();
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  harness.layout();
  auto* button = zorv_ui::testing::find_by_control_id(harness.root(), "open-workspace-app-defaults");
  ASSERT_NE(button, nullptr);
  const auto rect = button->get_rect();
  // 236 wide unless its label needs more: the label is never cut.
  EXPECT_GE(rect.width(), 236.0);
  EXPECT_LT(rect.width(), 400.0) << "stretched to the card";
  EXPECT_DOUBLE_EQ(rect.height(), 40.0);
  // Inside the "Personal" card, above the choices.
  auto* md = zorv_ui::testing::find_by_control_id(harness.root(), "personal-default.extension:md");
  ASSERT_NE(md, nullptr);
  EXPECT_LT(rect.y1, md->get_rect().y0);
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Personal"));
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Open current workspace app rules"));
}

// Two editors of the same long name in a narrow window, at the default text size and at
// "Larger": each list's face is cut, and what is cut is the name; the id that tells the two apart
// ends the face whole, not an ellipsis. Where the box has only its own minimum width and the id
// alone is too wide, the id is cut from its front and still ends the face. (An ellipsis is three
// dots on the baseline; the id's last letter rises above it.)
TEST(PersonalApps, ACutFaceKeepsTheApplicationIdWhole) {
  const std::string name = "Text Editor for Long Documents and Notes";
  const std::vector<p::AppCandidate> editors{
      {"org.example.Editor", name, {*ResourceKind::extension("md")}},
      {"org.zorv.TextEditor", name, {*ResourceKind::extension("txt")}},
  };
  const std::vector<p::AppCandidate> long_ids{
      {"org.example.documents.editors.MarkdownNotesEditor", name, {*ResourceKind::extension("md")}},
      {"org.example.documents.editors.PlainTextNotesEditor", name, {*ResourceKind::extension("txt")}},
  };
  const struct {
    float scale;
    double window;
    const std::vector<p::AppCandidate>& apps;
  } rows[] = {{1.0F, 480, editors}, {1.3F, 480, editors}, {1.3F, 360, long_ids}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.scale << " in " << row.window);
    const auto& apps = row.apps;
    Rig rig;
    rig.load(apps);
    zorv_ui::testing::Harness harness(std::move(rig.pane), {row.window, 800});
    harness.set_text_scale(row.scale);
    harness.layout();
    const auto theme = zorv_ui::theme::Theme::dark();
    auto frame = harness.render(theme);
    cairo_surface_flush(frame.get());
    const auto* data = cairo_image_surface_get_data(frame.get());
    const int stride = cairo_image_surface_get_stride(frame.get());
    const auto px = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
    const auto style = harness.text().renderer_input_style({.size = zorv_ui::widget::Dropdown::kTextSize, .wrap = false});
    for (const std::string_view kind : {"extension:md", "extension:txt"}) {
      SCOPED_TRACE(kind);
      auto* list = dynamic_cast<zorv_ui::widget::Dropdown*>(
          zorv_ui::testing::find_by_control_id(harness.root(), std::string(p::kWidgetPrefix) + std::string(kind)));
      ASSERT_NE(list, nullptr);
      const zorv_ui::Rect r = list->get_rect();
      ASSERT_LE(r.x1, row.window) << "the list leaves the window";
      EXPECT_GT(harness.text().measure(list->accessibility()->value.value_or(""), style, std::nullopt).width,
                list->face_rect().width())
          << "the face was not cut: the test's names are too short for the list";
      const std::uint32_t fill = px(static_cast<int>(r.x0) + 4, static_cast<int>((r.y0 + r.y1) / 2));
      const auto ink = [&](int x, int y) {
        const std::uint32_t p = px(x, y);
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((fill >> shift) & 0xFF));
        return d > 150;
      };
      // The face's text, left of the chevron: its last inked columns, and how tall their ink is.
      const zorv_ui::Rect face = list->face_rect();
      const int x0 = static_cast<int>(face.x0);
      const int x1 = static_cast<int>(std::ceil(face.x1)) + 1;
      const int y0 = static_cast<int>(r.y0) + 3;
      const int y1 = static_cast<int>(r.y1) - 3;
      int last = -1;
      for (int x = x1 - 1; x >= x0 && last < 0; --x) {
        for (int y = y0; y < y1; ++y) {
          if (ink(x, y)) {
            last = x;
            break;
          }
        }
      }
      ASSERT_GT(last, x0) << "the face shows no text";
      // The last letter's width at this size: wide enough to take in an "r"'s stem, narrower than
      // the three dots of an ellipsis.
      const int columns = static_cast<int>(std::ceil(5 * row.scale)) + 1;
      int top = y1;
      int bottom = y0;
      for (int x = last - columns + 1; x <= last; ++x) {
        for (int y = y0; y < y1; ++y) {
          if (!ink(x, y)) continue;
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
      EXPECT_GE(bottom - top + 1, 5) << "the face ends in an ellipsis: the id was cut";
    }
  }
}

TEST(PersonalApps, WithoutAnyKindOnlyTheEmptyTextFollowsThePersonalCard) {
  Rig rig;
  rig.load({{"org.ex.Nothing", "Nothing", {}}});
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_FALSE(fs::exists(rig.file));
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  harness.layout();
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "No installed application currently declares"));
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Your identity on every device"));
  EXPECT_TRUE(zorv_ui::testing::find_by_type(harness.root(), "Dropdown").empty());
}

}  // namespace personal_apps_pane_test
