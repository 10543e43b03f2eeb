/*
 * Checks small shared functions of the settings app: JSON helpers, the line reader, output lookup,
 * list helpers, key wiping and identity ids. The tests are independent and build their own input;
 * only the identity test writes to the disk, in a temporary directory that it removes at the end.
 * Several cases sit on a limit, such as a list cap or the largest 64-bit number, where a change of
 * one would show.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/identity_backend.hpp"
#include "lib/items.hpp"
#include "lib/json_util.hpp"
#include "lib/key_entries.hpp"
#include "lib/key_value.hpp"
#include "lib/live_output.hpp"

namespace shared_functions_test {

namespace fs = std::filesystem;

TEST(JsonStrTest, OnlyJsonStringsGiveText) {
  const util::Json cases[] = {1, 1.5, true, nullptr, util::Json::array({"x"}), util::Json::object()};
  for (const auto& v : cases) EXPECT_FALSE(util::json_str(&v)) << v.dump();
  const util::Json s = "text";
  EXPECT_EQ(util::json_str(&s), "text");
  // The cast is needed because a bare nullptr gives the template no type to deduce.
  EXPECT_FALSE(util::json_str(static_cast<const util::Json*>(nullptr)));
  // The view points into the temporary optional, which lives until this whole comparison is done.
  EXPECT_EQ(util::json_str(std::optional<nlohmann::json>("x")), "x");
}

TEST(MergeJsonEntriesTest, KeepsPositionsAndCreatesOnlyWhenThereIsAList) {
  std::optional<util::Json> absent;
  util::merge_json_entries(absent, std::nullopt);
  EXPECT_FALSE(absent);
  util::merge_json_entries(absent, std::vector<std::pair<std::string, util::Json>>{});
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->dump(), "{}");

  std::optional<util::Json> obj = util::Json{{"b", 1}, {"a", 2}};
  // "b" keeps its first place with the new value and "c" goes to the end, although "c" comes first
  // in the list.
  util::merge_json_entries(obj, std::vector<std::pair<std::string, util::Json>>{{"c", 3}, {"b", "new"}});
  EXPECT_EQ(obj->dump(), R"({"b":"new","a":2,"c":3})");
}

TEST(KeyValueLinesTest, ReadsPairsAndSkipsTheRest) {
  // Covers a "\r" ending, an empty line, a line without "=", an empty value, a second "=" and an
  // empty key; the last line has no newline.
  util::KeyValueLines lines("schedule = daily\r\n\nno equals here\n  empty=\nurl=a=b\n = v ");
  std::vector<std::pair<std::string, std::string>> got;
  while (auto kv = util::next_key_value_line(lines)) got.push_back(*kv);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"schedule", "daily"}, {"empty", ""}, {"url", "a=b"}, {"", "v"}};
  EXPECT_EQ(got, want);
  util::KeyValueLines empty("");
  EXPECT_FALSE(empty.next());
}

struct Output {
  std::string name;
  int id;
};
struct LiveState {
  std::vector<Output> outputs;
};

TEST(LiveOutputNamedTest, MatchesNamesExactlyFirstWins) {
  // Two outputs share the name HDMI-A-1, so id 2 shows that the first one wins.
  const LiveState state{{{"eDP-1", 1}, {"HDMI-A-1", 2}, {"HDMI-A-1", 3}}};
  auto outputs_of = [](const LiveState& s) -> const std::vector<Output>& { return s.outputs; };
  auto name_of = [](const Output& o) -> const std::string& { return o.name; };
  auto found = settings_app::live_output_named(&state, "HDMI-A-1", outputs_of, name_of);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 2);
  auto other_case = settings_app::live_output_named(&state, "hdmi-a-1", outputs_of, name_of);
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error(), "display output is no longer available");
  auto no_state = settings_app::live_output_named(static_cast<const LiveState*>(nullptr), "eDP-1", outputs_of, name_of);
  EXPECT_EQ(no_state.error(), "live display capabilities are unavailable");
}

TEST(ItemsTest, DnsFieldSplitsTrimsSkipsEmptyAndCaps) {
  EXPECT_EQ(items::dns_servers(" 1.1.1.1 , ,9.9.9.9,"), (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));
  std::string many;
  for (int i = 0; i < 20; ++i) many += std::to_string(i) + ",";
  // Twenty pieces go in and 17 come out, so the cap cuts the list without an error.
  EXPECT_EQ(items::dns_servers(many).size(), 17u);
  EXPECT_TRUE(items::dns_servers("").empty());
}

TEST(ItemsTest, FirstNamedTakesTheFirstExactMatch) {
  std::vector<std::pair<std::string, int>> list{{"a", 1}, {"b", 2}, {"b", 3}};
  auto name_of = [](const auto& p) -> const std::string& { return p.first; };
  EXPECT_EQ(items::first_named(list, "b", name_of)->second, 2);
  EXPECT_FALSE(items::first_named(list, "B", name_of));
}

// A leading plus is accepted; a space, a minus, an empty piece or 18446744073709551616, one past
// the 64-bit maximum, gives no list at all.
TEST(ItemsTest, ParseU64ListRejectsTheWholeListOnOneBadPiece) {
  EXPECT_EQ(items::parse_u64_list("+1,2,18446744073709551615", ','),
            (std::vector<std::uint64_t>{1, 2, 18446744073709551615ull}));
  for (const char* bad : {"1,,2", "1,18446744073709551616", "-1", "1, 2", "", "+", "1,x"}) {
    EXPECT_FALSE(items::parse_u64_list(bad, ',')) << bad;
  }
}

TEST(ItemsTest, SmallListSteps) {
  std::set<std::string, std::less<>> seen;
  // The first question also records the name, so the same call then gives true.
  EXPECT_FALSE(items::seen_before(seen, "us"));
  EXPECT_TRUE(items::seen_before(seen, "us"));
  const std::vector<items::Layout> installed{{"us", "English (US)"}, {"de", "German"}};
  EXPECT_TRUE(items::not_configured({"de", "German"}, {"us"}));
  EXPECT_FALSE(items::not_configured({"us", "English (US)"}, {"us"}));
  EXPECT_EQ(items::label_for_source("de", installed), "German");
  EXPECT_FALSE(items::label_for_source("fr", installed));
  EXPECT_TRUE(items::is_other_output({"HDMI-A-1", "Dell"}, "eDP-1"));
  EXPECT_FALSE(items::is_other_output({"eDP-1", "Built-in"}, "eDP-1"));
  std::vector<std::pair<std::string, std::optional<double>>> edits{{"a", 1.0}, {"b", std::nullopt}};
  EXPECT_EQ(items::present_values(edits), (std::vector<std::pair<std::string, double>>{{"a", 1.0}}));
}

TEST(ItemsTest, ColourProfileChoicesCountMissingEntriesTowardTheCap) {
  std::vector<std::string> names;
  std::map<std::string, std::string> labels;
  for (int i = 0; i < 130; ++i) {
    names.push_back("p" + std::to_string(i));
    // p0 gets no label and so gives no choice, yet it takes a place under the cap: p1 to p126 make
    // up the 126 expected below.
    if (i != 0) labels[names.back()] = "L";
  }
  const auto choices = items::colour_profile_choices(names, labels);
  EXPECT_EQ(choices.front(), "System default");
  EXPECT_EQ(choices[1], "L · p1");
  EXPECT_EQ(choices.size(), 1u + 126u);
}

TEST(ItemsTest, HeadsAreHexTexts) {
  collab_doc::Document doc;
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "k", true));
  const auto hex = items::heads_hex(doc.heads());
  ASSERT_EQ(hex.size(), 1u);
  EXPECT_EQ(hex[0].size(), 64u);
}

TEST(WipeKeyBuffersTest, EveryBufferIsZeroedIncludingSharedHandles) {
  auto entries = std::make_shared<panes::agent_models::KeyEntries>();
  // Copied into the map below; the last check holds only if copies share one storage.
  base::SecretBuffer held_elsewhere("sk-secret-one");
  entries->buffers.emplace("anthropic", held_elsewhere);
  entries->buffers.emplace("compatible", base::SecretBuffer("sk-two"));
  entries->buffers.emplace("empty", base::SecretBuffer());
  panes::agent_models::wipe_key_buffers(*entries);
  for (auto& [provider, buffer] : entries->buffers) {
    EXPECT_TRUE(buffer.is_empty()) << provider;
    // A buffer that reports itself empty could still hold the old characters, so the stored bytes
    // are checked as well.
    base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> bytes) {
      for (char c : bytes) ASSERT_EQ(c, '\0') << provider;
    });
  }
  EXPECT_TRUE(held_elsewhere.is_empty());
}

TEST(SystemIdentitiesTest, RefusedIdsLeaveTheFileSystemAlone) {
  std::string tmpl = (fs::temp_directory_path() / "ids-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  fs::create_directories(root / "victim");
  // This identity lies beside the ids directory, where "../victim" would reach it if the id were
  // simply joined to the path.
  std::ofstream(root / "victim" / "identity.json") << R"({"public_key":")" << std::string(64, '0') << "\"}";
  panes::users::SystemIdentities ids(root / "ids");
  // The length 2 keeps the null character inside the id; a plain literal would end at "x".
  for (const std::string& id : std::vector<std::string>{"..", "../victim", "a/b", std::string("x\0", 2), ""}) {
    EXPECT_FALSE(ids.activate(id)) << id;
    auto removed = ids.remove(id);
    ASSERT_FALSE(removed) << id;
    EXPECT_EQ(removed.error(), "identity id is not valid");
    EXPECT_FALSE(ids.protect(id)) << id;
  }
  EXPECT_TRUE(fs::exists(root / "victim" / "identity.json"));
  EXPECT_FALSE(fs::exists(root / "ids"));
  // "victim" is well formed, so the error is about existence and not form: the identity beside ids
  // is not found.
  EXPECT_EQ(ids.activate("victim").error(), "identity does not exist");
  fs::remove_all(root);
}

}  // namespace shared_functions_test
