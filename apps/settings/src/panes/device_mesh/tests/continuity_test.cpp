// The Continuity record: how it reads (defaults, strict audit entries, the array form), the cap
// on its audit, and its section in the local settings document.
#include "panes/device_mesh/continuity.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace panes::device_mesh {
namespace continuity_test {

namespace json = base::json;

// Each case is one JSON text with the outcome expected of it. Switches missing from the record
// read as off, while an audit entry must have its time and its `enabled`; only its capability may
// be left out.
TEST(ContinuityRecord, MissingMembersTakeDefaultsButAuditEntriesAreStrict) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"master switch without capability", R"({"enabled":true,"audit":[{"recorded_at_secs":5,"enabled":true}]})", ""},
      {"unknown keys skipped", R"({"enabled":true,"future":1,"audit":[{"recorded_at_secs":5,"capability":null,"enabled":false,"who":"x"}]})", ""},
      {"entry without enabled", R"({"audit":[{"recorded_at_secs":5,"capability":"media"}]})", "missing field `enabled`"},
      {"entry without time", R"({"audit":[{"capability":"media","enabled":true}]})", "missing field `recorded_at_secs`"},
      {"duplicate switch", R"({"media":true,"media":false})", "duplicate field `media`"},
      {"duplicate entry key", R"({"audit":[{"recorded_at_secs":5,"enabled":true,"enabled":false}]})", "duplicate field `enabled`"},
      {"unknown capability", R"({"audit":[{"recorded_at_secs":5,"capability":"camera","enabled":true}]})", "unknown variant `camera`"},
      {"entry as array", R"({"audit":[[5,"clipboard",true]]})", ""},
      {"short entry array", R"({"audit":[[5,"clipboard"]]})", "invalid length 2, expected struct AuditEntry with 3 elements"},
  };
  // The streamed `read.error()` is evaluated only when the expectation fails, so it is not reached
  // for a record that was read.
  for (const auto& c : cases) {
    const auto read = json::from_text<ContinuityPrivacy>(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.name;
      // The expected text is only searched for within the message, so the reader may add further
      // context around it.
      EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
    }
  }
  // Cases 1 and 8 are picked by position: a case inserted or moved before them changes what the
  // checks below read.
  const auto master = json::from_text<ContinuityPrivacy>(cases[1].text).value();
  EXPECT_TRUE(master.enabled);
  EXPECT_FALSE(master.clipboard);
  ASSERT_EQ(master.audit.size(), 1u);
  EXPECT_FALSE(master.audit[0].capability) << "an entry without a capability is the master switch's";
  const auto as_array = json::from_text<ContinuityPrivacy>(cases[8].text).value();
  // An entry in array form goes by position: `[5,"clipboard",true]` is the time, the capability
  // and the switch's value.
  EXPECT_EQ(as_array.audit[0].capability, ContinuityCapability::clipboard);
}

TEST(ContinuityRecord, WritesItsKeysInOrderAndReadsThemBack) {
  ContinuityPrivacy record;
  record.enabled = true;
  // Setting a capability adds no audit entry of its own: the text below holds exactly the two
  // entries appended here.
  record.set_capability(ContinuityCapability::typed_gamepad, true);
  append_audit(record, ContinuityCapability::typed_gamepad, true, 10);
  append_audit(record, std::nullopt, true, 11);
  const std::string text = json::to_text(record);
  // Pins the order of the leading keys, which a comparison after reading back would not notice.
  EXPECT_TRUE(text.starts_with(R"({"enabled":true,"clipboard":false,"notifications":false,"wifi_settings":false,)"));
  EXPECT_NE(text.find(R"("audit":[{"recorded_at_secs":10,"capability":"typed_gamepad","enabled":true},{"recorded_at_secs":11,"capability":null,"enabled":true}])"),
            std::string::npos)
      << text;
  EXPECT_EQ(json::from_text<ContinuityPrivacy>(text).value(), record);
  // Goes through the whole capability table, so a key that its lookup and its JSON form spell
  // differently fails here.
  for (const auto& info : kContinuityCapabilities) {
    EXPECT_EQ(continuity_capability_from_key(info.key), info.capability);
    EXPECT_EQ(json::to_text(info.capability), "\"" + std::string(info.key) + "\"");
  }
}

