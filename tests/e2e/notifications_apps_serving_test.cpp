// The Notifications and Apps & Files sections served by the built Settings program to the built
// zorv-action client, as another program uses them: a preference written while another pane is
// shown is saved before it is answered and shown once its pane opens, and a default application
// chosen through its item becomes the person's own choice. With many installed applications the
// Apps & Files pane answers as fast as any other, and what another program chose shows at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "serving.hpp"

namespace e2e {
namespace notifications_apps_serving_test {

constexpr std::string_view kNotifications = "settings.section:notifications";
constexpr std::string_view kDefaultApps = "settings.section:default-apps";
constexpr std::string_view kSound = "settings.section:sound";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ServingNotificationsAndApps : public ServingTest {
 protected:
  [[nodiscard]] nlohmann::json saved_notifications() const { return saved_settings("notifications"); }
};

TEST_F(ServingNotificationsAndApps, DoNotDisturbSetWhileSoundIsShownIsSavedAtOnceAndShownOnceNotificationsOpens) {
  auto run = invoke(kSound, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kNotifications, {"dnd"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Do Not Disturb saved as true."), std::string::npos) << run.out;
  EXPECT_TRUE(saved_notifications().value("do_not_disturb", false)) << saved_notifications().dump();

  run = invoke(kNotifications, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(eventually([&] { return saved_notifications().value("do_not_disturb", false); }))
      << saved_notifications().dump();
  // The pane shows it on: the toggle offers to turn it off, and the delivery badge reads so.
  const auto listed = home.action({"--json", "list"});
  EXPECT_NE(listed.out.find("Turn off Do Not Disturb"), std::string::npos) << listed.out;
}

// The installed applications are listed on a worker, and the catalogue names those of the last
// listing. An application installed a moment ago is not in it yet: a request naming it waits for
// a listing begun after it came, and is carried out, in both sections that name applications.
TEST_F(ServingNotificationsAndApps, ARequestNamingAnApplicationInstalledAMomentAgoWaitsForTheNextListing) {
  auto run = invoke(kNotifications, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The listing made at start is in.
  ASSERT_TRUE(eventually([&] {
    return home.action({"list", std::string(kNotifications)}).out.find("settings.notification-app:org.zorv.Mail") !=
           std::string::npos;
  }));
  home.change_device("launcher", [](sim_device::Json& section) {
    section["packages"].push_back(
        {{"id", "org.example.Notes"},
         {"manifest",
          {{"app_id", "org.example.Notes"},
           {"display_name", "Notes"},
           {"extensions", {"note"}},
           {"entrypoint", {{"gui", "bin/notes"}}}}}});
  });
  run = invoke("settings.notification-app:org.example.Notes", {"mute", "choice=For 1 hour"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: "), std::string::npos) << run.out;
  EXPECT_TRUE(saved_notifications()["per_app"]["org.example.Notes"]["muted_until"].is_number())
      << saved_notifications().dump();
  run = invoke("settings.default-app:extension:note", {"set-handler", "choice=Notes \u2014 org.example.Notes"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: "), std::string::npos) << run.out;
  // An application no listing holds is unknown once a listing begun after the request has ended.
  run = invoke("settings.notification-app:org.example.Gone", {"mute", "choice=For 1 hour"});
  EXPECT_NE(run.out.find("unknown resource settings.notification-app:org.example.Gone"), std::string::npos) << run.out;
}

TEST_F(ServingNotificationsAndApps, SetHandlerWithTheOtherEditorsLabelStoresItAsThePersonalChoice) {
  auto run = invoke(kDefaultApps, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Two editors of one name handle plain text; the pane published the first as the effective one.
  const std::string other = "choice=Text Editor \u2014 org.zorv.TextEditor";
  run = invoke("settings.default-app:mime:text/plain", {"set-handler", other});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto list = home.dir() / "config" / "mimeapps.list";
  EXPECT_TRUE(eventually([&] {
    return read_text(list).find("text/plain=org.zorv.TextEditor.desktop;") != std::string::npos;
  })) << read_text(list);

  // An extension kind, which "mimeapps.list" cannot name, is kept beside it.
  run = invoke("settings.default-app:extension:md", {"set-handler", other});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto extensions = home.dir() / "config" / "zorv-extension-defaults.json";
  EXPECT_TRUE(eventually([&] { return read_text(extensions).find("\"md\":\"org.zorv.TextEditor\"") != std::string::npos; }))
      << read_text(extensions);
}

// A list another program and the person keep by hand: a comment, two applications on each of
// three kinds, a blank line, another group. Choosing the other editor changes the plain-text line
// alone, and what that line listed stays after the choice.
TEST_F(ServingNotificationsAndApps, SetHandlerChangesOnlyItsKindsLineOfTheList) {
  const auto list = home.dir() / "config" / "mimeapps.list";
  const std::string before =
      "# my defaults\n[Default Applications]\n"
      "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
      "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
      "text/plain=org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
      "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n";
  std::filesystem::create_directories(list.parent_path());
  std::ofstream(list) << before;
  const auto run =
      invoke("settings.default-app:mime:text/plain", {"set-handler", "choice=Text Editor \u2014 org.zorv.TextEditor"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("saved as"), std::string::npos) << run.out;
  EXPECT_EQ(read_text(list),
            "# my defaults\n[Default Applications]\n"
            "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
            "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
            "text/plain=org.zorv.TextEditor.desktop;org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
            "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n");
}

// An extension file that is no JSON of ours is read as empty by every listing and every opening
// of the pane, and left alone; the save that replaces it keeps one copy of it beside it.
TEST_F(ServingNotificationsAndApps, AnUnparseableExtensionFileIsCopiedAsideOnlyByTheSaveThatReplacesIt) {
  const auto config = home.dir() / "config";
  const auto extensions = config / "zorv-extension-defaults.json";
  std::filesystem::create_directories(config);
  std::ofstream(extensions) << "{not json";
  const auto copies = [&] {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(config)) {
      if (entry.path().filename().string().starts_with("zorv-extension-defaults.json.invalid-")) {
        out.push_back(read_text(entry.path()));
      }
    }
    return out;
  };
  for (int i = 0; i < 10; ++i) {
    const auto listed = home.action({"list", std::string(kDefaultApps)});
    ASSERT_EQ(listed.status, 0) << listed.out;
  }
  for (int i = 0; i < 2; ++i) {
    auto run = invoke(kDefaultApps, {"open"});
    ASSERT_EQ(run.status, 0) << run.out;
    run = invoke(kSound, {"open"});
    ASSERT_EQ(run.status, 0) << run.out;
  }
  EXPECT_TRUE(copies().empty()) << copies().size() << " copies";
  EXPECT_EQ(read_text(extensions), "{not json");

  const auto run = invoke("settings.default-app:extension:md", {"set-handler", "choice=Text Editor \u2014 org.zorv.TextEditor"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(copies(), std::vector<std::string>{"{not json"});
  EXPECT_EQ(read_text(extensions), R"({"extensions":{"md":"org.zorv.TextEditor"}})");
}

// 200 installed applications in the person's own data folder, declaring 1200 kinds of their own
// between them, and PDF every one of them (a kind the section lists: it lists the first 256).
class ManyApplications : public ServingNotificationsAndApps {
 protected:
  static constexpr int kApps = 200;
  static constexpr int kOwnKinds = 6;

  void SetUp() override {
    const auto dir = home.dir() / "data" / "applications";
    std::filesystem::create_directories(dir);
    for (int app = 0; app < kApps; ++app) {
      std::string types = "application/pdf;";
      for (int kind = 0; kind < kOwnKinds; ++kind) types += fmt::format("application/x-many-{};", app * kOwnKinds + kind);
      std::ofstream(dir / fmt::format("org.many.App{}.desktop", app))
          << fmt::format("[Desktop Entry]\nType=Application\nName=Many App {}\nExec=/bin/true\nMimeType={}\n", app,
                         types);
    }
    serve();
  }

  // The shortest of seven searches for nothing: each is one pass of the program's loop. What a
  // loaded machine adds comes and goes; what the pane costs is in every one of them.
  [[nodiscard]] std::chrono::milliseconds search_time() const {
    std::vector<std::chrono::milliseconds> took;
    for (int i = 0; i < 7; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const auto run = home.action({"search", "zzzz"});
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
      EXPECT_EQ(run.status, 0) << run.out;
    }
    return std::ranges::min(took);
  }

  [[nodiscard]] std::string mimeapps() const { return read_text(home.dir() / "config" / "mimeapps.list"); }
};

TEST_F(ManyApplications, ASearchWithAppsAndFilesShownTakesAboutAsLongAsWithSoundShown) {
  // A pane just opened still reads and lays out what it lists: the first round of searches waits
  // that out, the second is the one judged.
  const auto settled_search_time = [&] {
    (void)search_time();
    return search_time();
  };
  // The two panes take turns, three times, and each keeps its best: a stretch in which the machine
  // is busier falls on one turn, not on all of one pane's.
  auto with_sound = std::chrono::milliseconds::max();
  auto with_apps = std::chrono::milliseconds::max();
  for (int turn = 0; turn < 3; ++turn) {
    auto run = invoke(kSound, {"open"});
    ASSERT_EQ(run.status, 0) << run.out;
    with_sound = std::min(with_sound, settled_search_time());
    run = invoke(kDefaultApps, {"open"});
    ASSERT_EQ(run.status, 0) << run.out;
    with_apps = std::min(with_apps, settled_search_time());
  }
  std::cout << "search with Sound shown " << with_sound.count() << " ms, with Apps & Files shown "
            << with_apps.count() << " ms\n";
  // Each pass over the pane took over two seconds in this build while it worked every kind out
  // again, then about half a second while the window shaped the text of every row again at each
  // layout, then a tenth of a second for the layout of the 1200 rows. A search now asks for no
  // pass, so the pane's size no longer shows. A loaded machine slows both searches alike, so the
  // allowance grows with the time a search takes with Sound shown.
  EXPECT_LT(with_apps - with_sound, std::max(std::chrono::milliseconds(50), with_sound / 2))
      << "with Sound shown " << with_sound.count() << " ms, with Apps & Files shown " << with_apps.count() << " ms";
}

// Another program chooses a handler through the section, then writes the file itself: each time
// the next request that leaves the choice out finds that choice in effect, not one kept from before.
TEST_F(ManyApplications, AChoiceAnotherProgramMadeIsInEffectAtTheNextRequest) {
  auto run = invoke(kDefaultApps, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  constexpr std::string_view kPdf = "settings.default-app:mime:application/pdf";
  run = invoke(kPdf, {"set-handler", "choice=Many App 150 \u2014 org.many.App150"});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(mimeapps().find("application/pdf=org.many.App150.desktop;"), std::string::npos) << mimeapps();
  run = invoke(kPdf, {"set-handler"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("is already"), std::string::npos) << run.out;
  EXPECT_NE(mimeapps().find("application/pdf=org.many.App150.desktop;"), std::string::npos) << mimeapps();

  std::ofstream(home.dir() / "config" / "mimeapps.list") << "[Default Applications]\napplication/pdf=org.many.App20.desktop;\n";
  run = invoke(kPdf, {"set-handler"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("is already"), std::string::npos) << run.out;
  EXPECT_NE(mimeapps().find("application/pdf=org.many.App20.desktop;"), std::string::npos) << mimeapps();
}

}  // namespace notifications_apps_serving_test
}  // namespace e2e
