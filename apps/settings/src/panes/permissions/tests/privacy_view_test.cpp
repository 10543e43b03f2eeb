// The pane's cards over given facts, and the pane widget while its workers gather them: the
// loading state, the answers as they arrive, and a worker that never ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "pane_support/work_place.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_actions/resource.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"

namespace panes::permissions {
namespace privacy_view_test {

namespace w = zorv_ui::widget;
using privacy::MuteState;
using privacy::PrivacyStatus;
using privacy::SwitchState;
using privacy::UseDevice;

// Flattens the tree to its texts in the order the testing helper lists them. `value_after` and the
// order test below both lean on that order, so a row's label has to come directly before its
// value.
std::vector<std::string> texts_of(w::Widget& tree) { return zorv_ui::testing::texts(tree); }

// The text right after `label` (an information row's value).
std::string value_after(w::Widget& tree, std::string_view label) {
  const auto all = texts_of(tree);
  // The match is on the whole text and stops at the first hit: "Microphone" does not stop at
  // "Microphone mute", and a label that occurs twice gives the value after its first occurrence.
  const auto it = std::find(all.begin(), all.end(), label);
  if (it == all.end() || it + 1 == all.end()) return "(no row " + std::string(label) + ")";
  return *(it + 1);
}

TEST(PrivacyHardware, KillSwitchLabels) {
  struct Case {
    SwitchState state;
    bool present;
    std::string_view shown;
  };
  // Presence decides the text where no switch is reported: the same `not_reported` reads "Present"
  // or "Not available". A reported switch speaks for itself, so `available` with `present` false
  // still reads "Available".
  const Case cases[] = {
      {SwitchState::not_reported, true, "Present \u00b7 no kill switch reported"},
      {SwitchState::not_reported, false, "Not available"},
      {SwitchState::available, false, "Available"},
      {SwitchState::software_blocked, true, "Blocked by software"},
      {SwitchState::hardware_blocked, true, "Blocked by hardware"},
  };
  for (const auto& c : cases) EXPECT_EQ(kill_switch_label(c.state, c.present), c.shown);
}

TEST(PrivacyHardware, MicrophoneIsPresentUnlessItsMuteIsUnavailable) {
  struct Case {
    MuteState mute;
    std::string_view microphone;
    std::string_view mute_shown;
  };
  // The microphone's switch stays `not_reported` in each case, so the mute alone moves its row:
  // `listening` and `muted` both prove a microphone is there, while `unavailable` turns the row to
  // "Not available".
  const Case cases[] = {
      {MuteState::listening, "Present \u00b7 no kill switch reported", "Listening allowed"},
      {MuteState::muted, "Present \u00b7 no kill switch reported", "Muted"},
      {MuteState::unavailable, "Not available", "Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mute_shown));
    PrivacyFacts facts;
    // The camera's fields are the same in all three cases, so its row must stay "Available"
    // whatever the microphone's mute says.
    facts.camera = PrivacyStatus{.camera_switch = SwitchState::available,
                                 .camera_present = true,
                                 .microphone_switch = SwitchState::not_reported,
                                 .microphone_mute = c.mute,
                                 .uses = {}};
    // Each side has a reading of its own in the facts. Here one status serves for both, as it
    // carries the fields of both sides.
    facts.microphone = facts.camera;
    auto tree = privacy_content(facts, {});
    EXPECT_EQ(value_after(*tree, "Camera"), "Available");
    EXPECT_EQ(value_after(*tree, "Microphone"), c.microphone);
    EXPECT_EQ(value_after(*tree, "Microphone mute"), c.mute_shown);
  }
}

TEST(PrivacyHardware, ActiveUsesInOrderOrTheSingleText) {
  PrivacyFacts facts;
  // A default status is a reading that was made and found no uses. Both sides need one here,
  // because the sentence about no application is a claim about what was read; the view tests below
  // check that it stays away when the microphone was not read.
  facts.camera = PrivacyStatus{};
  facts.microphone = PrivacyStatus{};
  auto idle = privacy_content(facts, {});
  EXPECT_TRUE(zorv_ui::testing::contains_text(*idle, "No application is using the camera or microphone now."));

  // Each part's own uses: the camera's from the camera's reading, the microphone's from its own.
  const std::vector<privacy::ActiveUse> uses = {{"Firefox", UseDevice::camera}, {"Recorder \u00b7 Memo", UseDevice::microphone}};
  // Both readings carry both uses, so the view has to pick from each by device: Firefox from the
  // camera's reading, Recorder from the microphone's.
  facts.camera->uses = uses;
  facts.microphone->uses = uses;
  auto busy = privacy_content(facts, {});
  EXPECT_FALSE(zorv_ui::testing::contains_text(*busy, "No application is using the camera or microphone now."));
  EXPECT_EQ(value_after(*busy, "Firefox"), "Using camera");
  EXPECT_EQ(value_after(*busy, "Recorder \u00b7 Memo"), "Using microphone");
}

TEST(PrivacyContent, CardsInOrderWithTheSecurityFactsAndTheAccessItems) {
  PrivacyFacts facts;
  facts.camera = PrivacyStatus{};
  facts.microphone = PrivacyStatus{};
  // The fields go in the order disk encryption, Secure Boot, firewall. Three different labels are
  // used, so a swapped pair would show in the rows checked below.
  facts.security = SecurityFacts{label::kEncrypted, label::kDisabled, label::kUnavailable};
  // Two workspaces hold 2 + 1 rows, which matches the `grant_count` of 3 and gives the landmark "3
  // grants across 2 workspaces". The application org.a stands in both, so grants must be grouped
  // by workspace first and by application within it.
  facts.access = AccessOverview{
      .workspaces = {{.title = "Studio",
                      .apps = {{.app_id = "org.a",
                                .rows = {{"Capture video", "Camera", GrantTone::camera, "Always"}}},
                               {.app_id = "org.b", .rows = {{"Any host", "Network", GrantTone::network, "Once"}}}}},
                     {.title = "Workspace",
                      .apps = {{.app_id = "org.a", .rows = {{"Capture audio", "Microphone", GrantTone::microphone,
                                                             "Until log out"}}}}}},
      .grant_count = 3};
  auto tree = privacy_content(facts, {});
  EXPECT_EQ(value_after(*tree, "Disk encryption"), "Encrypted");
  EXPECT_EQ(value_after(*tree, "Secure Boot"), "Disabled");
  EXPECT_EQ(value_after(*tree, "Firewall"), "Unavailable");
  const auto all = texts_of(*tree);
  std::vector<std::string> order;
  // A grant's texts are expected as kind, capability, expiry, although the row is built with the
  // capability first: {"Capture video", "Camera", ..., "Always"} is drawn as "Camera", "Capture
  // video", "Always".
  for (const char* landmark :
       {"This device", "Privacy hardware", "Active privacy use", "Device security",
        "Workspace access \u00b7 read-only overview", "Open current workspace access", "3 grants across 2 workspaces",
        "Studio", "org.a", "Camera", "Capture video", "Always", "org.b", "Network", "Any host", "Once", "Workspace",
        "Microphone", "Capture audio", "Until log out", "Where enforcement happens"}) {
    order.emplace_back(landmark);
  }
  // Each landmark appears after the one before it.
  auto from = all.begin();
  for (const auto& landmark : order) {
    // The search resumes where the last match ended, so "Camera" after "org.a" has to be the
    // grant's text and cannot be satisfied by the hardware card's earlier row. Other texts may lie
    // between two landmarks.
    from = std::find(from, all.end(), landmark);
    // This must stop the test and not just record a failure, since the step after it would move an
    // iterator past the end.
    ASSERT_NE(from, all.end()) << landmark << " missing or out of order";
    // Stepping past the match keeps one text from serving for two landmarks.
    ++from;
  }
}

TEST(PrivacyContent, UnavailableAndEmptyAccessRecords) {
  PrivacyFacts facts;
  // With `access` left empty the record could not be read, which is a different answer from a
  // record that was read and holds no grants. Each of the two sentences must exclude the other.
  auto unavailable = privacy_content(facts, {});
  EXPECT_TRUE(zorv_ui::testing::contains_text(*unavailable, "Workspace access status unavailable"));
  EXPECT_FALSE(zorv_ui::testing::contains_text(*unavailable, "No workspace access grants"));

  // An engaged but default overview: the record was read, with no workspaces and a count of zero.
  // The sentence about no grants then takes the place of the count line, so no "0 grants across 0
  // workspaces" appears.
  facts.access = AccessOverview{};
  auto empty = privacy_content(facts, {});
  EXPECT_TRUE(zorv_ui::testing::contains_text(*empty, "No workspace access grants"));
  EXPECT_FALSE(zorv_ui::testing::contains_text(*empty, "Workspace access status unavailable"));
  EXPECT_FALSE(zorv_ui::testing::contains_text(*empty, "0 grants across 0 workspaces"));
}

TEST(PrivacyContent, TheButtonRunsItsHandlerThroughItsControlAction) {
  int opened = 0;
  auto tree = privacy_content(PrivacyFacts{}, [&] { ++opened; });
  // Casting a null result gives null again, so the assertion below covers both a control that was
  // not found and one that is no button.
  auto* button = dynamic_cast<w::Button*>(zorv_ui::testing::find_by_control_id(*tree, kOpenAccessId));
  ASSERT_NE(button, nullptr);
  // Checked with an assertion because the next line dereferences the bound action.
  ASSERT_TRUE(button->bound_action());
  EXPECT_EQ(button->bound_action()->resource, "zorv.control:open-workspace-privacy");
  // The payload comes from the button's own declared action, encoded with no arguments, so the
  // test covers the encoding and the decoding together and does not depend on the payload's
  // format.
  const auto payload = button->resources()[0]->actions[0].encode({}).payload;
  // The operation is handed to the button directly, without a pointer event, so this checks the
  // path by which an action reaches the handler from outside the widget.
  const auto answer = button->invoke_resource_operation_v2(
      w::OperationBody{.mode = 1, .kind = "zorv.ui.control.invoke", .payload = payload});
  EXPECT_TRUE(std::holds_alternative<w::Handled>(answer));
  EXPECT_EQ(opened, 1);
}

// Sources whose readings wait until the test runs them: the pane is built on a work place whose
// workers are the test's.
struct HeldJobs {
  // Jobs in the order they were started. They run on the test's own thread when `run_all` is
  // called, which lets a test look at the pane before any answer has come.
  std::deque<std::move_only_function<void()>> jobs;
  // When set, the place's starter reports that the job was not started and the job is dropped
  // unrun. Set it before `build`, since building the pane already starts its readings.
  bool refuse = false;
  // The starter captures `this`, so a HeldJobs must stay where it is and outlive every pane built
  // on its place. The tests declare it before the harness, which therefore is destroyed first.
  std::shared_ptr<settings_app::WorkPlace> place = std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [this](std::optional<std::string>, std::move_only_function<void()> job) {
        if (refuse) return false;
        jobs.push_back(std::move(job));
        return true;
      });

  // Gives both sides the same status and answers the security commands from fixed texts. `nft`
  // decides the firewall: firewall-cmd gets no result here, so "" leads to "Not active" and a
  // ruleset to the nftables label. A test may replace single members before handing the sources to
  // `build`.
  PrivacySources sources(PrivacyStatus status, std::optional<std::string> nft) {
    return PrivacySources{
        .state_path = [] { return std::nullopt; },
        .status = [status](privacy::Side) { return status; },
        .run = [nft](std::string_view program, const std::vector<std::string>&) -> std::optional<std::string> {
          if (program == "findmnt") return "/dev/vda";
          // "disk" names no "crypt" layer, so the root device counts as not encrypted.
          if (program == "lsblk") return "disk";
          if (program == "nft") return nft;
          return std::nullopt;
        },
        .efivars = "/nonexistent/efivars",
        .open_access = {},
    };
  }
  w::WidgetBox build(PrivacySources sources) {
    // The place applies while `building` is alive, so it has to be made before the view and last
    // until the view is built.
    const settings_app::WorkPlace::Building building(place);
    return build_privacy_view(std::move(sources));
  }
  void run_all() {
    // The queue is looked at afresh on each turn, so a job started by a running job is run in the
    // same call.
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      // The job is taken off the queue before it runs, so it can add new jobs behind it, and one
      // that throws is not left at the front.
      jobs.pop_front();
      job();
    }
  }
};

// The pane synced over the application's document, as the window syncs it.
struct PaneHarness : zorv_ui::testing::Harness {
  explicit PaneHarness(w::WidgetBox pane, zorv_ui::Size size = {1280, 800})
      : zorv_ui::testing::Harness(std::move(pane), size) {
    // Done in the constructor so that the document is in place before a test's first `sync`.
    use_action_document();
  }
};

TEST(PrivacyView, ChecksMeanwhileAndShowsEachAnswerWhenItArrives) {
  HeldJobs held;
  PrivacyStatus status;
  status.camera_switch = SwitchState::software_blocked;
  status.camera_present = true;
  status.microphone_mute = MuteState::muted;
  auto sources = held.sources(status, "");
  std::vector<privacy::Side> asked;
  // Replaces the plain status source with one that also notes the side asked for. `asked` is
  // captured by reference and declared before the harness, so it outlives the pane.
  sources.status = [status, &asked](privacy::Side side) {
    asked.push_back(side);
    return status;
  };
  PaneHarness harness(held.build(std::move(sources)));
  harness.sync();
  harness.layout();
  // The pane itself is the harness's root. The harness keeps owning it, and this pointer is good
  // for as long as the harness lives.
  auto* view = dynamic_cast<PrivacyView*>(&harness.root());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->checking());
  ASSERT_EQ(held.jobs.size(), 4u) << "the camera, the microphone, the security facts and the record each on a worker";
  // No job has run yet, so each of the six fact rows must show that it is waiting; a default value
  // here would look like an answer.
  for (const char* row : {"Camera", "Microphone", "Microphone mute", "Disk encryption", "Secure Boot", "Firewall"}) {
    EXPECT_EQ(value_after(harness.root(), row), "Checking\u2026") << row;
  }