TEST(ContinuityRecord, OnlyTheLatestTwentyFourChangesStay) {
  ContinuityPrivacy record;
  // Fills the audit exactly to its cap, at which nothing is dropped yet; the 25th entry then
  // pushes out time 1 and leaves 2 to 25, oldest first.
  for (std::uint64_t i = 1; i <= 24; ++i) append_audit(record, ContinuityCapability::media, i % 2 == 0, i);
  ASSERT_EQ(record.audit.size(), 24u);
  EXPECT_EQ(record.audit.front().recorded_at_secs, 1u);
  append_audit(record, std::nullopt, false, 25);
  ASSERT_EQ(record.audit.size(), 24u);
  EXPECT_EQ(record.audit.front().recorded_at_secs, 2u);
  EXPECT_EQ(record.audit.back().recorded_at_secs, 25u);
}

TEST(ContinuitySection, LoadsKeepsTheNewestAndFallsBackToDefaults) {
  settings_store::testing::TempConfig temp;
  EXPECT_EQ(load_continuity(std::nullopt), ContinuityPrivacy{});
  EXPECT_EQ(load_continuity(temp.document()), ContinuityPrivacy{}) << "no document";

  std::string entries;
  // Doubled braces are literal ones to fmt, and the first placeholder puts a comma before each
  // entry but the first.
  for (int i = 1; i <= 30; ++i) entries += fmt::format(R"({}{{"recorded_at_secs":{},"capability":"media","enabled":true}})", i > 1 ? "," : "", i);
  temp.write_document(fmt::format(R"({{"version":1,"continuity":{{"enabled":true,"media":true,"audit":[{}]}}}})", entries));
  const auto loaded = load_continuity(temp.document());
  EXPECT_TRUE(loaded.enabled);
  // The cap holds on loading too: of 30 stored entries the first 6 go, leaving times 7 to 30.
  ASSERT_EQ(loaded.audit.size(), 24u);
  EXPECT_EQ(loaded.audit.front().recorded_at_secs, 7u);
  EXPECT_EQ(loaded.audit.back().recorded_at_secs, 30u);

  // The section's valid `enabled` is true, yet the defaults come back: one bad entry discards the
  // whole section, not just that entry.
  temp.write_document(R"({"version":1,"continuity":{"enabled":true,"audit":[{"recorded_at_secs":1,"capability":"media"}]}})");
  EXPECT_EQ(load_continuity(temp.document()), ContinuityPrivacy{}) << "an entry without enabled refuses the section";
}

TEST(ContinuitySection, SavingReplacesOnlyItsSection) {
  settings_store::testing::TempConfig temp;
  temp.write_document(R"({"version":1,"audio":{"volume":0.5},"continuity":{"enabled":false}})");
  ContinuityPrivacy record;
  record.enabled = true;
  append_audit(record, std::nullopt, true, 99);
  ASSERT_TRUE(save_continuity_policy(record, temp.document()));
  // Reads the document through the store itself, so the neighbouring audio section can be checked
  // along with the saved one.
  const auto doc = settings_store::load_at(temp.document()).value();
  EXPECT_EQ(doc["audio"]["volume"], 0.5);
  EXPECT_EQ(json::from_value<ContinuityPrivacy>(doc["continuity"]).value(), record);
  EXPECT_EQ(load_continuity(temp.document()), record);

  // A document path that cannot be written gives the pane's message with the cause.
  const auto failed = save_continuity_policy(record, std::filesystem::path("/proc/version/settings.json"));
  // On Linux `/proc/version` is a file, so no path beneath it can be created, whatever user runs
  // the test.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Continuity choices were not saved: ")) << failed.error();
}

}  // namespace panes::device_mesh

}  // namespace continuity_test
