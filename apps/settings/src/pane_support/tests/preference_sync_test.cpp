// The two-key sync a preference pane runs for each published setting: what it takes over from
// outside, what it publishes, and what it leaves alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/settings_action.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/preference_sync.hpp"

namespace preference_sync_test {

using control_doc::ROOT;

constexpr std::string_view kKey = "region.currency";

// Records each dispatch and applies it as the application's "settings.action" handling would.
struct Recorder {
  // Kept in dispatch order, so its size tells how many times a sync published and an empty list
  // tells that it published nothing.
  std::vector<records::SettingsAction::SetSetting> sent;
  // The returned callable holds a pointer to this Recorder, so the Recorder must not move and must
  // outlive the sync call it is passed to.
  panes::SettingDispatch dispatch() {
    return [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      // std::get throws if the action holds another kind, which fails the test. The setting is
      // then written into the document being synced, and a second pass relies on finding it there.
      sent.push_back(std::get<records::SettingsAction::SetSetting>(action.value));
      (void)actions::SetSetting(sent.back()).resolve_target(doc);
    };
  }
};

// The rows fix an order of precedence. An accepted applied text that differs from the current
// label wins and overwrites the edit key; failing that, an edit that differs is dispatched;
// otherwise nothing happens. With the label at "USD", applied "JPY" and edited "EUR" give "JPY"
// with no dispatch, and the pick is lost.
TEST(TwoKeySync, TextSettingTakesOverPublishesOrLeavesAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> applied;
    std::optional<std::string> edited;
    // True passes no check at all; false passes one that takes only texts of three bytes.
    bool accept_all;
    std::string result;
    bool changed;
    // Empty means that nothing may be dispatched, as when the value came from outside and is
    // already stored.
    std::optional<std::string> dispatched;
    std::optional<std::string> edit_after;
  };
  const Case cases[] = {
      {"nothing under either key", std::nullopt, std::nullopt, true, "USD", false, std::nullopt, std::nullopt},
      {"both hold the current label", "USD", "USD", true, "USD", false, std::nullopt, "USD"},
      {"a pick in the control", "USD", "EUR", true, "EUR", true, "EUR", "EUR"},
      {"a pick before anything was applied", std::nullopt, "GBP", true, "GBP", true, "GBP", "GBP"},
      {"a value from outside", "JPY", "USD", true, "JPY", true, std::nullopt, "JPY"},
      {"a value from outside wins over a pick", "JPY", "EUR", true, "JPY", true, std::nullopt, "JPY"},
      {"a refused text from outside stands for the current label", "USD ", "USD", false, "USD", false, std::nullopt,
       "USD"},
      {"a refused text does not block a pick", "USD ", "EUR", false, "EUR", true, "EUR", "EUR"},
      {"without a check any text is taken over", "USD ", "USD", true, "USD ", true, std::nullopt, "USD "},
  };
  for (const auto& c : cases) {
    auto doc = control_doc::new_document();
    // An empty optional leaves the key unwritten, which is a different state from an empty text.
    if (c.applied) (void)doc.put(ROOT, kKey, collab_doc::ScalarValue(*c.applied));
    if (c.edited) (void)doc.put(ROOT, panes::edit_key(kKey), collab_doc::ScalarValue(*c.edited));
    Recorder recorder;
    // The check sees "USD " as four bytes and refuses it, while "EUR" passes.
    const panes::TextAccepts accepts =
        c.accept_all ? panes::TextAccepts{} : [](std::string_view t) { return t.size() == 3; };
    // The current label is "USD" in each row, so a row's `changed` is measured against that.
    const auto step = panes::sync_text_setting(doc, kKey, "USD", recorder.dispatch(), accepts);
    EXPECT_EQ(step.result, c.result) << c.name;
    EXPECT_EQ(step.changed, c.changed) << c.name;
    if (c.dispatched) {
      // Asserted, not expected, because the next lines read sent[0]; a failure here also ends the
      // test before the remaining rows.
      ASSERT_EQ(recorder.sent.size(), 1U) << c.name;
      EXPECT_EQ(recorder.sent[0].key, kKey) << c.name;
      EXPECT_EQ(recorder.sent[0].value, records::SettingValue{*c.dispatched}) << c.name;
      EXPECT_EQ(control_doc::get_text(doc, ROOT, kKey), *c.dispatched) << c.name << ": the effect stores it";
    } else {
      EXPECT_TRUE(recorder.sent.empty()) << c.name;
    }
    // Compared as optionals, so the first row also proves that the sync does not create an edit
    // key where there was none.
    EXPECT_EQ(control_doc::get_text(doc, ROOT, panes::edit_key(kKey)), c.edit_after) << c.name;
  }
}

