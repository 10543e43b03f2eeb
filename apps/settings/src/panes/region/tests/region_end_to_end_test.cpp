// The Region & Formats pane inside the real root widget: another program picks a currency
// through the catalogue; the pane shows it in the preview and the locale is saved.
#include <chrono>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/control_doc.hpp"
#include "panes/region/region_pane.hpp"
#include "records/locale.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "pane_support/workers.hpp"

namespace region_end_to_end_test {

namespace fs = std::filesystem;
using settings_app::Pane;

// The window with the application's action document, as the preference panes are served.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{}) {}
};

class RegionEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"region-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(RegionEndToEnd, CurrencyFromAnotherProgramIsSavedAndPreviewed) {
  Window window;
  window.app().select_pane(Pane::RegionFormats);
  window.pass();
  ASSERT_FALSE(zorv_ui::testing::find_by_type(window.root(), "RegionPane").empty());
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "$1,234,567.89"));

  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto invoked = window.execute(outside, "settings.section:region_formats", "currency", {{"choice", "EUR"}});
  ASSERT_TRUE(invoked.has_value()) << invoked.error().to_string();
  // Saved on the file's writer, and taken in by the window.
  ASSERT_TRUE(window.until_written());
  window.pass();
  window.pass();
  EXPECT_EQ(settings_app::load_locale().currency, settings_app::Currency::EUR);
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "€1,234,567.89"));

  // A label outside the table is refused before it reaches the pane.
  EXPECT_FALSE(window.execute(outside, "settings.section:region_formats", "currency", {{"choice", "Euro"}}));
}

// Every list of the pane, as a person uses it in the window: what the saved locale holds, read
// fresh, and what the next frame draws, in the list and in the preview.
TEST_F(RegionEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  const auto locale = [] { return settings_app::load_locale(); };
  const ControlRow rows[] = {
      {"region.currency", Input::list_by_click, "CHF", {}, [&] { return locale().currency == settings_app::Currency::CHF; },
       "CHF"},
      {"region.date", Input::list_by_keys, "European (15/03/2023)", {},
       [&] { return locale().date_format == settings_app::DateFormat::EU; }, "European (15/03/2023)"},
      {"region.time", Input::list_by_click, "12-hour (2:05 PM)", {},
       [&] { return locale().time_format == settings_app::TimeFormat::H12; }, "12-hour (2:05 PM)"},
      {"region.measurement", Input::list_by_keys, "Imperial (\u00b0F, mi, lb)", {},
       [&] { return locale().measurement == settings_app::MeasurementSystem::Imperial; }, "Imperial (\u00b0F, mi, lb)"},
      {"region.number_style", Input::list_by_click, "1.234.567,89", {},
       [&] { return locale().number_style == settings_app::NumberStyle::DecimalComma; }, "1.234.567,89"},
      {"region.first_day", Input::list_by_keys, "Sunday", {},
       [&] { return locale().first_day_of_week == settings_app::FirstDayOfWeek::Sunday; }, "Sunday"},
  };
  Window window;
  window.app().select_pane(Pane::RegionFormats);
  window.pass();
  for (const auto& row : rows) settings_app::testing::drive(window, row);
  // The preview shows every value saved.
  for (const std::string_view sample : {"CHF1.234.567,89", "15/03/2023", "2:05 PM", "70 \u00b0F", "Sunday"}) {
    EXPECT_TRUE(window.shows(sample)) << sample;
  }
}

}  // namespace region_end_to_end_test