  // Runs the four held jobs on this thread. Their answers reach the drawn texts with the `sync`
  // that follows.
  held.run_all();
  harness.sync();
  harness.layout();
  EXPECT_FALSE(view->checking());
  // One reading of each side at the opening: the audio server is not asked twice.
  std::ranges::sort(asked);
  // Sorted first, because the order in which the two sides are read is not part of what is
  // promised; that each is read once is.
  EXPECT_EQ(asked, (std::vector<privacy::Side>{privacy::Side::camera, privacy::Side::microphone}));
  EXPECT_EQ(value_after(harness.root(), "Camera"), "Blocked by software");
  EXPECT_EQ(value_after(harness.root(), "Microphone mute"), "Muted");
  // From the fixed answers: lsblk's "disk" gives "Not encrypted", the missing efivars folder gives
  // "Unavailable", and nft's empty output gives "Not active".
  EXPECT_EQ(value_after(harness.root(), "Disk encryption"), "Not encrypted");
  EXPECT_EQ(value_after(harness.root(), "Secure Boot"), "Unavailable");
  EXPECT_EQ(value_after(harness.root(), "Firewall"), "Not active");
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Checking\u2026"));
}

TEST(PrivacyView, AWorkerThatNeverRanLeavesNoFactChecking) {
  HeldJobs held;
  held.refuse = true;
  // The sources would give real answers, a loaded ruleset among them. "Not read" below therefore
  // shows that the pane claims nothing it did not learn.
  auto sources = held.sources(PrivacyStatus{}, std::string("table inet filter {}"));
  PaneHarness harness(held.build(std::move(sources)));
  harness.sync();
  harness.layout();
  harness.sync();
  harness.layout();
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Checking\u2026"));
  // Nothing was read: no fact is claimed, not even "Unavailable".
  EXPECT_EQ(value_after(harness.root(), "Firewall"), "Not read");
  EXPECT_EQ(value_after(harness.root(), "Camera"), "Not read");
  // Nothing was read of the microphone: neither "unavailable" nor "nobody records".
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Microphone mute"));
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "No application is using the camera or microphone now."));
  // Just the start is compared: the sentence goes on with a reason, whose wording this test leaves
  // open.
  EXPECT_TRUE(std::ranges::any_of(texts_of(harness.root()), [](const std::string& t) {
    return t.starts_with("Microphone use could not be read: ");
  }));
}

