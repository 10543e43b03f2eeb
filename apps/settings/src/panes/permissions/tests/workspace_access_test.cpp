// The overview of workspace access from the session's record: what makes the record unreadable,
// which grants are shown and counted, how they are labelled, grouped and ordered, and the summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "panes/permissions/privacy_pane.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace panes::permissions {
namespace workspace_access_test {

// One grant to an app; `rest` adds members after "verb".
std::string grant(const std::string& app, const std::string& scope, const std::string& verb = "Read",
                  const std::string& rest = "") {
  // The scope goes in as raw JSON while app and verb are set inside quotes, so a caller passes
  // {"Device":"camera"} whole but plain org.a. Nothing is escaped, and rest has to bring its own
  // leading comma or the text stops being JSON.
  return fmt::format(R"({{"subject":{{"Principal":{{"App":"{}"}}}},"scope":{},"effect":"Grant","verb":"{}"{}}})", app,
                     scope, verb, rest);
}

// The name lands unescaped in a JSON string, so a test can put a JSON escape in it; extra needs
// its own leading comma.
std::string workspace(const std::string& name, const std::vector<std::string>& grants, const std::string& extra = "") {
  std::string list;
  for (const auto& g : grants) list += (list.empty() ? "" : ",") + g;
  return fmt::format(R"({{"name":"{}","capabilities":[{}]{}}})", name, list, extra);
}

std::string record(const std::vector<std::string>& workspaces, const std::string& extra = "") {
  std::string list;
  for (const auto& w : workspaces) list += (list.empty() ? "" : ",") + w;
  return fmt::format(R"({{"workspaces":[{}]{}}})", list, extra);
}

const std::string kCamera = R"({"Device":"camera"})";

// One bad grant costs the whole record: the result is nullopt, not a shortened list, so a damaged
// record can't pass for one with fewer grants.
TEST(WorkspaceAccess, RecordsThatDoNotReadAreUnavailableNotPartial) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The case without a verb sets a good grant before the bad one, so keeping org.a alone would
  // fail it. The note case has five members, four usual ones and one whose name a grant does not
  // know; expiry, id and granted_by, used further down, are known.
  const Case cases[] = {
      {"not JSON", "{\"workspaces\": ["},
      {"a grant without verb",
       record({workspace("Home", {grant("org.a", kCamera),
                                  R"({"subject":{"Principal":{"App":"org.b"}},"scope":"Workspace","effect":"Grant"})"})})},
      {"a grant with an eighth member", record({workspace("Home", {grant("org.a", kCamera, "Read", R"(,"note":"x")")})})},
      {"a grant with a member twice", record({workspace("Home", {grant("org.a", kCamera, "Read", R"(,"verb":"Read")")})})},
      {"an unknown variant", record({workspace("Home", {grant("org.a", R"({"Printer":"lp"})")})})},
      {"workspaces of the wrong shape", R"({"workspaces":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(access_overview_of(c.text), std::nullopt);
  }
}

// The counterpart of the test above: {} is readable, so an engaged overview with nothing in it
// comes back, which a caller can tell from nullopt.
TEST(WorkspaceAccess, EmptyRecordAndUnknownMembersOutsideGrantsRead) {
  const auto empty = access_overview_of("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->workspaces.empty());
  EXPECT_EQ(empty->grant_count, 0u);

  const auto extra = access_overview_of(
      record({workspace("Home", {grant("org.a", kCamera)}, R"(,"members":[1,2],"color":"blue")")}, R"(,"version":3)"));
  ASSERT_TRUE(extra);
  ASSERT_EQ(extra->workspaces.size(), 1u);
  EXPECT_EQ(extra->grant_count, 1u);
}

TEST(WorkspaceAccess, OnlyAppGrantsOfANamedScopeAreShownOrCounted) {
  // The entries follow the exits of row_of: the effect, subjects that are no principal, principals
  // that are no app, devices missing from the table, and scopes that have no row. Camera with a
  // capital is passed over because device names are compared byte for byte.
  const std::string skipped[] = {
      R"({"subject":{"Principal":{"App":"org.a"}},"scope":{"Device":"camera"},"effect":"Restrict","verb":"Read"})",
      R"({"subject":{"Role":"Editor"},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"})",
      R"({"subject":{"User":"alex"},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"})",
      R"({"subject":{"Principal":{"Person":"alex"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"})",
      R"({"subject":{"Principal":{"Agent":"helper"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"})",
      grant("org.a", R"({"Device":"bluetooth"})"),
      grant("org.a", R"({"Device":"Camera"})"),
      grant("org.a", R"({"Action":{"app":"org.a","action":"send"}})"),
      grant("org.a", R"("Workspace")"),
  };
  for (const auto& g : skipped) {
    SCOPED_TRACE(g);
    // Each grant is alone in its workspace, so an engaged result shows that it was read, and the
    // empty list shows that it was passed over.
    const auto overview = access_overview_of(record({workspace("Home", {g})}));
    ASSERT_TRUE(overview);
    EXPECT_TRUE(overview->workspaces.empty()) << "a workspace with nothing shown is left out";
    EXPECT_EQ(overview->grant_count, 0u);
  }
  // Among shown grants a skipped one is not counted.
  const auto mixed = access_overview_of(record({workspace("Home", {skipped[0], grant("org.a", kCamera)})}));
  ASSERT_TRUE(mixed);
  // The skipped grant names the same app and device as the shown one and differs in its effect, so
  // a count of 2 would mean that Restrict was ignored.
  EXPECT_EQ(mixed->grant_count, 1u);
}

