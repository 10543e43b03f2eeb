/*
 * Checks the readers and writers of single controls in a document, largely against one shared
 * table of entry kinds. entry_cases pairs a function that writes an entry with the answers
 * expected for it, and the table tests run every row on a fresh Document. Where a test counts
 * pending_ops it commits first, so the count covers only the call under test. The later tests
 * cover seeding of editable Text objects, moving a document out of its slot, and which document a
 * SyncPass works on.
 */
#include "lib/control_doc.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace control_doc {
namespace control_doc_test {

using collab_doc::ObjType;
using collab_doc::ScalarValue;

constexpr std::string_view kKey = "settings.test.control";

// One entry kind the document may hold under the key, with what each reader gives for it.
struct EntryCase {
  // Shown in failure traces and compared with unchanged_entry in the put_if_changed test, so a
  // renamed row must be renamed there too.
  const char* name;
  std::function<void(Document&)> write;
  std::optional<ScalarValue> value;
  TriBool boolean;
  std::optional<std::string> text;
  // Set for plain strings only, unlike text, which also reads a Text object.
  std::optional<std::string> string_at;
  // The result of the first take_flag: true only for the boolean true row, not for 1, 1.0 or the
  // string "true".
  bool flag;
  std::string seeded_text;  // text of the Text object after seeding
};

std::vector<EntryCase> entry_cases() {
  return {
      {"missing", [](Document&) {}, std::nullopt, TriBool::None, std::nullopt, std::nullopt, false, ""},
      {"bool true", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, true)); }, ScalarValue(true), TriBool::True,
       std::nullopt, std::nullopt, true, ""},
      {"bool false", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, false)); }, ScalarValue(false),
       TriBool::False, std::nullopt, std::nullopt, false, ""},
      {"float 1.0", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, 1.0)); }, ScalarValue(1.0), TriBool::None,
       std::nullopt, std::nullopt, false, ""},
      {"int 1", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, std::int64_t{1})); }, ScalarValue(std::int64_t{1}),
       TriBool::None, std::nullopt, std::nullopt, false, ""},
      {"string", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, "true")); }, ScalarValue("true"), TriBool::None,
       "true", "true", false, "true"},
      {"empty string", [](Document& d) { ASSERT_TRUE(d.put(ROOT, kKey, "")); }, ScalarValue(""), TriBool::None, "",
       "", false, ""},
      {"text object",
       [](Document& d) {
         auto id = d.put_object(ROOT, kKey, ObjType::Text);
         ASSERT_TRUE(id);
         ASSERT_TRUE(d.splice_text(*id, 0, 0, "typed"));
       },
       std::nullopt, TriBool::None, "typed", std::nullopt, false, "typed"},
      {"map",
       [](Document& d) {
         auto id = d.put_object(ROOT, kKey, ObjType::Map);
         ASSERT_TRUE(id);
         ASSERT_TRUE(d.put(*id, "inner", true));
       },
       std::nullopt, TriBool::None, std::nullopt, std::nullopt, false, ""},
  };
}

TEST(ControlDocTest, ReadersGiveTheRightAnswerForEveryEntryKind) {
  for (const auto& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    Document doc;
    c.write(doc);
    EXPECT_EQ(get_value(doc, ROOT, kKey), c.value);
    EXPECT_EQ(get_value(doc, kKey), c.value);
    EXPECT_EQ(get_bool(doc, ROOT, kKey), c.boolean);
    EXPECT_EQ(get_bool_at(doc, ROOT, std::string(kKey)), c.boolean);
    EXPECT_EQ(get_text(doc, ROOT, kKey), c.text);
    EXPECT_EQ(get_text_at(doc, ROOT, std::string(kKey)), c.text);
    EXPECT_EQ(get_string_at(doc, ROOT, kKey), c.string_at);
    // as_f64 gives a null pointer when the value is not a number it can point to; get_number must
    // then give none.
    const double* number = c.value ? c.value->as_f64() : nullptr;
    EXPECT_EQ(get_number(doc, kKey), number ? std::optional<double>(*number) : std::nullopt);
  }
}

// The pane that rewrites every control on each pass writes a switch as a boolean and a choice as
// a string: a control already holding that very value gets no change; any other entry (another
// value, another kind, a Text object, a map, nothing) is replaced by the value.
TEST(ControlDocTest, PutIfChangedWritesOnlyWhatTheControlDoesNotHoldYet) {
  const struct {
    const char* name;
    ScalarValue value;
    const char* unchanged_entry;  // the entry of `entry_cases` that already holds `value`
  } writes[] = {
      {"switch on", ScalarValue(true), "bool true"},
      {"switch off", ScalarValue(false), "bool false"},
      {"choice", ScalarValue("true"), "string"},
      {"empty choice", ScalarValue(""), "empty string"},
  };
  // Four writes over nine rows make 36 pairs; in four of them the entry already holds the value,
  // such as "switch on" over "bool true".
  for (const auto& w : writes) {
    for (const auto& c : entry_cases()) {
      SCOPED_TRACE(::testing::Message() << w.name << " over " << c.name);
      Document doc;
      c.write(doc);
      // Clears the pending count of the setup write, so a later 0 means that put_if_changed wrote
      // nothing.
      doc.commit();
      const auto before = doc.dump();
      put_if_changed(doc, kKey, w.value);
      EXPECT_EQ(get_value(doc, kKey), w.value);
      if (std::string_view(c.name) == w.unchanged_entry) {
        EXPECT_EQ(doc.pending_ops(), 0u);
        EXPECT_EQ(doc.dump(), before);
      } else {
        EXPECT_GT(doc.pending_ops(), 0u);
      }
    }
  }
}