TEST(PrivacyView, AGatheringThatThrowsShowsWhatCouldNotBeLearnt) {
  HeldJobs held;
  auto sources = held.sources(PrivacyStatus{}, "");
  // The text of the exception matters: the pane is expected to show it after its own "could not be
  // read: ".
  sources.status = [](privacy::Side) -> PrivacyStatus { throw std::runtime_error("audio graph gone"); };
  sources.run = [](std::string_view, const std::vector<std::string>&) -> std::optional<std::string> {
    throw std::runtime_error("no pipes");
  };
  PaneHarness harness(held.build(std::move(sources)));
  // The exceptions have to be caught inside the jobs. One that escaped would leave `run_all` and
  // fail the test before anything is drawn.
  held.run_all();
  harness.sync();
  harness.layout();
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Checking\u2026"));
  EXPECT_EQ(value_after(harness.root(), "Disk encryption"), "Not read");
  EXPECT_EQ(value_after(harness.root(), "Camera"), "Not read");
  for (const char* line : {"The device's security could not be read: no pipes",
                           "The camera could not be read: audio graph gone"}) {
    EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), line)) << line;
  }
  // One status source fails for both sides, yet the microphone's failure stands twice: in the
  // hardware card and in the list of uses, as both draw on its reading.
  EXPECT_EQ(std::ranges::count(texts_of(harness.root()), "Microphone use could not be read: audio graph gone"), 2);
  // Each part that failed offers its own Refresh.
  for (const auto part : {kCameraPart, kMicrophonePart, kSecurityPart}) {
    EXPECT_NE(zorv_ui::testing::find_by_control_id(harness.root(), std::string(part) + ".refresh"), nullptr) << part;
  }
}