TEST(WorkspaceAccess, EachScopeHasItsTitleCategoryToneAndExpiry) {
  struct Case {
    std::string scope;
    std::string verb;
    std::string rest;
    GrantRow row;
  };
  // An empty rest leaves out the expiry, which has to read the same as an explicit Never: Always.
  // The /srv cases vary just the verb, to cover both access levels. The id and granted_by members
  // are accepted but change nothing in the row.
  const Case cases[] = {
      {R"({"FsPath":"/home/alex/Documents"})", "Read", "",
       {"/home/alex/Documents  \u00b7  read-only", "Files", GrantTone::files, "Always"}},
      {R"({"FsPath":"/srv"})", "Comment", "", {"/srv  \u00b7  read-only", "Files", GrantTone::files, "Always"}},
      {R"({"FsPath":"/srv"})", "Invite", "", {"/srv  \u00b7  read-only", "Files", GrantTone::files, "Always"}},
      {R"({"FsPath":"/srv"})", "Write", "", {"/srv  \u00b7  read & write", "Files", GrantTone::files, "Always"}},
      {R"({"FsPath":"/srv"})", "Admin", "", {"/srv  \u00b7  read & write", "Files", GrantTone::files, "Always"}},
      {kCamera, "Read", R"(,"expiry":{"AtUnix":1700000000})",
       {"Capture video", "Camera", GrantTone::camera, "Temporary"}},
      {R"({"Device":"microphone"})", "Read", R"(,"expiry":"EndOfSession")",
       {"Capture audio", "Microphone", GrantTone::microphone, "Until log out"}},
      {R"({"Device":"screencast"})", "Read", R"(,"expiry":"AfterUse")",
       {"Stream this workspace", "Screen sharing", GrantTone::screen_sharing, "Once"}},
      {R"({"Device":"remote-desktop"})", "Write", R"(,"expiry":"Never")",
       {"Inject pointer & keyboard", "Remote control", GrantTone::remote_control, "Always"}},
      {R"({"NetHost":"*"})", "Read", R"(,"id":"g1","granted_by":{"User":"alex"})",
       {"Any host", "Network", GrantTone::network, "Always"}},
      {R"({"NetHost":"api.example.org"})", "Read", "", {"api.example.org", "Network", GrantTone::network, "Always"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope + c.verb + c.rest);
    const auto overview = access_overview_of(record({workspace("Home", {grant("org.a", c.scope, c.verb, c.rest)})}));
    ASSERT_TRUE(overview);
    ASSERT_EQ(overview->workspaces.size(), 1u);
    ASSERT_EQ(overview->workspaces[0].apps.size(), 1u);
    EXPECT_EQ(overview->workspaces[0].apps[0].rows, std::vector<GrantRow>{c.row});
  }
}

TEST(WorkspaceAccess, AppsByIdRowsByCategoryThenTitleEqualOnesInFileOrder) {
  // The input is out of order in each respect: org.zed comes first, /srv/b stands before /srv/a,
  // and a network grant stands before the camera one.
  const auto overview = access_overview_of(record({workspace(
      "Home", {
                  grant("org.zed", kCamera),
                  grant("org.alpha", R"({"FsPath":"/srv/b"})"),
                  grant("org.alpha", R"({"NetHost":"x.org"})", "Read", R"(,"expiry":"AfterUse")"),
                  grant("org.alpha", R"({"FsPath":"/srv/a"})"),
                  grant("org.alpha", kCamera),
                  grant("org.alpha", R"({"NetHost":"x.org"})", "Read", R"(,"expiry":"EndOfSession")"),
                  grant("Org.beta", kCamera),
              })}));
  ASSERT_TRUE(overview);
  ASSERT_EQ(overview->workspaces.size(), 1u);
  const auto& apps = overview->workspaces[0].apps;
  ASSERT_EQ(apps.size(), 3u);
  // Byte order: upper case before lower case.
  EXPECT_EQ(apps[0].app_id, "Org.beta");
  EXPECT_EQ(apps[1].app_id, "org.alpha");
  EXPECT_EQ(apps[2].app_id, "org.zed");
  std::vector<std::string> shown;
  for (const auto& row : apps[1].rows) shown.push_back(row.category + "|" + row.title + "|" + row.expiry);
  // The x.org rows tie on category and title, so Once stays ahead of Until log out because the
  // AfterUse grant comes first in the record.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Camera|Capture video|Always",
                       "Files|/srv/a  \u00b7  read-only|Always",
                       "Files|/srv/b  \u00b7  read-only|Always",
                       "Network|x.org|Once",
                       "Network|x.org|Until log out",
                   }));
  EXPECT_EQ(overview->grant_count, 7u);
}

