/*
 * Checks the caret stop functions on their own, then the editing model built over text or over a
 * SecretBuffer. The model tests run short sequences of moves and edits and compare the text, the
 * caret and the selection as byte offsets. Later tests cover the undo history and what a concealed
 * model refuses: copies, word stops and history. A model made from a text starts with its caret at
 * the end, which many of the sequences rely on.
 */
#include <gtest/gtest.h>

#include <string>

#include "zorv_ui/text_input/graphemes.hpp"
#include "zorv_ui/text_input/text_model.hpp"

namespace zorv_ui::text_edit {
namespace text_model_test {

// "e" + combining acute, a family emoji (ZWJ sequence), a flag (two regional indicators).
const std::string kCombining = "e\xCC\x81";
// 18 bytes: three emoji of 4 bytes with two joiners of 3 between them. The flag below is two code
// points of 4 bytes, and kCombining above is 3 bytes.
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

// A model over secret storage gives no plain text, so a marker stands in its place and a wrong
// comparison fails instead of reading an empty optional.
std::string text_of(const TextEditModel& m) { return m.plain_text().value_or("<secret>"); }

TEST(Graphemes, CaretStepsOverWholeClusters) {
  const std::string text = "a" + kCombining + kFamily + kFlag + "z";
  std::size_t at = 0;
  std::vector<std::size_t> stops;
  // The loop ends because next_grapheme() moves forward on each call. The stops are 1, 4, 22, 30
  // and 31.
  while (at < text.size()) {
    at = next_grapheme(text, at);
    stops.push_back(at);
  }
  const std::size_t a = 1;
  const std::size_t e = a + kCombining.size();
  const std::size_t fam = e + kFamily.size();
  const std::size_t flag = fam + kFlag.size();
  EXPECT_EQ(stops, (std::vector<std::size_t>{a, e, fam, flag, flag + 1}));
  EXPECT_EQ(grapheme_count(text), 5U);
  EXPECT_EQ(prev_grapheme(text, flag), fam);
  // Offset 20 is in the middle of the last emoji's own four bytes, not even between code points,
  // and still goes back to 4.
  EXPECT_EQ(snap_to_grapheme(text, fam - 2), e);  // inside the family emoji
}

TEST(Graphemes, WordStopsSkipBlanksAndPunctuation) {
  const std::string text = "hello, big world";
  EXPECT_EQ(next_word_end(text, 0), 5U);
  // From the comma at 5 the blank is skipped as well, and "big" ends at 10.
  EXPECT_EQ(next_word_end(text, 5), 10U);
  EXPECT_EQ(prev_word_start(text, text.size()), 11U);
  EXPECT_EQ(prev_word_start(text, 11), 7U);
  EXPECT_EQ(prev_word_start(text, 3), 0U);
}

TEST(TextEditModel, TypingInsertsAtCaretAndReplacesSelection) {
  TextEditModel m("hello");
  m.move_home(false);
  m.insert(">");
  EXPECT_EQ(text_of(m), ">hello");
  EXPECT_EQ(m.caret(), 1U);
  m.move_right(true);
  m.move_right(true);
  EXPECT_EQ(m.selection_range(), std::make_pair(std::size_t{1}, std::size_t{3}));
  m.insert("J");
  EXPECT_EQ(text_of(m), ">Jllo");
  EXPECT_FALSE(m.has_selection());
}

TEST(TextEditModel, DeletionRemovesWholeGraphemes) {
  // The caret starts after the combining sequence, so the first backspace takes 3 bytes and the
  // second 18.
  TextEditModel m("x" + kFamily + kCombining);
  m.backspace();
  EXPECT_EQ(text_of(m), "x" + kFamily);
  m.backspace();
  EXPECT_EQ(text_of(m), "x");
  m.move_home(false);
  m.insert(kFlag);
  m.move_home(false);
  m.delete_forward();
  EXPECT_EQ(text_of(m), "x");
  EXPECT_FALSE(m.delete_forward() && m.caret() == 1 && m.delete_forward());
}

TEST(TextEditModel, CtrlBackspaceDeletesAWord) {
  TextEditModel m("open the pod bay");
  m.backspace(true);
  EXPECT_EQ(text_of(m), "open the pod ");
  m.move_home(false);
  // A word deletion forward stops at the word's end, 4, so the blank after "open" stays.
  m.delete_forward(true);
  EXPECT_EQ(text_of(m), " the pod ");
}

TEST(TextEditModel, ArrowsCollapseSelectionToItsEdge) {
  TextEditModel m("abcdef");
  m.set_caret(2, false);
  m.set_caret(4, true);
  // With 2 to 4 selected, left goes to the selection's start, not one step back from the caret to
  // 3. Right below goes to 4, not 5.
  m.move_left(false);
  EXPECT_EQ(m.caret(), 2U);
  EXPECT_FALSE(m.has_selection());
  m.set_caret(4, true);
  m.move_right(false);
  EXPECT_EQ(m.caret(), 4U);
}

TEST(TextEditModel, PasteFlattensLineBreaksAndDropsControls) {
  struct Case {
    std::string pasted;
    std::string expected;
  };
  // A CR LF pair counts as one line break and gives one blank. The invalid byte becomes U+FFFD,
  // three bytes in UTF-8, so the stored text stays valid.
  const Case cases[] = {
      {"one\ntwo", "one two"},
      {"one\r\ntwo", "one two"},
      {"tab\there", "tab here"},
      {"bell\x07!", "bell!"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    TextEditModel m;
    m.paste(c.pasted);
    EXPECT_EQ(text_of(m), c.expected) << c.pasted;
  }
}

TEST(TextEditModel, CopyAndCutHandOverTheSelection) {
  TextEditModel m("copy me");
  // Without a selection the answer is nullopt rather than an empty string, which lets the caller
  // leave the clipboard alone.
  EXPECT_EQ(m.copy_selection(), std::nullopt);
  m.select_all();
  EXPECT_EQ(m.copy_selection(), "copy me");
  m.set_caret(4, false);
  m.move_end(true);
  EXPECT_EQ(m.cut_selection(), " me");
  EXPECT_EQ(text_of(m), "copy");
}

TEST(TextEditModel, UndoGroupsTypingAndRedoes) {
  TextEditModel m;
  for (char c : std::string("abc")) m.insert(std::string(1, c));
  // The caret move ends the typing group, so "X" is an undo step of its own while "abc" goes in
  // one.
  m.move_home(false);
  m.insert("X");
  EXPECT_EQ(text_of(m), "Xabc");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(text_of(m), "abc");
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(text_of(m), "");
  EXPECT_FALSE(m.undo());
  ASSERT_TRUE(m.redo());
  EXPECT_EQ(text_of(m), "abc");
  // A new edit drops the redo steps, which belonged to the text before it.
  m.insert("d");
  EXPECT_FALSE(m.can_redo());
}

TEST(TextEditModel, SecretStorageIsEditedInPlaceAndNeverCopiedOut) {
  base::SecretBuffer secret;
  TextEditModel m(secret);
  for (const std::string& piece : {std::string("p"), std::string("w"), kCombining}) m.insert(piece);
  EXPECT_TRUE(secret.with_text([&](std::string_view t) { return t == "pw" + kCombining; }));
  EXPECT_EQ(m.plain_text(), std::nullopt);
  m.select_all();
  EXPECT_EQ(m.copy_selection(), std::nullopt);
  EXPECT_EQ(m.cut_selection(), std::nullopt);
  // Still 2 + 3 = 5 bytes: the refused cut deleted nothing, although everything was selected.
  EXPECT_EQ(secret.len(), 2 + kCombining.size());
  EXPECT_FALSE(m.can_undo());
  EXPECT_FALSE(m.undo());
  EXPECT_EQ(m.history_size(), 0U);
  // Three caret stops shown as three bullets.
  EXPECT_EQ(m.masked_text(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  // This drops the selection left by select_all(); otherwise backspace would remove the whole
  // secret instead of the last cluster.
  m.move_end(false);
  m.backspace();
  EXPECT_TRUE(secret.with_text([](std::string_view t) { return t == "pw"; }));
}

TEST(TextEditModel, WordMovesInAConcealedTextGoToTheEnds) {
  base::SecretBuffer secret("correct horse battery");
  TextEditModel m(secret);
  m.move_left(false, true);
  EXPECT_EQ(m.caret(), 0U);  // not 14, which would show where the last blank is
  m.move_right(false, true);
  EXPECT_EQ(m.caret(), secret.len());
  // The word deletion follows the same rule as the word moves and runs to the start, so it empties
  // the buffer.
  m.backspace(true);
  EXPECT_TRUE(secret.is_empty());
}

TEST(TextEditModel, ConcealingAPlainFieldDropsItsHistory) {
  TextEditModel m;
  m.insert("hunter2");
  ASSERT_TRUE(m.can_undo());
  // Undo steps would hold the typed text, so concealing clears them, and later edits record none.
  m.set_concealed(true);
  EXPECT_EQ(m.history_size(), 0U);
  m.insert("x");
  EXPECT_FALSE(m.can_undo());
  m.select_all();
  EXPECT_EQ(m.copy_selection(), std::nullopt);
}

TEST(TextEditModel, ResetTextMovesCaretToEndAndForgetsHistory) {
  TextEditModel m("a");
  m.insert("b");
  EXPECT_TRUE(m.reset_text("from outside"));
  EXPECT_EQ(m.caret(), 12U);
  EXPECT_FALSE(m.can_undo());
  // The same text again reports no change, which is how the field knows that it need not repaint
  // or publish.
  EXPECT_FALSE(m.reset_text("from outside"));
}

}  // namespace zorv_ui::text_edit

}  // namespace text_model_test
