// The Power pane's option tables and loading.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/power/tests/power_fakes.hpp"

namespace {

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
  auto pane = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), power_test::sources_for(world));
  EXPECT_EQ(pane->available_profiles(),
            (std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced, PowerProfile::performance}));
  EXPECT_EQ(pane->active_profile(), PowerProfile::performance);
  EXPECT_FALSE(pane->profile_status().has_value());
}

TEST(PowerLoading, ProfileServiceErrorsBecomeTheStatusLine) {
  struct Case {
    std::expected<PowerProfile, std::string> active;
    std::expected<std::vector<PowerProfile>, std::string> available;
    PowerProfile expected_active;
    std::string status;
  };
  const std::vector<Case> cases = {
      {std::unexpected(std::string("no daemon")), std::vector<PowerProfile>{}, PowerProfile::balanced,
       "Power-profile service is unavailable: no daemon."},
      {std::unexpected(std::string("no daemon")), std::vector<PowerProfile>{PowerProfile::performance},
       PowerProfile::performance, "Power-profile service is unavailable: no daemon."},
      {std::unexpected(std::string("no daemon")), std::unexpected(std::string("bus closed")), PowerProfile::balanced,
       "Power-profile service is unavailable: no daemon; capabilities: bus closed."},
      {PowerProfile::power_saver, std::unexpected(std::string("bus closed")), PowerProfile::power_saver,
       "Power-profile service is unavailable: capabilities: bus closed."},
  };
  for (const auto& c : cases) {
    auto world = std::make_shared<World>();
    world->active = c.active;
    world->available = c.available;
    auto pane = PowerPane::load(nullptr, power_test::sources_for(world));
    EXPECT_EQ(pane->active_profile(), c.expected_active) << c.status;
    EXPECT_EQ(pane->profile_status(), c.status);
  }
}

TEST(PowerLoading, PreferencesComeFromTheDocumentAndAppliedStartAtDefaults) {
  auto world = std::make_shared<World>();
  world->stored.power.blank_minutes = 30;
  auto pane = PowerPane::load(nullptr, power_test::sources_for(world));
  EXPECT_EQ(pane->prefs().blank_minutes, 30U);
  EXPECT_EQ(pane->applied(), PowerPrefs{});
  EXPECT_FALSE(pane->intent_attached());
  EXPECT_FALSE(pane->status_attached());
}

TEST(PowerSaving, FailedSaveIsLoggedAndNamed) {
  base::log::TestSink sink;
  auto world = std::make_shared<World>();
  world->save_error = "disk full";
  auto pane = PowerPane::load(nullptr, power_test::sources_for(world));
  auto saved = save_power_prefs(*pane);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Power preference was not saved: disk full");
  ASSERT_FALSE(sink.events().empty());
  EXPECT_EQ(sink.events().back().message, "failed to persist power prefs");
  EXPECT_EQ(sink.events().back().op, "power_prefs_save");
  EXPECT_EQ(sink.events().back().error, "disk full");
}

}  // namespace
