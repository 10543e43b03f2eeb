// The Power pane's option tables and loading.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/power/power_pane.hpp"
#include "settings_store/paths.hpp"
#include "panes/power/tests/power_fakes.hpp"

namespace power_tables_test {

using namespace panes::power;
using power_test::World;

TEST(PowerTables, LabelsFallBackForMinutesInNoTable) {
  struct Case {
    std::string_view (*lookup)(std::uint32_t);
    std::uint32_t minutes;
    std::string_view label;
  };
  const Case cases[] = {
      {&blank_label, 1, "1 minute"},    {&blank_label, 0, "Never"},       {&blank_label, 7, "10 minutes"},
      {&lock_label, 30, "30 minutes"},  {&lock_label, 7, "5 minutes"},    {&lock_label, 60, "5 minutes"},
      {&suspend_label, 60, "1 hour"},   {&suspend_label, 0, "Never"},     {&suspend_label, 7, "15 minutes"},
      {&suspend_label, 1, "15 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lookup(c.minutes), c.label) << c.minutes;
}

TEST(PowerTables, ParsingTakesOnlyWholeExactLabels) {
  EXPECT_EQ(parse_blank_lock("Never"), 0U);
  EXPECT_EQ(parse_blank_lock("1 minute"), 1U);
  EXPECT_EQ(parse_blank_lock("never"), std::nullopt);
  EXPECT_EQ(parse_blank_lock("1 hour"), std::nullopt) << "the hour is a suspend delay only";
  EXPECT_EQ(parse_suspend("1 hour"), 60U);
  EXPECT_EQ(parse_suspend("1 minute"), std::nullopt);
  EXPECT_EQ(parse_suspend("15 minutes "), std::nullopt);
  EXPECT_EQ(parse_profile("Power Saver"), PowerProfile::power_saver);
  EXPECT_EQ(parse_profile("power saver"), std::nullopt);
  EXPECT_EQ(parse_action("Lock screen"), PowerAction::lock);
  EXPECT_EQ(parse_action("Do nothing"), PowerAction::ignore);
  EXPECT_EQ(parse_action("Hibernate"), std::nullopt);
}

TEST(PowerTables, ChargeTextNeedsDigitsAndATrailingPercent) {
  EXPECT_EQ(parse_charge_text("80%"), 80U);
  for (std::string_view bad : {"80", "80 %", " 80%", "+80%", "%", "80%%", "eighty%", "99999999999%", "-1%"}) {
    EXPECT_EQ(parse_charge_text(bad), std::nullopt) << bad;
  }
}

TEST(PowerLoading, ActiveProfileMissingFromTheListIsAppended) {
  auto world = std::make_shared<World>();
  world->active = PowerProfile::performance;
  world->available = std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced};
  auto pane = power_test::loaded(std::make_shared<power_test::RecordingDispatcher>(), power_test::sources_for(world));
  EXPECT_EQ(pane->available_profiles(),
            (std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced, PowerProfile::performance}));
  EXPECT_EQ(pane->active_profile(), PowerProfile::performance);
  EXPECT_FALSE(pane->profile_status().has_value());
}

// A service that does not answer leaves the profiles unread: no profile is claimed active, and
// the part's line names the first failure alone (the list is not asked of a service that did not
// answer the active profile).
TEST(PowerLoading, ProfileServiceErrorsLeaveTheProfilesUnreadNamingTheFirst) {
  struct Case {
    std::expected<PowerProfile, std::string> active;
    std::expected<std::vector<PowerProfile>, std::string> available;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {std::unexpected(std::string("no daemon")), std::vector<PowerProfile>{},
       "The power profiles could not be read: no daemon"},
      {std::unexpected(std::string("no daemon")), std::vector<PowerProfile>{PowerProfile::performance},
       "The power profiles could not be read: no daemon"},
      {std::unexpected(std::string("no daemon")), std::unexpected(std::string("bus closed")),
       "The power profiles could not be read: no daemon"},
      {PowerProfile::power_saver, std::unexpected(std::string("bus closed")),
       "The power profiles could not be read: capabilities: bus closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    auto world = std::make_shared<World>();
    world->active = c.active;
    world->available = c.available;
    auto pane = power_test::loaded(nullptr, power_test::sources_for(world));
    EXPECT_FALSE(pane->profiles_read());
    EXPECT_TRUE(pane->available_profiles().empty());
    EXPECT_EQ(pane->part(kProfilesPart).failure, c.failure);
    EXPECT_FALSE(pane->profile_status().has_value()) << "the part's line, not a change's";
  }
}

// The preference record is a part of the pane: nothing of it is known until its reading is taken,
// and then what is in effect is what the document holds.
TEST(PowerLoading, PreferencesComeFromTheDocumentOnceTheirPartIsRead) {
  auto world = std::make_shared<World>();
  world->stored.power.blank_minutes = 30;
  const settings_app::WorkPlace::Building building(power_test::place_on_the_spot());
  auto pane = PowerPane::load(nullptr, power_test::sources_for(world));
  EXPECT_FALSE(pane->prefs_read());
  collab_doc::Document outside = control_doc::new_document();
  zorv_ui::widget::SyncContext ctx{&outside, {}};
  pane->sync(ctx);
  ASSERT_TRUE(pane->prefs_read());
  EXPECT_EQ(pane->prefs().blank_minutes, 30U);
  EXPECT_EQ(pane->applied(), pane->prefs());
  EXPECT_FALSE(pane->intent_attached());
  EXPECT_FALSE(pane->status_attached());
}

// A settings document that does not parse, or cannot be read, is no record of defaults: the part
// fails naming why, and no preference is drawn as in effect.
TEST(PowerLoading, ADocumentThatCannotBeReadLeavesThePreferencesUnread) {
  struct Case {
    std::string_view what;
    std::function<void(settings_app::LocalSettings&)> spoil;
    std::string_view why;
  };
  const Case cases[] = {
      {"does not parse", [](settings_app::LocalSettings& s) { s.unreadable = true; }, "does not parse"},
      {"cannot be read",
       [](settings_app::LocalSettings& s) {
         s.load_failure = settings_store::IoError{.message = "permission denied"};
       },
       "permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto world = std::make_shared<World>();
    c.spoil(world->stored);
    auto pane = power_test::loaded(nullptr, power_test::sources_for(world));
    EXPECT_FALSE(pane->prefs_read());
    const auto& failure = pane->part(kPrefsPart).failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("The power preferences could not be read"), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.why), std::string::npos) << *failure;
  }
}

TEST(PowerSaving, FailedSaveIsLoggedAndNamed) {
  base::log::TestSink sink;
  auto world = std::make_shared<World>();
  world->save_error = "disk full";
  auto pane = PowerPane::load(nullptr, power_test::sources_for(world));
  auto saved = save_power_prefs(*pane, [](PowerPrefs& p) { p.lock_minutes = 30; });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Power preference was not saved: disk full");
  ASSERT_FALSE(sink.events().empty());
  EXPECT_EQ(sink.events().back().message, "failed to persist power prefs");
  EXPECT_EQ(sink.events().back().op, "power_prefs_save");
  EXPECT_EQ(sink.events().back().error, "disk full");
}

class PowerSavingOnDisk : public power_test::TempHome {
 protected:
  static nlohmann::json read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
  }
  static void write(const std::filesystem::path& path, const nlohmann::json& doc) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << doc.dump();
  }
};

