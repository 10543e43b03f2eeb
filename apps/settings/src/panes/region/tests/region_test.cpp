// The Region & Formats pane: seeding, picks, labels set from outside, saving, the preview and the
// two row forms.
#include <gtest/gtest.h>

#include <filesystem>

#include "panes/region/region_section.hpp"
#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/region/region_pane.hpp"
#include "settings_store/paths.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"

namespace region_test {

namespace w = zorv_ui::widget;
using control_doc::ROOT;
using panes::region::RegionPane;
using settings_app::Locale;

// A pane over the locale in the test's own configuration folder, synced over a document of the
// test's; dispatches are recorded and then handled as the application's "settings.action"
// handling would: the locale member is saved, then the key written from the file.
class RegionController : public ::testing::Test {
 protected:
  // Each test starts with nothing at the settings path, so a locale saved by an earlier test
  // cannot leak in. `remove_all` handles a file as well as a directory, and the error code
  // overload keeps a failed removal from throwing.
  void SetUp() override {
    if (auto path = settings_store::settings_path()) {
      std::error_code ec;
      std::filesystem::remove_all(*path, ec);
    }
  }
  // Saves `m_stored` before the pane is built, so a test has to set its members first; changing
  // them afterwards has no effect on the file. The callback captures the fixture, so the pane must
  // not outlive the test. A missing width is passed on as it is, which is a case of its own for
  // the row form.
  std::unique_ptr<RegionPane> make_pane(std::optional<float> width = std::nullopt) {
    EXPECT_TRUE(settings_app::save_locale(m_stored).has_value());
    return std::make_unique<RegionPane>(width, panes::region::LocaleStore{},
                                        [this](collab_doc::Document& doc, const records::SettingsAction& action) {
                                          // Recorded before the action is resolved, so a pick that
                                          // is then refused still counts in `m_dispatched`.
                                          // `std::get<0>` throws if the pane ever sends another
                                          // kind of settings action, which fails the test.
                                          m_dispatched.push_back(std::get<0>(action.value));
                                          (void)actions::SetSetting(m_dispatched.back()).resolve_target(doc);
                                        });
  }
  // Runs one pass over the same `m_doc` each time, so what `put` or an action wrote between two
  // calls is what the next pass meets.
  void sync(RegionPane& pane) {
    w::SyncContext ctx;
    ctx.document = &m_doc;
    pane.sync(ctx);
  }
  // Writing to a key ending in `.edit` plays the part of a pick in the dropdown; writing to the
  // bare key sets the label the document holds for the setting.
  void put(std::string_view key, std::string text) { (void)m_doc.put(ROOT, key, collab_doc::ScalarValue(std::move(text))); }
  std::optional<std::string> text(std::string_view key) const { return control_doc::get_text(m_doc, ROOT, key); }
  // Loads the locale afresh instead of asking the pane, so a test can tell a value that was really
  // saved from one the pane merely holds.
  static Locale stored() { return settings_app::load_locale(); }

  collab_doc::Document m_doc = control_doc::new_document();
  // What `make_pane` writes to the file: the default locale unless the test changes it first.
  Locale m_stored;
  std::vector<records::SettingsAction::SetSetting> m_dispatched;
};

TEST_F(RegionController, FirstPassWritesTheSixLabelsFromTheLocaleAndDispatchesNothing) {
  // CHF and Sunday differ from the defaults, USD and Monday, so these two labels can only come
  // from the saved locale.
  m_stored.currency = settings_app::Currency::CHF;
  m_stored.first_day_of_week = settings_app::FirstDayOfWeek::Sunday;
  auto pane = make_pane();
  sync(*pane);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"region.currency", "CHF"},
      {"region.date_format", "ISO (2023-03-15)"},
      {"region.time_format", "24-hour (14:05)"},
      {"region.measurement", "Metric (°C, km, kg)"},
      {"region.number_style", "1,234,567.89"},
      {"region.first_day", "Sunday"},
  };
  // The bare key and its `.edit` twin must agree after the first pass: a differing `.edit` text is
  // how a pick shows itself.
  for (const auto& [key, label] : expected) {
    EXPECT_EQ(text(key), label) << key;
    EXPECT_EQ(text(key + ".edit"), label) << key;
  }
  // The second pass meets the `.edit` texts the first one wrote and must not take its own seeds
  // for picks.
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
}