// The audio server did not answer: the microphone's rows and the list of uses say so (the camera's
// part, read elsewhere, stays), and while the pane is shown the microphone is read again on its
// own, the audio server asked again first, until it answers; then the recorder is drawn.
TEST(PrivacyView, AMicrophoneNotReadSaysWhyAndIsReadAgainUntilTheServerAnswers) {
  HeldJobs held;
  // A reading can be partly good: the camera and its use are filled in, while `microphone_unread`
  // holds why the microphone's half is missing. The camera's rows must be drawn from it all the
  // same.
  PrivacyStatus silent;
  silent.camera_present = true;
  silent.uses = {{"cheese", UseDevice::camera}};
  silent.microphone_unread = "pw-dump timed out after 2500 ms";
  PrivacyStatus answered = silent;
  answered.microphone_unread.reset();
  answered.microphone_mute = MuteState::listening;
  // Added to the camera's use and not put in its place, so both sides have a use once the server
  // answers.
  answered.uses.push_back({"Recorder \u00b7 /dev/null", UseDevice::microphone});
  int asked_again = 0;
  auto sources = held.sources(silent, "");
  // The server answers once it was asked again twice.
  sources.status = [&](privacy::Side) { return asked_again >= 2 ? answered : silent; };
  sources.ask_audio_again = [&] { ++asked_again; };
  // Gives a reason until the server has been asked again once. The first reading is thus explained
  // by this text and not by the status's own "pw-dump timed out", and the change of text below
  // shows that the retry got past it.
  sources.audio_absent = [&]() -> std::optional<std::string> {
    if (asked_again > 0) return std::nullopt;
    return std::string("no PipeWire server answers");
  };
  PaneHarness harness(held.build(std::move(sources)));
  auto* view = dynamic_cast<PrivacyView*>(&harness.root());
  ASSERT_NE(view, nullptr);
  // One round: finish the started jobs, then bring their answers into the tree and lay it out.
  const auto step = [&] {
    held.run_all();
    harness.sync();
    harness.layout();
  };
  // The pane base's pass as it runs once the microphone's time to be asked again has come.
  const auto later = [&] {
    // Passes a time six seconds ahead in place of sleeping, so the waiting time counts as over.
    // The pass only starts the new reading; `step` then runs it and draws the result.
    view->parts().run(*view, view->work().ledger(), std::chrono::steady_clock::now() + std::chrono::seconds(6));
    step();
  };
  step();

  // The server found absent at start is the reason given.
  const std::string unread = "Microphone use could not be read: no PipeWire server answers";
  EXPECT_EQ(std::ranges::count(texts_of(harness.root()), unread), 2) << "in the hardware card and the use list";
  EXPECT_EQ(value_after(harness.root(), "Camera"), "Present \u00b7 no kill switch reported");
  EXPECT_EQ(value_after(harness.root(), "cheese"), "Using camera");
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Microphone mute"));
  EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "No application is using the camera or microphone now."));
  EXPECT_NE(zorv_ui::testing::find_by_control_id(harness.root(), std::string(kMicrophonePart) + ".refresh"), nullptr);
  EXPECT_TRUE(held.jobs.empty()) << "the microphone was asked again before its time";
  // With no job running, a deadline is what gets an idle pane to run again; without it the retry
  // would wait for some other event.
  EXPECT_TRUE(view->next_wake_deadline()) << "nothing wakes the pane to ask the microphone again";

  // The next reading asks the server again; it still does not answer, in its own words now.
  later();
  // One retry has been made: the count is 1, so the absent reason is gone, and the status, still
  // silent below 2, shows its own.
  EXPECT_EQ(asked_again, 1);
  EXPECT_EQ(std::ranges::count(texts_of(harness.root()),
                               "Microphone use could not be read: pw-dump timed out after 2500 ms"),
            2);

  // Then it answers: the recorder is drawn, and nothing more is asked.
  later();
  EXPECT_EQ(asked_again, 2);
  EXPECT_EQ(value_after(harness.root(), "Recorder \u00b7 /dev/null"), "Using microphone");
  EXPECT_EQ(value_after(harness.root(), "Microphone mute"), "Listening allowed");
  EXPECT_FALSE(std::ranges::any_of(texts_of(harness.root()),
                                   [](const std::string& t) { return t.starts_with("Microphone use could not"); }));
  // The deadline has to go once the microphone was read, or the pane would keep waking with
  // nothing to ask. The further `sync` checks that drawing again starts no reading either.
  EXPECT_FALSE(view->next_wake_deadline());
  harness.sync();
  EXPECT_TRUE(held.jobs.empty()) << "a microphone that was read is read again";
}

}  // namespace privacy_view_test
}  // namespace panes::permissions

