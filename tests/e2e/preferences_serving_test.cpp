// The Appearance, Accessibility and Region & Formats sections served by the built Settings program
// to the built zorv-action client, as another program uses them: a choice made while another pane
// is shown is taken up when its pane opens, and one made while the pane is shown is saved at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "serving.hpp"

namespace e2e {
namespace preferences_serving_test {

constexpr std::string_view kAppearance = "settings.section:appearance";
constexpr std::string_view kAccessibility = "settings.section:accessibility";
constexpr std::string_view kRegion = "settings.section:region_formats";
constexpr std::string_view kSound = "settings.section:sound";

class ServingPreferences : public ServingTest {
 protected:
  [[nodiscard]] nlohmann::json saved(std::string_view section) const { return saved_settings(section); }
};

TEST_F(ServingPreferences, ThemeChosenWhileSoundIsShownIsTakenUpWhenAppearanceOpens) {
  auto run = invoke(kSound, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kAppearance, {"theme", "choice=Light"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Theme saved as \"Light\"."), std::string::npos) << run.out;

  run = invoke(kAppearance, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(eventually([&] { return saved("appearance").value("theme", std::string()) == "Light"; }))
      << saved("appearance").dump();
}

TEST_F(ServingPreferences, HighContrastFromTheAccessibilitySectionSavesBothSections) {
  auto run = invoke(kAccessibility, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kAccessibility, {"high-contrast", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(eventually([&] { return saved("appearance").value("high_contrast", false); }))
      << saved("appearance").dump();
  EXPECT_TRUE(saved("accessibility").is_object()) << "both sections are written in the one save";

  // The Appearance pane built next shows the high contrast the Accessibility pane saved.
  run = invoke(kAppearance, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(saved("appearance").value("high_contrast", false)) << "opening Appearance keeps it on";
}

TEST_F(ServingPreferences, CurrencyChosenWhileRegionIsShownSavesTheLocale) {
  auto run = invoke(kRegion, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kRegion, {"currency", "choice=EUR"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Currency saved as \"EUR\"."), std::string::npos) << run.out;
  EXPECT_TRUE(eventually([&] { return saved("locale").value("currency", std::string()) == "EUR"; }))
      << saved("locale").dump();

  // A label the pane cannot map is refused by the section, and nothing stored changes.
  run = invoke(kRegion, {"currency", "choice=Euro"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(saved("locale").value("currency", std::string()), "EUR");
}

}  // namespace preferences_serving_test
}  // namespace e2e
