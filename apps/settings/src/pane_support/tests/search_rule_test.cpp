/*
 * Checks how a search query selects panes, from the whole rule down to the text helpers beneath
 * it. A table runs single queries against single panes, and one test walks the whole sidebar to
 * show that a query selects no pane beyond those expected. The remaining tests pin trimming, case
 * folding and whole-word search on their own, so a broken table row can be traced to the helper at
 * fault. The rows depend on the panes' real titles, descriptions and keywords, so rewording those
 * can change results here.
 */
#include "base/text.hpp"
#include "pane_support/pane.hpp"
#include "pane_support/query_text.hpp"

#include <gtest/gtest.h>

#include <string>

using settings_app::Pane;

namespace search_rule_test {

// The views point at string literals, so the table owns no text.
struct RuleCase {
  std::string_view query;
  Pane pane;
  bool matches;
  std::string_view why;
};

// Containment works in two directions with different strictness. The query may sit anywhere inside
// a pane's text, so "mail" finds the keyword "email"; a keyword inside the query must stand as a
// word, so "mail" does not find "ai".
const RuleCase kRuleCases[] = {
    {"", Pane::About, true, "an empty query lists everything"},
    {" \t\n", Pane::Network, true, "a blank query lists everything"},
    {"NETWORK", Pane::Network, true, "title folded on both sides"},
    {"  network \t", Pane::Network, true, "trimmed before comparing"},
    {"\u00a0vpn\u3000", Pane::Network, true, "no-break and ideographic spaces are trimmed"},
    {"wi-fi, wired", Pane::Network, true, "description substring"},
    {"blue", Pane::Displays, true, "query inside a keyword (blue light)"},
    {"set up vpn", Pane::Network, true, "keyword standing as a word in a longer query"},
    {"Set Up VPN", Pane::Network, true, "keyword found after folding the query"},
    {"vpn-config", Pane::Network, true, "punctuation bounds a word"},
    {"ai", Pane::AgentModels, true, "the keyword itself"},
    {"the ai provider", Pane::AgentModels, true, "keyword as a middle word"},
    {"mail", Pane::AgentModels, false, "'ai' inside 'mail' is not a word"},
    {"mail", Pane::DefaultApps, true, "keyword mail"},
    {"mail", Pane::ExternalAccounts, true, "keyword email contains the query"},
    {"ghost", Pane::About, false, "'os' inside 'ghost' is not a word"},
    {"host", Pane::DevicesSync, true, "keyword host"},
    {"host", Pane::About, true, "the keyword hostname contains the query"},
    {"my os version", Pane::About, true, "keyword os as a word"},
    {"openvpn", Pane::Network, false, "'vpn' glued to a word"},
    {"vpn2", Pane::Network, false, "a digit continues the word"},
    {"VPN\u00c9", Pane::Network, false, "a non-ASCII letter continues the word"},
    {"\u00c9MAIL", Pane::ExternalAccounts, false, "only A to Z are folded"},
    {"xyzzy", Pane::Network, false, "nothing holds it"},
};

TEST(SearchRule, MatchesTitleDescriptionAndKeywordsByTheRule) {
  for (const RuleCase& c : kRuleCases) {
    EXPECT_EQ(settings_app::matches_query(c.pane, c.query), c.matches)
        << "query '" << c.query << "' on " << settings_app::id(c.pane) << ": " << c.why;
  }
}

// Compares the whole list, so an extra pane fails as well as a missing one, and the expected panes
// must be in sidebar order.
TEST(SearchRule, MailMatchesExactlyTheMailPanes) {
  std::vector<Pane> matched;
  for (Pane pane : settings_app::sidebar_order()) {
    if (settings_app::matches_query(pane, "mail")) matched.push_back(pane);
  }
  EXPECT_EQ(matched, (std::vector<Pane>{Pane::DefaultApps, Pane::ExternalAccounts}));
}

TEST(QueryText, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(base::text::trim("\u2003 a b\u00a0\r\n"), "a b");
  EXPECT_EQ(base::text::trim("\u200b"), "\u200b");  // zero-width space is not white
  // These two bytes begin a three-byte character such as U+2003, which is white space when
  // complete; trimming must not take the fragment for it.
  EXPECT_EQ(base::text::trim(" \xe2\x80"), "\xe2\x80");  // cut character kept
  EXPECT_EQ(base::text::trim("\u3000"), "");
}

TEST(QueryText, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(base::text::ascii_lower("\u00c0B-Z1"), "\u00c0b-z1");
  EXPECT_EQ(base::text::ascii_upper("\u00e0b & z"), "\u00e0B & Z");
}

TEST(QueryText, WholeWordNeedsBoundariesOnBothSides) {
  struct Case {
    std::string_view text, word;
    bool found;
  } const cases[] = {
      {"vpn", "vpn", true},           {"a vpn b", "vpn", true},   {"(vpn)", "vpn", true},
      {"vpns vpn", "vpn", true},      {"vpns", "vpn", false},     {"openvpn", "vpn", false},
      {"x\u00a0vpn", "vpn", true},    {"\u00e9vpn", "vpn", false}, {"", "vpn", false},
      {"vpn", "", false},             {"tap to click!", "tap to click", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_app::contains_whole_word(c.text, c.word), c.found)
        << "'" << c.word << "' in '" << c.text << "'";
  }
}

}  // namespace search_rule_test