TEST_F(RegionController, APickIsDispatchedOnceAndTheLocaleHoldsIt) {
  auto pane = make_pane();
  sync(*pane);
  // Only the `.edit` key changes; the bare key still says "ISO (2023-03-15)", and that difference
  // is the pick.
  put("region.date_format.edit", "European (15/03/2023)");
  sync(*pane);
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(m_dispatched[0].key, "region.date_format");
  EXPECT_EQ(m_dispatched[0].value, records::SettingValue{std::string("European (15/03/2023)")});
  EXPECT_EQ(pane->locale().date_format, settings_app::DateFormat::EU);
  EXPECT_EQ(stored().date_format, settings_app::DateFormat::EU);
  // Further passes over the handled pick must stay quiet, so the count remains at the one dispatch
  // made above.
  sync(*pane);
  sync(*pane);
  EXPECT_EQ(m_dispatched.size(), 1U);
}

TEST_F(RegionController, ALabelSavedForAnotherProgramIsShownWithoutADispatch) {
  auto pane = make_pane();
  sync(*pane);
  // Resolved directly on the document, past the pane's callback, so `m_dispatched` stays empty
  // unless the pane mistakes the new label for a pick of its own.
  ASSERT_TRUE(actions::SetSetting({"region.measurement", {std::string("Imperial (°F, mi, lb)")}}).resolve_target(m_doc));
  EXPECT_EQ(stored().measurement, settings_app::MeasurementSystem::Imperial);
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(text("region.measurement.edit"), "Imperial (°F, mi, lb)");
  EXPECT_EQ(pane->locale().measurement, settings_app::MeasurementSystem::Imperial);
}

// A text in no table is refused: nothing is stored and the dropdown goes back.
TEST_F(RegionController, ALabelInNoTableIsRefusedAndNeverSaved) {
  auto pane = make_pane();
  sync(*pane);
  // The trailing space is the whole point: "USD " is one character away from a valid label, and
  // labels are matched exactly, without trimming.
  put("region.currency.edit", "USD ");
  // One pass would show the refusal; the others show that the refused text is not sent again. The
  // single entry counted below is the refused attempt itself.
  for (int pass = 0; pass < 3; ++pass) sync(*pane);
  EXPECT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(text("region.currency.edit"), "USD");
  EXPECT_EQ(pane->locale().currency, settings_app::Currency::USD);
  // The action refuses the text even when the pane is not involved, so the rule does not rest on
  // the pane alone.
  EXPECT_FALSE(actions::SetSetting({"region.currency", {std::string("USD ")}}).resolve_target(m_doc).has_value());
}

// Whatever the document held when the pane opened may be an earlier pane's seed: the labels are
// written from the locale, and nothing is saved.
TEST_F(RegionController, ALabelHeldBeforeThePaneOpenedIsReplacedByTheStoredOne) {
  // One text is a valid label and the other is not, and both have to give way to the stored USD
  // and Monday.
  put("region.currency", "EUR");
  put("region.first_day", "no such day");
  auto pane = make_pane();
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(text("region.currency"), "USD");
  EXPECT_EQ(text("region.first_day"), "Monday");
  EXPECT_EQ(pane->locale().currency, settings_app::Currency::USD);
  EXPECT_EQ(stored().currency, settings_app::Currency::USD);
}

// A pick writes its member into the locale as stored now.
TEST_F(RegionController, SavingKeepsWhatAnotherHolderChanged) {
  auto pane = make_pane();
  sync(*pane);
  // Changed after the pane's first pass, so the pane may still hold the old time format. Writing
  // that whole locale back with the new currency would undo H12.
  ASSERT_TRUE(settings_app::update_locale([](Locale& l) { l.time_format = settings_app::TimeFormat::H12; }));
  put("region.currency.edit", "GBP");
  sync(*pane);
  EXPECT_EQ(stored().currency, settings_app::Currency::GBP);
  EXPECT_EQ(stored().time_format, settings_app::TimeFormat::H12);
}