// Both passes share one recorder and one document. The first dispatches "CHF", whose effect stores
// it under the plain key, so the second finds both keys equal to its label.
TEST(TwoKeySync, APublishedPickIsSettledOnTheNextPass) {
  auto doc = control_doc::new_document();
  Recorder recorder;
  (void)doc.put(ROOT, kKey, collab_doc::ScalarValue(std::string("USD")));
  (void)doc.put(ROOT, panes::edit_key(kKey), collab_doc::ScalarValue(std::string("CHF")));
  const auto pick = panes::sync_text_setting(doc, kKey, "USD", recorder.dispatch());
  ASSERT_EQ(pick.result, "CHF");
  // The label handed in must be the first pass's result. With "USD" again, the stored "CHF" would
  // look like a value from outside and be reported as a change.
  const auto next = panes::sync_text_setting(doc, kKey, pick.result, recorder.dispatch());
  EXPECT_FALSE(next.changed);
  EXPECT_EQ(next.result, "CHF");
  EXPECT_EQ(recorder.sent.size(), 1U);
}

TEST(TwoKeySync, BooleanSettingTakesOverPublishesOrLeavesAlone) {
  struct Case {
    const char* name;
    // A raw scalar, unlike the text test's string, so that a row can store a value of the wrong
    // kind under the key.
    std::optional<collab_doc::ScalarValue> applied;
    std::optional<bool> edited;
    bool result;
    bool changed;
    std::optional<bool> dispatched;
  };
  const Case cases[] = {
      {"nothing under either key", std::nullopt, std::nullopt, false, false, std::nullopt},
      {"a flip of the toggle", collab_doc::ScalarValue(false), true, true, true, true},
      {"a value from outside", collab_doc::ScalarValue(true), false, true, true, std::nullopt},
      {"a value of another kind counts as absent", collab_doc::ScalarValue(std::string("true")), std::nullopt,
       false, false, std::nullopt},
  };
  constexpr std::string_view key = "appearance.high_contrast";
  for (const auto& c : cases) {
    auto doc = control_doc::new_document();
    if (c.applied) (void)doc.put(ROOT, key, *c.applied);
    if (c.edited) (void)doc.put(ROOT, panes::edit_key(key), collab_doc::ScalarValue(*c.edited));
    Recorder recorder;
    // The current value is false in each row, so an applied true counts as coming from outside and
    // an edited true as a flip.
    const auto step = panes::sync_bool_setting(doc, key, false, recorder.dispatch());
    EXPECT_EQ(step.result, c.result) << c.name;
    EXPECT_EQ(step.changed, c.changed) << c.name;
    if (c.dispatched) {
      ASSERT_EQ(recorder.sent.size(), 1U) << c.name;
      EXPECT_EQ(recorder.sent[0].value, records::SettingValue{*c.dispatched}) << c.name;
    } else {
      EXPECT_TRUE(recorder.sent.empty()) << c.name;
    }
    // Both rows that change end at true, so True is written out here; a row that changes to false
    // would need its own expectation.
    if (c.changed) {
      EXPECT_EQ(control_doc::get_bool(doc, ROOT, panes::edit_key(key)), control_doc::TriBool::True) << c.name;
    }
  }
}

}  // namespace preference_sync_test