TEST(WorkspaceAccess, WorkspaceTitlesAndTheSummaryCountBothWorkspacesOfOneApp) {
  // Shown grants are 2 in Studio, 0 in Empty and 1 in the last, hence 3 grants and, with Empty
  // left out, 2 workspaces. The last name reaches the parser as a space and the JSON escape for a
  // tab, so it is blank once decoded and takes the fallback title.
  const auto overview = access_overview_of(record({
      workspace("  Studio  ", {grant("org.a", kCamera), grant("org.a", R"({"Device":"microphone"})")}),
      workspace("Empty", {grant("org.a", R"({"Device":"bluetooth"})")}),
      workspace(" \\t", {grant("org.a", R"({"FsPath":"/tmp"})")}),
  }));
  ASSERT_TRUE(overview);
  ASSERT_EQ(overview->workspaces.size(), 2u);
  EXPECT_EQ(overview->workspaces[0].title, "  Studio  ");
  EXPECT_EQ(overview->workspaces[1].title, "Workspace");
  EXPECT_EQ(overview->workspaces[1].apps[0].app_id, "org.a");
  EXPECT_EQ(summary_line(*overview), "3 grants across 2 workspaces");

  // Written by hand because workspace() always puts in a name. A workspace without one still
  // reads, and gets the same title as a blank one.
  const auto nameless = access_overview_of(R"({"workspaces":[{"capabilities":[)" + grant("org.a", kCamera) + "]}]}");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->workspaces[0].title, "Workspace");
  EXPECT_EQ(summary_line(*nameless), "1 grant across 1 workspace");
}

TEST(WorkspaceAccess, ReadingTheFile) {
  sim_device::testing::TempDir dir;
  // Just the path is made here; the missing case below relies on no file having been written yet.
  const auto path = dir.path() / "state.json";
  EXPECT_EQ(read_workspace_access(std::nullopt), std::nullopt) << "no configuration folder";
  EXPECT_EQ(read_workspace_access(path), std::nullopt) << "missing";
  EXPECT_EQ(read_workspace_access(dir.path()), std::nullopt) << "a folder";
  // The unnamed stream is destroyed at the end of the statement, which closes the file before it
  // is read. The byte e9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is
  // not valid.
  std::ofstream(path, std::ios::binary) << record({workspace("Caf\xe9", {grant("org.a", kCamera)})});
  EXPECT_EQ(read_workspace_access(path), std::nullopt) << "not UTF-8";
  // Opening for output truncates the file, so this record replaces the previous one instead of
  // following it.
  std::ofstream(path, std::ios::binary) << record({workspace("Caf\xc3\xa9", {grant("org.a", kCamera)})});
  const auto read = read_workspace_access(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workspaces[0].title, "Caf\xc3\xa9");
}

}  // namespace panes::permissions

}  // namespace workspace_access_test
