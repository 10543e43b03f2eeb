// The About pane: the readers of each system file, the fingerprint, the facts read from files in a
// temporary folder, the identity read on a worker, and the content tree with its backup button.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "lib/control_doc.hpp"
#include "os_actions/tool_intent.hpp"
#include "panes/about/about_pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_actions/resource.hpp"
#include "zorv_ui/widget/button.hpp"

namespace panes::about {
namespace about_test {

// Each row gives the whole text of an uptime file; only its first field counts, and the second may
// be missing, as in the 86399.99 row.
TEST(AboutUptimeTest, WholeSecondsShowAsDaysHoursAndMinutes) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Part minutes are dropped, so 59.99 shows 0m. 90061.5 is 86400 + 3600 + 60 + 1.5, which gives
  // 1d 1h 1m. Leading units that are zero are left out, but minutes stay even at zero, as 3600.0
  // shows. A negative time counts as zero, while a field that is not wholly a finite number in
  // range, such as 12.5s, gives "unknown".
  const Case cases[] = {
      {"59.99 120.00\n", "0m"},
      {"3600.0 1.0", "1h 0m"},
      {"90061.5 10.0", "1d 1h 1m"},
      {"86399.99", "23h 59m"},
      {"59.9999999996 1", "1m"},  // rounded to the nanosecond before the seconds are taken
      {"-5.0 1.0", "0m"},
      {"  \t7260 1", "2h 1m"},
      {"nan 1.0", "unknown"},
      {"inf 1.0", "unknown"},
      {"1e20 1.0", "unknown"},  // more seconds than a 64-bit count holds
      {"1e400 1.0", "unknown"},
      {"12.5s 1.0", "unknown"},
      {"abc", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(uptime_of(c.text), c.shown) << '"' << c.text << '"';
  // The largest double below 2^64 still fits in whole seconds.
  EXPECT_EQ(format_uptime(18446744073709549568.0), "213503982334601d 6h 26m");
  // 2^64 is the next double up and must be refused. The largest 64-bit count rounds up to this
  // same value when converted to double, so a check that only refuses greater values would let it
  // through.
  EXPECT_EQ(format_uptime(18446744073709551616.0), "unknown");
}

// The key is matched exactly, with its case, and a file without a usable value gives "unknown".
TEST(AboutFilesTest, OsReleaseTakesTheFirstNonEmptyPrettyNameWithoutQuotes) {
  EXPECT_EQ(os_name_of("NAME=Zorv\nPRETTY_NAME='Zorv 42 (Cobalt)'\n"), "Zorv 42 (Cobalt)");
  // An empty quoted value does not end the search; the later line with a name still wins.
  EXPECT_EQ(os_name_of("PRETTY_NAME=\"\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // Space around the line goes first, then both layers of quotes, double outside and single
  // inside.
  EXPECT_EQ(os_name_of("  PRETTY_NAME=\"'Quoted twice'\"  \n"), "Quoted twice");
  EXPECT_EQ(os_name_of("NAME=Zorv\npretty_name=lower\n"), "unknown");
}

// A file holding only white space counts as having no value. The two fallbacks differ: the kernel
// becomes "unknown", while the host gets a name that can still stand in the header.
TEST(AboutFilesTest, KernelAndHostNameAreTrimmedWithTheirFallbacks) {
  EXPECT_EQ(kernel_of("6.1.0-27-amd64\n"), "6.1.0-27-amd64");
  EXPECT_EQ(kernel_of(" \n"), "unknown");
  EXPECT_EQ(hostname_of("zorv-laptop\n"), "zorv-laptop");
  EXPECT_EQ(hostname_of(" \t\n"), "this-device");
}

TEST(AboutFilesTest, ProcessorIsTheFirstModelNameWithAValue) {
  // A blank model name is passed over, and once a value is found the later processors' lines are
  // ignored.
  EXPECT_EQ(processor_of("processor\t: 0\nmodel name\t:   \nflags\t: fpu\nmodel name\t: AMD Ryzen 7 7840U\n"
                         "model name\t: Other\n"),
            "AMD Ryzen 7 7840U");
  // None of these lines has the exact key before a colon: one has no colon, one has a longer key
  // and one differs in case.
  EXPECT_EQ(processor_of("model name without colon\nmodel names\t: no\nModel name: no\n"), "unknown");
  // The line is split at its first colon only, so a colon inside the value survives.
  EXPECT_EQ(processor_of("  model name  : Apple M2: performance\n"), "Apple M2: performance");
}

TEST(AboutFilesTest, MemoryIsTheFirstMemTotalLineInBinaryUnits) {
  struct Case {
    const char* meminfo;
    const char* shown;
  };
  // The count is in KiB: 24682156 / 1048576 is about 23.54, shown as 23.5 GiB. Unlike the
  // processor search, a first line with an unusable value settles the answer, even when a good
  // line follows.
  const Case cases[] = {
      {"MemTotal:       24682156 kB\nMemFree: 1 kB\n", "23.5 GiB"},
      {"MemFree: 1 kB\nMemTotal: 16777216 kB\n", "16.0 GiB"},
      {"MemTotal: lots kB\nMemTotal: 1024 kB\n", "unknown"},  // the search stops at the first line
      {"MemTotal:\nMemTotal: 1024 kB\n", "unknown"},
      {"MemTotal: -5 kB\n", "unknown"},
      {"MemTotal: 99999999999999999999 kB\n", "unknown"},  // does not parse as a 64-bit count
      {"MemTotal: 18014398509481984 kB\n", "16.0 EiB"},     // 2^54 KiB saturates at the largest count
      {"MemFree: 1 kB\n", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_of(c.meminfo), c.shown) << c.meminfo;
}

// With a key the fingerprint is its first eight bytes as hex in four groups; without one it is a
// 64-bit hash of the host name.
TEST(AboutFingerprintTest, KeyBytesBigEndianElseTheHostNamesHash) {
  SystemSummary keyed;
  keyed.hostname = "ignored";
  // The ninth byte, 0xff, must not show up in the result, and the host name set above must have no
  // effect once a key is present.
  keyed.identity_key = std::array<std::uint8_t, 32>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(identity_fingerprint(keyed), "0123·4567·89ab·cdef");
  keyed.identity_key = std::array<std::uint8_t, 32>{};
  EXPECT_EQ(identity_fingerprint(keyed), "0000·0000·0000·0000");

  struct Case {
    const char* hostname;
    const char* fingerprint;
  };
  // These values pin the hash, so a change to it changes the fingerprint shown on machines without
  // an identity. The last name has bytes above 0x7f, which are negative where char is signed; the
  // result must not depend on that.
  const Case cases[] = {
      {"zorv-laptop", "83b4·3a65·ada0·ec47"},
      {"", "1465·0fb0·739d·0383"},  // the hash's starting value itself
      {"h\xC3\xB6st", "e46d·c128·35b2·9327"},
  };
  for (const auto& c : cases) {
    SystemSummary summary;
    summary.hostname = c.hostname;
    EXPECT_EQ(identity_fingerprint(summary), c.fingerprint) << c.hostname;
  }
}

// A set of paths into a temporary folder that starts out without the files, so a test decides
// which of them exist.
struct SystemFiles {
  sim_device::testing::TempDir dir;
  // Built from dir, so dir must stay declared above it. The order is that of the fields in
  // SummaryPaths: os-release describes the system, osrelease the kernel.
  SummaryPaths paths{dir.path() / "os-release", dir.path() / "osrelease", dir.path() / "uptime",
                     dir.path() / "hostname",   dir.path() / "cpuinfo",   dir.path() / "meminfo"};

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a reader opens the file. Writing again replaces the old content.
  void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }
};

TEST(AboutSummaryTest, ReadsEachFileAndFallsBackWhenOneIsMissing) {
  SystemFiles files;
  // Nothing has been written yet, so each reader meets a missing file and must give its fallback
  // without failing the whole summary.
  const SystemSummary missing = read_system_summary(files.paths);
  EXPECT_EQ(missing.os, "unknown");
  EXPECT_EQ(missing.kernel, "unknown");
  EXPECT_EQ(missing.uptime, "unknown");
  EXPECT_EQ(missing.hostname, "this-device");
  EXPECT_EQ(missing.processor, "unknown");
  EXPECT_EQ(missing.memory, "unknown");
  // The architecture comes from the build and not from a file, so it is known even here.
  EXPECT_EQ(missing.architecture, build_architecture());

  files.write(files.paths.os_release, "PRETTY_NAME=\"Zorv 42\"\n");
  files.write(files.paths.kernel_release, "6.12.1-zorv\n");
  files.write(files.paths.uptime, "90061.5 3.0\n");
  files.write(files.paths.hostname, "zorv-laptop\n");
  files.write(files.paths.cpuinfo, "model name\t: AMD Ryzen 7 7840U\n");
  files.write(files.paths.meminfo, "MemTotal: 32768000 kB\n");
  const SystemSummary read = read_system_summary(files.paths);
  EXPECT_EQ(read.os, "Zorv 42");
  EXPECT_EQ(read.kernel, "6.12.1-zorv");
  EXPECT_EQ(read.uptime, "1d 1h 1m");
  EXPECT_EQ(read.hostname, "zorv-laptop");
  EXPECT_EQ(read.processor, "AMD Ryzen 7 7840U");
  // 32768000 / 1048576 is exactly 31.25, and the expected 31.3 fixes that a half is rounded up.
  EXPECT_EQ(read.memory, "31.3 GiB");
  // The system files say nothing about the identity. The pane fills these two fields later, from
  // its own reading.
  EXPECT_FALSE(read.identity_name);
  EXPECT_FALSE(read.identity_key);
}

// Reads the real files of the machine running the test, through the default paths. Host name and
// processor are not checked; on many ARM machines cpuinfo has no model name line.
TEST(AboutSummaryTest, ThisMachineAnswersEverySystemFile) {
  const SystemSummary here = read_system_summary();
  EXPECT_NE(here.os, "unknown");
  EXPECT_NE(here.kernel, "unknown");
  EXPECT_NE(here.uptime, "unknown");
  EXPECT_NE(here.memory, "unknown");
#if defined(__x86_64__)
  EXPECT_EQ(here.architecture, "x86_64");
#endif
}

// One folder goes through four states in order: absent, present with no active identity, active
// with a name, and active with a blank label. Each step builds on the files of the one before.
TEST(AboutSummaryTest, TheActiveIdentityGivesNameAndKey) {
  sim_device::testing::TempDir dir;
  const auto ids = dir.path() / "identities";
  sim_device::testing::ScopedEnv env("ZORV_IDENTITY_DIR", ids.c_str());
  const auto none_yet = read_workspace_identity();
  ASSERT_TRUE(none_yet) << "no identity folder is no failure";
  EXPECT_FALSE(none_yet->name);

  // An identity now exists, but there is no "active" file to select it, so neither name nor key
  // may be returned.
  std::filesystem::create_directories(ids / "me");
  std::ofstream(ids / "me" / "identity.json")
      << R"({"label":"  Alex Morgan \n","public_key":")" << std::string(64, 'a') << R"(","protection":0})";
  const auto none = read_workspace_identity();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->name) << "no identity is active yet";
  EXPECT_FALSE(none->key);

  // The file holds the name of the identity's folder; the newline after it must not become part of
  // that name.
  std::ofstream(ids / "active") << "me\n";
  const auto active = read_workspace_identity();
  ASSERT_TRUE(active) << active.error();
  // The label in the JSON has spaces and an escaped newline around it, which the reader trims.
  EXPECT_EQ(active->name, "Alex Morgan");
  ASSERT_TRUE(active->key);
  SystemSummary summary;
  summary.identity_key = active->key;
  // 64 hex digits make 32 bytes of 0xaa, and the first eight give four groups of aaaa.
  EXPECT_EQ(identity_fingerprint(summary), "aaaa·aaaa·aaaa·aaaa");

  // The rewritten file has a blank label and no protection field, yet must still be read. Name and
  // key are independent: losing the one keeps the other.
  std::ofstream(ids / "me" / "identity.json", std::ios::trunc)
      << R"({"label":"   ","public_key":")" << std::string(64, 'b') << R"("})";
  const auto blank = read_workspace_identity();
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_FALSE(blank->name) << "a blank label is no name";
  EXPECT_TRUE(blank->key);
}

// The identity is read on a worker: the pane's first build returns over a reading that has not
// answered, says the identity is not read, and shows it once it arrives; a reading that fails
// says why rather than drawing "Not connected".
TEST(AboutPaneTest, TheIdentityIsDrawnNotReadUntilItsReadingArrives) {
  struct Case {
    // What the reader returns once released: an identity, possibly without name or key, or the
    // reason it failed.
    std::expected<WorkspaceIdentity, std::string> answer;
    std::vector<std::string> shown;
  };
  // The second row is a reading that succeeded and found no identity, and only that may say "Not
  // connected". The failed one keeps "Not read" in its rows and adds a line with the reason.
  const Case cases[] = {
      {WorkspaceIdentity{.name = "Alex Morgan", .key = std::array<std::uint8_t, 32>{0xab, 0xcd}},
       {"Alex Morgan", "abcd·0000·0000·0000"}},
      {WorkspaceIdentity{}, {"Not connected"}},
      {std::unexpected(std::string("permission denied")),
       {"The workspace identity could not be read: permission denied", "Not read"}},
  };
  for (const Case& c : cases) {
    // Holds the reader back until the test has looked at the first build. The reader captures a
    // shared_future because, unlike the promise, it can be copied along with the lambda.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto pane = std::make_unique<AboutPane>(SummaryPaths{}, [released, answer = c.answer] {
      released.wait();
      return answer;
    });
    collab_doc::Document doc = control_doc::new_document();
    // One pass of the pane over the same document. An answer from the worker reaches the view
    // through such a pass, so the test has to keep calling it.
    const auto sync = [&] {
      zorv_ui::widget::SyncContext ctx;
      ctx.document = &doc;
      pane->sync(ctx);
    };
    // The reader is still blocked here. Were it run on this thread, the call would never return,
    // since the release comes further down.
    sync();
    using zorv_ui::testing::contains_text;
    EXPECT_TRUE(contains_text(*pane->content(), "Not read"));
    EXPECT_TRUE(contains_text(*pane->content(), "Checking…"));
    EXPECT_FALSE(contains_text(*pane->content(), "Not connected"));
    // The backup button does not wait for the identity; it is there from the first build.
    EXPECT_NE(zorv_ui::testing::find_by_control_id(*pane->content(), kBackupButtonId), nullptr);
    release.set_value();
    // A deadline, so a reading that never lands fails the checks below instead of hanging the
    // test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pane->work().busy() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sync();
    }
    // Draws an answer that arrived after the loop's last pass. If the work was already over when
    // the loop was reached, this is the first pass after the release.
    sync();
    for (const std::string& shown : c.shown) EXPECT_TRUE(contains_text(*pane->content(), shown)) << shown;
  }
  // Waits for the workers to end, so none of them runs on into the next test.
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

TEST(AboutContentTest, ShowsTheFactsAndTheBackupButtonRunsTheOpener) {
  SystemSummary summary;
  summary.os = "Zorv 42";
  summary.kernel = "6.12.1";
  summary.uptime = "2h 5m";
  summary.hostname = "zorv-laptop";
  summary.architecture = "x86_64";
  summary.processor = "AMD Ryzen 7 7840U";
  summary.memory = "31.3 GiB";
  int opened = 0;
  // No widget is passed for an unread identity, so the rows are drawn from the summary. It has no
  // name or key, hence "Not connected" and the fingerprint hashed from the host name. The opener
  // only counts, so no tool is started.
  auto tree = about_content(summary, [&] { ++opened; });
  using zorv_ui::testing::contains_text;
  for (const char* shown : {"zorv-laptop", "Zorv 42", "Workspace identity", "Not connected", "83b4·3a65·ada0·ec47",
                            "Identity backup", "System", "6.12.1", "x86_64", "2h 5m", "Hardware", "AMD Ryzen 7 7840U",
                            "31.3 GiB", "Create encrypted backup…"}) {
    EXPECT_TRUE(contains_text(*tree, shown)) << shown;
  }
  auto* button = dynamic_cast<zorv_ui::widget::Button*>(zorv_ui::testing::find_by_control_id(*tree, kBackupButtonId));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->bound_action());
  EXPECT_EQ(button->bound_action()->resource, "zorv.control:about.identity-backup.button");
  // A press sends the control's synthesized invoke; the button runs the opener when it arrives.
  const auto resources = button->resources();
  // Checked before the first resource is indexed below.
  ASSERT_EQ(resources.size(), 1u);
  const auto payload = resources[0]->actions[0].encode({}).payload;
  const auto answer = button->invoke_resource_operation_v2(
      zorv_ui::widget::OperationBody{.mode = 1, .kind = "zorv.ui.control.invoke", .payload = payload});
  EXPECT_TRUE(std::holds_alternative<zorv_ui::widget::Handled>(answer));
  EXPECT_EQ(opened, 1);
}

// The pane as the factory builds it: its button hands the person to the identity backup tool,
// which the simulated device records.
TEST(AboutContentTest, TheBuiltPanesButtonOpensTheIdentityBackupTool) {
  sim_device::testing::TempDir dir;
  const auto device = dir.path() / "device.json";
  // With a simulated device, opening the tool is recorded in this file instead of starting a
  // program on the machine.
  sim_device::testing::ScopedEnv simulated("ZORV_SIM_DEVICE", device.c_str());
  sim_device::testing::ScopedEnv identities("ZORV_IDENTITY_DIR", (dir.path() / "identities").c_str());
  auto pane = about_pane();
  collab_doc::Document doc = control_doc::new_document();
  zorv_ui::widget::SyncContext ctx;
  ctx.document = &doc;
  // The pass builds the view; the button has to exist before it can be looked up.
  pane->sync(ctx);
  auto* button = dynamic_cast<zorv_ui::widget::Button*>(zorv_ui::testing::find_by_control_id(*pane, kBackupButtonId));
  ASSERT_NE(button, nullptr);
  const auto payload = button->resources()[0]->actions[0].encode({}).payload;
  (void)button->invoke_resource_operation_v2(
      zorv_ui::widget::OperationBody{.mode = 1, .kind = "zorv.ui.control.invoke", .payload = payload});
  // The tool is opened on a worker.
  std::expected<std::vector<os_actions::tool_intent::ToolIntent>, std::string> opened;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The press only queues the work, so the record is polled. A file that cannot be read yet and an
  // empty list both mean "not yet"; after ten seconds the checks below report whichever is left.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    opened = os_actions::tool_intent::opened_tools(sim_device::Device(device));
  } while ((!opened || opened->empty()) && std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(opened) << opened.error();
  // Compares the whole list, so a second opening would fail as well.
  EXPECT_EQ(*opened, (std::vector{os_actions::tool_intent::ToolIntent::identity_backup()}));
}

// The pane's one control in the window, as a person uses it: a click on the backup button hands
// the person to the identity backup tool once, and the button is drawn again in the next frame.
TEST(AboutWindowTest, EveryControlActsOnceAndIsDrawnAfterwards) {
  sim_device::testing::TempDir dir;
  const auto device = dir.path() / "device.json";
  sim_device::testing::ScopedEnv simulated("ZORV_SIM_DEVICE", device.c_str());
  // Keeps the app's configuration inside the temporary folder, apart from that of the person
  // running the test.
  sim_device::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  sim_device::testing::ScopedEnv identities("ZORV_IDENTITY_DIR", (dir.path() / "identities").c_str());
  {
    // Lives in an inner block so that the window is gone before the workers are waited for, while
    // the folder and the environment are still in place.
    settings_app::testing::RootWindow window;
    window.app().select_pane(settings_app::Pane::About);
    // The pane is only selected so far; this pass draws it, so that the button can be found and
    // clicked.
    window.pass();
    ASSERT_TRUE(window.shows(kBackupButtonLabel));
    ASSERT_TRUE(window.click(kBackupButtonId));
    // The tool is opened on a worker.
    std::expected<std::vector<os_actions::tool_intent::ToolIntent>, std::string> opened;
    EXPECT_TRUE(window.until([&] {
      opened = os_actions::tool_intent::opened_tools(sim_device::Device(device));
      return opened && !opened->empty();
    }));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, (std::vector{os_actions::tool_intent::ToolIntent::identity_backup()}));
    // Draws a frame after the click, so the lookup below sees the rebuilt view.
    window.pass();
    EXPECT_NE(zorv_ui::testing::find_by_control_id(window.root(), kBackupButtonId), nullptr);
  }
  // What the window started ends before its folder goes.
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

}  // namespace panes::about

}  // namespace about_test