namespace panes::permissions {
namespace privacy_view_test {

// The whole pane over a record with grants in two workspaces and over a damaged one, with this
// machine's facts; with PRIVACY_RENDER_DIR set each is drawn there for a person to look at.
TEST(PrivacyView, GrantsInTwoWorkspacesAndADamagedRecordAsAPersonSeesThem) {
  sim_device::testing::TempDir dir;
  // Points the simulated device at a path in the temporary folder for the length of this test, so
  // no device file from the surroundings is used.
  sim_device::testing::ScopedEnv device("ZORV_SIM_DEVICE", (dir.path() / "device.json").c_str());
  const auto state = dir.path() / "state.json";
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> shown;
  };
  // The first record holds 4 + 3 = 7 grants in two workspaces, and its raw scopes must come out as
  // words: "screencast" as "Screen sharing", "remote-desktop" as "Remote control", host "*" as
  // "Any host". The second is cut off in the middle of a grant, so the whole record counts as
  // unavailable, though a workspace name can still be made out in it.
  const Case cases[] = {
      {"privacy-grants",
       R"({"workspaces":[{"name":"Design studio","capabilities":[)"
       R"({"subject":{"Principal":{"App":"org.zorv.Meet"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read","expiry":"EndOfSession"},)"
       R"({"subject":{"Principal":{"App":"org.zorv.Meet"}},"scope":{"Device":"screencast"},"effect":"Grant","verb":"Read","expiry":"AfterUse"},)"
       R"({"subject":{"Principal":{"App":"org.zorv.Sketch"}},"scope":{"FsPath":"/home/alex/Design"},"effect":"Grant","verb":"Write"},)"
       R"({"subject":{"Principal":{"App":"org.zorv.Sketch"}},"scope":{"NetHost":"assets.example.org"},"effect":"Grant","verb":"Read","expiry":{"AtUnix":1800000000}}]},)"
       R"({"name":"Family","capabilities":[)"
       R"({"subject":{"Principal":{"App":"org.zorv.Photos"}},"scope":{"FsPath":"/home/alex/Pictures"},"effect":"Grant","verb":"Read"},)"
       R"({"subject":{"Principal":{"App":"org.zorv.Support"}},"scope":{"Device":"remote-desktop"},"effect":"Grant","verb":"Write","expiry":"AfterUse"},)"
       R"({"subject":{"Principal":{"App":"org.zorv.Support"}},"scope":{"NetHost":"*"},"effect":"Grant","verb":"Read"}]}]})",
       {"7 grants across 2 workspaces", "Design studio", "Family", "Screen sharing", "Remote control", "Any host"}},
      {"privacy-unavailable", R"({"workspaces":[{"name":"Family","capabilities":[{"subject":)",
       {"Workspace access status unavailable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary that closes at the end of the statement, so the record is fully
    // written before the pane reads it. Opening it also empties the file, so the second case does
    // not keep the tail of the longer first record.
    std::ofstream(state, std::ios::binary) << c.record;
    // The hardware and security facts come from the machine the test runs on and may differ from
    // one to the next. For that reason the expected texts are all from the access record, whose
    // path is replaced below.
    auto sources = PrivacySources::system();
    sources.state_path = [state] { return std::optional(state); };
    // Readings done at once, where they are started.
    const auto place = std::make_shared<settings_app::WorkPlace>(
        local_state::new_status(), [](std::optional<std::string>, std::move_only_function<void()> job) {
          // Run inside the starter, so a reading is finished by the time the start returns, and no
          // `run_all` is needed before the first `sync`.
          job();
          return true;
        });
    const settings_app::WorkPlace::Building building(place);
    PaneHarness harness(build_privacy_view(std::move(sources)), zorv_ui::Size{1000, 2000});
    harness.sync();
    harness.layout();
    // One pass has to be enough to show the answers, since the readings were done while the pane
    // was being built.
    for (const auto& text : c.shown) EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), text)) << text;
    EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), "Checking\u2026"));
    // Without the variable nothing is rendered or written, and the checks above are the whole
    // test. With it, each case gives one picture in the dark theme, named after the case; the
    // result of writing it does not affect the test.
    if (const char* out = std::getenv("PRIVACY_RENDER_DIR")) {
      auto surface = harness.render(zorv_ui::theme::Theme::dark());
      (void)zorv_ui::draw::write_png(surface.get(), std::string(out) + "/" + c.name + ".png");
    }
  }
}

}  // namespace privacy_view_test
}  // namespace panes::permissions
