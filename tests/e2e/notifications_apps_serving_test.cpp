// The Notifications and Apps & Files sections served by the built Settings program to the built
// zorv-action client, as another program uses them: a preference written while another pane is
// shown is saved before it is answered and shown once its pane opens, and a default application
// chosen through its item becomes the person's own choice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "serving.hpp"

namespace e2e {
namespace {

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
  EXPECT_NE(run.out.find("handled: notifications.do_not_disturb saved as true"), std::string::npos) << run.out;
  EXPECT_TRUE(saved_notifications().value("do_not_disturb", false)) << saved_notifications().dump();

  run = invoke(kNotifications, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(eventually([&] { return saved_notifications().value("do_not_disturb", false); }))
      << saved_notifications().dump();
  // The pane shows it on: the toggle offers to turn it off, and the delivery badge reads so.
  const auto listed = home.action({"--json", "list"});
  EXPECT_NE(listed.out.find("Turn off Do Not Disturb"), std::string::npos) << listed.out;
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

}  // namespace
}  // namespace e2e