TEST_F(RegionController, AFailedSaveLeavesTheStoredValueShown) {
  auto pane = make_pane();
  sync(*pane);
  const auto path = *settings_store::settings_path();
  // A directory takes the file's place so that the save fails. The file has to go first, since a
  // directory cannot be created where a regular file stands.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  put("region.number_style.edit", "1.234.567,89");
  sync(*pane);
  EXPECT_EQ(pane->locale().number_style, settings_app::NumberStyle::DecimalPoint);
  EXPECT_EQ(text("region.number_style.edit"), "1,234,567.89");
  // The section test at the end saves a locale without this fixture's `SetUp`, so the directory
  // must not be left behind. The checks above are EXPECTs, so a failing one still reaches this
  // line.
  std::filesystem::remove_all(path);
}

TEST(RegionPreview, AmountIsThePrefixRightBeforeTheNumber) {
  struct Case {
    settings_app::Currency currency;
    settings_app::NumberStyle style;
    const char* amount;
  };
  // The currency gives only the prefix and the number style only the separators: INR with
  // DecimalComma reads "₹1.234.567,89", with no space after the sign.
  const Case cases[] = {
      {settings_app::Currency::CHF, settings_app::NumberStyle::DecimalPoint, "CHF1,234,567.89"},
      {settings_app::Currency::INR, settings_app::NumberStyle::DecimalComma, "₹1.234.567,89"},
      {settings_app::Currency::EUR, settings_app::NumberStyle::DecimalComma, "€1.234.567,89"},
      {settings_app::Currency::USD, settings_app::NumberStyle::DecimalPoint, "$1,234,567.89"},
  };
  for (const auto& c : cases) {
    Locale l;
    l.currency = c.currency;
    l.number_style = c.style;
    EXPECT_EQ(panes::region::preview(l).amount, c.amount);
  }
  // The remaining members are checked on a fixed sample moment: 14:05 on 15 March 2023 reads "2:05
  // PM" under H12. `preview` takes the locale as an argument, so nothing has to be saved first.
  Locale l;
  l.date_format = settings_app::DateFormat::Long;
  l.time_format = settings_app::TimeFormat::H12;
  l.measurement = settings_app::MeasurementSystem::Imperial;
  l.first_day_of_week = settings_app::FirstDayOfWeek::Saturday;
  const auto p = panes::region::preview(l);
  EXPECT_EQ(p.date, "15 Mar 2023");
  EXPECT_EQ(p.time, "2:05 PM");
  EXPECT_EQ(p.temperature, "70 °F");
  EXPECT_EQ(p.week_starts, "Saturday");
}

// Returns the first text widget in walking order whose whole text equals `wanted`, or null when
// there is none. The tree keeps ownership, so the pointer is good only while that widget exists.
w::Widget* text_widget(w::Widget& root, std::string_view wanted) {
  w::Widget* found = nullptr;
  zorv_ui::testing::walk(root, [&](w::Widget& wd) {
    // The walk goes on after a match, so the `found == nullptr` test is what keeps a later widget
    // with the same text from replacing the first.
    if (auto* t = dynamic_cast<w::Text*>(&wd); t != nullptr && t->text() == wanted && found == nullptr) found = t;
  });
  return found;
}