// A change is saved into the document as it stands at that moment: other sections, members this
// program does not know, and a power setting another program changed after the pane was loaded
// all stay.
TEST_F(PowerSavingOnDisk, OneChangeIsMergedIntoTheStoredDocument) {
  const auto path = settings_store::settings_path();
  ASSERT_TRUE(path.has_value());
  settings_app::LocalSettings stored;
  stored.audio.mono_output = true;
  stored.power.blank_minutes = 30;
  auto doc = nlohmann::json::parse(settings_app::LocalSettings::to_json("", stored));
  doc["zorv-dock"] = {{"pinned", {"files"}}};  // another program's section
  write(*path, doc);

  auto sources = PowerSources::system();
  auto world = std::make_shared<World>();
  const auto fakes = power_test::sources_for(world);
  sources.active_profile = fakes.active_profile;
  sources.available_profiles = fakes.available_profiles;
  std::unique_ptr<PowerPane> pane;
  {
    const settings_app::WorkPlace::Building building(power_test::place_on_the_spot());
    pane = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), std::move(sources));
  }
  collab_doc::Document outside = control_doc::new_document();
  zorv_ui::widget::SyncContext ctx{&outside, {}};
  pane->sync(ctx);
  ASSERT_TRUE(pane->prefs_read());
  ASSERT_EQ(pane->prefs().blank_minutes, 30U);

  doc = read(*path);
  doc["power"]["blank_minutes"] = 1;  // another program, after the pane read the document
  write(*path, doc);

  pane->sync(ctx);
  ASSERT_TRUE(outside.put(control_doc::ROOT, std::string(control::kLock), collab_doc::ScalarValue(std::string("Never"))));
  pane->sync(ctx);

  // The save runs on a worker: the file is read once it has been replaced.
  nlohmann::json saved = read(*path);
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       saved["power"]["lock_minutes"] != 0 && std::chrono::steady_clock::now() < end;
       saved = read(*path)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pane->sync(ctx);
  }
  EXPECT_EQ(saved["power"]["lock_minutes"], 0);
  EXPECT_EQ(saved["power"]["blank_minutes"], 1) << "another program's change was overwritten";
  EXPECT_EQ(saved["audio"]["mono_output"], true);
  EXPECT_EQ(saved["zorv-dock"]["pinned"], nlohmann::json({"files"}));
}

// A document that exists but cannot be read is never replaced by one built from the defaults.
TEST_F(PowerSavingOnDisk, UnreadableDocumentIsNotOverwritten) {
  const auto path = settings_store::settings_path();
  ASSERT_TRUE(path.has_value());
  std::filesystem::create_directories(*path);  // a folder where the file should be: reading fails
  auto sources = PowerSources::system();
  sources.active_profile = nullptr;
  sources.available_profiles = nullptr;
  auto pane = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), std::move(sources));
  base::log::TestSink sink;
  auto saved = save_power_prefs(*pane, [](PowerPrefs& p) { p.lock_minutes = 30; });
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().rfind("Power preference was not saved: ", 0), 0U) << saved.error();
  EXPECT_TRUE(std::filesystem::is_directory(*path));
}

}  // namespace power_tables_test