// A flag works once: taking true leaves false in its place, so a second take gives false. For the
// other rows the dump must stay the same.
TEST(ControlDocTest, TakeFlagConsumesOnlyBooleanTrueAndWritesNothingElse) {
  for (const auto& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    Document doc;
    c.write(doc);
    doc.commit();
    const auto before = doc.dump();
    EXPECT_EQ(take_flag(doc, ROOT, kKey), c.flag);
    if (c.flag) {
      EXPECT_EQ(get_bool(doc, ROOT, kKey), TriBool::False);
      EXPECT_FALSE(take_flag(doc, ROOT, kKey));
    } else {
      EXPECT_EQ(doc.pending_ops(), 0u);
      EXPECT_EQ(doc.dump(), before);
    }
  }
}

// Strings carry their text over into the new Text object; booleans, numbers and maps are replaced
// by an empty one.
TEST(ControlDocTest, SeedingLeavesATextObjectWithTheRightText) {
  for (const auto& c : entry_cases()) {
    SCOPED_TRACE(c.name);
    Document doc;
    c.write(doc);
    const ObjId id = seed_text_object(doc, ROOT, kKey);
    // The fallback makes an id that is not a Text object fail visibly, even where the expected
    // text is empty.
    EXPECT_EQ(doc.text(id).value_or("<not text>"), c.seeded_text);
    EXPECT_EQ(get_text(doc, ROOT, kKey), c.seeded_text);
    EXPECT_EQ(get_string_at(doc, ROOT, kKey), std::nullopt);
  }
}

TEST(ControlDocTest, SeedingTwiceKeepsOneTextObjectAndWhatWasTyped) {
  Document doc;
  ASSERT_TRUE(doc.put(ROOT, kKey, "start"));
  const ObjId first = seed_text_object(doc, ROOT, kKey);
  // Position 5 is the end of "start", so the text becomes "started"; seeding again must not bring
  // back "start".
  ASSERT_TRUE(doc.splice_text(first, 5, 0, "ed"));
  doc.commit();
  const ObjId second = seed_text_object(doc, ROOT, kKey);
  EXPECT_EQ(first, second);
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(get_text(doc, ROOT, kKey), "started");
}

TEST(ControlDocTest, SeedingAnEmptyStringSplicesNothing) {
  Document doc;
  ASSERT_TRUE(doc.put(ROOT, kKey, ""));
  doc.commit();
  seed_text_object(doc, ROOT, kKey);
  EXPECT_EQ(doc.pending_ops(), 1u);  // the new Text object only
}

TEST(ControlDocTest, ReadersTreatAForeignObjectAsMissing) {
  Document doc;
  auto text = doc.put_object(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(text);
  // The object id names a Text object, not a map: lookups fail inside and count as missing.
  EXPECT_EQ(get_bool(doc, *text, kKey), TriBool::None);
  EXPECT_EQ(get_text(doc, *text, kKey), std::nullopt);
  EXPECT_FALSE(take_flag(doc, ObjId{12345}, kKey));
}

// The statement runs in a child process, which must die with this text on standard error; a fresh
// document has no object 777.
TEST(ControlDocTest, SeedingUnderAnObjectOfAnotherDocumentStopsTheProgram) {
  EXPECT_DEATH(
      {
        Document doc;
        seed_text_object(doc, ObjId{777}, kKey);
      },
      "seed a Text object for an editable field");
}

// Taking moves the content and the actor id out and leaves a slot that can still be read; moving
// the document back restores it.
TEST(ControlDocTest, TakeDocumentLeavesAnEmptyDocumentBehind) {
  Document slot;
  ASSERT_TRUE(slot.put(ROOT, kKey, true));
  const auto actor = slot.actor_id();
  Document taken = take_document(slot);
  EXPECT_EQ(taken.actor_id(), actor);
  EXPECT_EQ(get_bool(taken, ROOT, kKey), TriBool::True);
  EXPECT_EQ(get_bool(slot, ROOT, kKey), TriBool::None);
  EXPECT_TRUE(slot.keys(ROOT)->empty());
  slot = std::move(taken);
  EXPECT_EQ(get_bool(slot, ROOT, kKey), TriBool::True);
}

// The inner blocks matter: the pass gives the document back when it is destroyed, so its writes
// are checked only after the block closes.
TEST(ControlDocTest, SyncPassUsesTheOwnDocumentOnlyWhenAttached) {
  Document own;
  Document passed;
  {
    SyncPass pass(own, &passed, /*attached=*/false);
    ASSERT_TRUE(pass.document().put(ROOT, "k", true));
    // The slot holds an empty stand-in while the pass runs.
    EXPECT_EQ(get_bool(passed, ROOT, "k"), TriBool::None);
  }
  EXPECT_EQ(get_bool(passed, ROOT, "k"), TriBool::True);
  EXPECT_EQ(get_bool(own, ROOT, "k"), TriBool::None);
  {
    // Attached, the pass writes to own and leaves passed alone, though both are given.
    SyncPass pass(own, &passed, /*attached=*/true);
    ASSERT_TRUE(pass.document().put(ROOT, "mine", 0.5));
  }
  EXPECT_EQ(get_value(own, "mine"), ScalarValue(0.5));
  EXPECT_FALSE(get_value(passed, "mine"));
}

}  // namespace control_doc_test
}  // namespace control_doc