// The label sits above its dropdown in the narrow form and beside it otherwise.
TEST_F(RegionController, NarrowContentPutsLabelsAboveTheDropdowns) {
  struct Case {
    std::optional<float> width;
    bool label_above;
  };
  // The limit lies at 356: 355.9 is narrow, 356.0 is already wide, and no width at all counts as
  // wide.
  const Case cases[] = {{355.9F, true}, {356.0F, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    zorv_ui::testing::Harness harness(make_pane(c.width));
    harness.sync();
    harness.layout();
    // The cast is unchecked and holds because the harness was given the pane itself as its root.
    auto& pane = static_cast<RegionPane&>(harness.root());
    EXPECT_EQ(pane.narrow(), c.label_above);
    auto* label = text_widget(pane, "Currency");
    auto* dropdown = zorv_ui::testing::find_by_control_id(pane, "region.currency");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(dropdown, nullptr);
    // Above means the label's bottom edge is no lower than the dropdown's top edge, touching
    // included. Side by side, the two overlap in height and this is false.
    const bool above = label->get_rect().y1 <= dropdown->get_rect().y0;
    EXPECT_EQ(above, c.label_above) << (c.width ? *c.width : -1.0F);
  }
  // A zero rectangle would be below the limit if it were taken for a width, so a pane not yet laid
  // out must not be judged by it.
  EXPECT_FALSE(RegionPane(std::nullopt, {}, {}).narrow()) << "no width and a zero rectangle";
}

TEST_F(RegionController, PreviewFollowsAPickInTheDropdown) {
  zorv_ui::testing::Harness harness(make_pane());
  harness.use_action_document();
  auto& pane = static_cast<RegionPane&>(harness.root());
  harness.sync();
  harness.layout();
  auto* currency = zorv_ui::testing::find_by_control_id(pane, "region.currency");
  ASSERT_NE(currency, nullptr);
  ASSERT_TRUE(currency->perform_action(w::Action::set_value, {.text = "EUR", .number = {}}, w::ActionOrigin::test));
  EXPECT_FALSE(pane.take_control_invocation().has_value()) << "the pane keeps its dropdowns' picks";
  // Two rounds, so that a pick taken up in the first can still change the view in the second
  // before the preview's text is looked for.
  harness.sync();
  harness.layout();
  harness.sync();
  harness.layout();
  EXPECT_EQ(pane.locale().currency, settings_app::Currency::EUR);
  EXPECT_EQ(stored().currency, settings_app::Currency::EUR);
  EXPECT_TRUE(zorv_ui::testing::contains_text(pane, "€1,234,567.89"));
}

// Each choice left out writes the stored label back, which changes nothing; the document's text
// plays no part.
TEST(RegionSection, ChoicesWithoutAChoiceWriteTheStoredLabel) {
  const settings_app::LocalSettings saved;
  Locale locale;
  // Neither value is the default, so "EUR" and "Sunday" below prove that the saved locale is read;
  // the other four labels are the defaults.
  locale.currency = settings_app::Currency::EUR;
  locale.first_day_of_week = settings_app::FirstDayOfWeek::Sunday;
  ASSERT_TRUE(settings_app::save_locale(locale).has_value());
  auto doc = control_doc::new_document();
  (void)doc.put(ROOT, "region.currency", collab_doc::ScalarValue(std::string("JPY")));
  // Built after the locale is saved and "JPY" is in the document, so both sources are there to
  // choose from and the saved one has to win.
  const auto section = actions::region_section({.document = &doc, .settings = saved, .accounts = {}});
  struct Case {
    const char* action;
    const char* key;
    const char* written;
  };
  const Case cases[] = {
      {"currency", "region.currency", "EUR"},
      {"date", "region.date_format", "ISO (2023-03-15)"},
      {"time", "region.time_format", "24-hour (14:05)"},
      {"measurement", "region.measurement", "Metric (°C, km, kg)"},
      {"number", "region.number_style", "1,234,567.89"},
      {"first-day", "region.first_day", "Sunday"},
  };
  for (const auto& c : cases) {
    const auto* spec = section.find_action(c.action);
    ASSERT_NE(spec, nullptr) << c.action;
    // An empty object stands for a call that names no choice.
    const auto encoded = spec->encode(zorv_actions::ActionArgs(nlohmann::json::object()));
    const auto payload = nlohmann::json::parse(encoded.payload, nullptr, false);
    EXPECT_EQ(payload["SetSetting"]["key"], c.key);
    EXPECT_EQ(payload["SetSetting"]["value"]["Text"], c.written) << c.action;
    // The choices sit on the action's first parameter, so each action needs at least one. A choice
    // passes when one of the six tables knows its text.
    for (const auto& allowed : spec->params.front().allowed_values) {
      EXPECT_TRUE(panes::region::value_of(panes::region::kDateFormats, allowed) ||
                  panes::region::value_of(panes::region::kCurrencies, allowed) ||
                  panes::region::value_of(panes::region::kTimeFormats, allowed) ||
                  panes::region::value_of(panes::region::kMeasurements, allowed) ||
                  panes::region::value_of(panes::region::kNumberStyles, allowed) ||
                  panes::region::value_of(panes::region::kFirstDays, allowed))
          << c.action << ": " << allowed;
    }
  }
}

}  // namespace region_test
