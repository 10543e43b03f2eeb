/*
 * Checks the sections built for notification and default-application preferences, which are
 * resources carrying actions, with one child resource per application or per kind of content. Each
 * test builds a section from saved settings and a list of applications, then looks up actions by
 * id and compares their titles, encoded payloads and permitted values. The stored settings decide
 * what a toggle offers, and both the children and the choices are cut off at fixed counts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "panes/notifications/notifications_section.hpp"
#include "panes/personal_apps/personal_apps_section.hpp"
#include "lib/control_doc.hpp"
#include "records/local_settings.hpp"

namespace preference_sections_test {

using actions::ActionSpec;
using actions::Resource;
using desktop_policy::defaults::AppCandidate;
using desktop_policy::defaults::ResourceKind;

// Encodes the action as it would be sent with these arguments; with none given, the result shows
// the defaults the action fills in. An absent action yields "<missing>", so a text search in the
// caller fails with a readable message and no null pointer is followed.
std::string payload(const Resource& r, std::string_view action, nlohmann::json args = nlohmann::json::object()) {
  const ActionSpec* spec = r.find_action(action);
  if (spec == nullptr) return "<missing>";
  return spec->encode(zorv_actions::ActionArgs(std::move(args))).payload;
}

std::string title(const Resource& r, std::string_view action) {
  const ActionSpec* spec = r.find_action(action);
  return spec == nullptr ? "<missing>" : spec->title;
}

// The current values are the stored ones: what the document holds changes nothing.
TEST(NotificationsSection, TogglesStandAtTheStoredValue) {
  settings_app::LocalSettings saved;
  saved.notifications.show_banners = false;
  saved.notifications.do_not_disturb = true;
  ASSERT_TRUE(settings_app::save_local_settings(saved).has_value());
  collab_doc::Document doc;
  // Both document entries contradict the saved settings on purpose: Do Not Disturb is true in
  // saved and false here, and the chat mute exists only here. A section that read the document
  // would give other titles and another mute.
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "notifications.do_not_disturb", collab_doc::ScalarValue(false)));
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "notifications.app.chat.mute", collab_doc::ScalarValue(std::string("For 1 hour"))));
  const std::vector<panes::notifications::AppEntry> apps{{"chat", "Chat"}};
  struct Case {
    const collab_doc::Document* doc;
    std::string_view action;
    std::string title;
    std::string sends;
  };
  // A toggle offers the opposite of its stored value: do_not_disturb is stored true, so the title
  // says "Turn off" and the payload carries false. The first two rows differ only in the document,
  // null or contradicting, and must agree.
  const Case cases[] = {
      {nullptr, "dnd", "Turn off Do Not Disturb", R"("Bool":false)"},
      {&doc, "dnd", "Turn off Do Not Disturb", R"("Bool":false)"},
      {&doc, "banners", "Turn on notification banners", R"("Bool":true)"},
      {nullptr, "lock_screen", "Turn on lock-screen notifications", R"("Bool":true)"},
  };
  for (const auto& c : cases) {
    const Resource s = actions::notifications_section_for({c.doc, saved, {}}, apps);
    EXPECT_EQ(title(s, c.action), c.title);
    EXPECT_NE(payload(s, c.action).find(c.sends), std::string::npos) << payload(s, c.action);
  }
  // Per application: the saved global switch stands in, priority is off; "mute" without a
  // choice keeps the stored mute, here none.
  const Resource s = actions::notifications_section_for({&doc, saved, {}}, apps);
  // Fatal on a mismatch, because the next line takes the first child by index.
  ASSERT_EQ(s.children.size(), 1U);
  const Resource& chat = s.children[0];
  EXPECT_EQ(chat.id, "settings.notification-app:chat");
  EXPECT_EQ(title(chat, "banners"), "Turn on notification banners");
  EXPECT_EQ(title(chat, "previews"), "Turn off message previews");
  EXPECT_EQ(title(chat, "priority"), "Turn on priority during focus");
  EXPECT_NE(payload(chat, "mute").find(R"("Text":"Not muted")"), std::string::npos) << payload(chat, "mute");
  // The choice is optional, which is what lets the call above encode "mute" with no arguments.
  EXPECT_FALSE(chat.find_action("mute")->params.at(0).required);
  EXPECT_NE(payload(s, "focus-start").find(R"("Text":"22:00")"), std::string::npos) << payload(s, "focus-start");
}

TEST(NotificationsSection, AtMost256Applications) {
  settings_app::LocalSettings saved;
  std::vector<panes::notifications::AppEntry> apps;
  // Zero-padded numbers make the cut visible in the ids: of app000 to app299, the first 256 end at
  // app255.
  for (int i = 0; i < 300; ++i) apps.push_back({fmt::format("app{:03}", i), "App"});
  const Resource s = actions::notifications_section_for({nullptr, saved, {}}, apps);
  ASSERT_EQ(s.children.size(), 256U);
  EXPECT_EQ(s.children.back().id, "settings.notification-app:app255");
}

TEST(PersonalAppsSection, KindsAndLabelsSortedDeduplicatedAndCapped) {
  settings_app::LocalSettings saved;
  const auto plain = *ResourceKind::mime("text/plain");
  // The input is out of order on purpose: "Zed" comes before "Editor", and text/plain is offered
  // by both while https is offered by "Zed" alone. That gives two children, one for each distinct
  // kind, not one for each application.
  std::vector<AppCandidate> apps{
      {"org.b", "Zed", {plain, *ResourceKind::scheme("https")}},
      {"org.a", "Editor", {plain}},
      {"org.a", "Editor", {plain}},  // listed twice: one label
  };
  Resource s = actions::personal_apps_section_for({nullptr, saved, {}}, apps);
  ASSERT_EQ(s.children.size(), 2U);
  EXPECT_EQ(s.children[0].id, "settings.default-app:mime:text/plain");
  EXPECT_EQ(s.children[1].id, "settings.default-app:scheme:https");
  const ActionSpec* set = s.children[0].find_action("set-handler");
  ASSERT_NE(set, nullptr);
  // A label joins the name and the id, and the list is expected in label order, so "Editor" moves
  // ahead of "Zed" and its repeated entry disappears.
  const std::vector<std::string> labels{"Editor \u2014 org.a", "Zed \u2014 org.b"};
  EXPECT_EQ(set->params.at(0).allowed_values, labels);
  // Without a stored choice the current value is the first label; the key has "." for ":".
  EXPECT_NE(payload(s.children[0], "set-handler").find(R"("key":"default_apps.mime.text/plain")"), std::string::npos);
  EXPECT_NE(payload(s.children[0], "set-handler").find("Editor \u2014 org.a"), std::string::npos);

  // One kind with 300 handlers tests the limit on choices: one child remains, and its list stops
  // at 128.
  std::vector<AppCandidate> many;
  for (int i = 0; i < 300; ++i) many.push_back({fmt::format("org.app{:03}", i), "App", {plain}});
  s = actions::personal_apps_section_for({nullptr, saved, {}}, many);
  ASSERT_EQ(s.children.size(), 1U);
  // The action is looked up again because s has just been replaced; a pointer obtained from the
  // earlier section must not be used past that assignment.
  const auto* capped = s.children[0].find_action("set-handler");
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(capped->params.at(0).allowed_values.size(), 128U);

  // The reverse shape, one application with 300 kinds, tests the limit on children: x000 to x255
  // stay and the rest are left out.
  AppCandidate wide{"org.wide", "Wide", {}};
  for (int i = 0; i < 300; ++i) wide.kinds.insert(*ResourceKind::extension(fmt::format("x{:03}", i)));
  s = actions::personal_apps_section_for({nullptr, saved, {}}, {wide});
  ASSERT_EQ(s.children.size(), 256U);
  EXPECT_EQ(s.children.back().id, "settings.default-app:extension:x255");
}

}  // namespace preference_sections_test
