// What the Displays pane shows: the outputs at a glance, each output's rows by what it can do,
// the transaction card in each state, and the colour-profile labels the view, the catalogue and
// the runner all agree on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "panes/display/display_section.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"
#include "settings_app/runner_steps.hpp"
#include "settings_app/testing/binding_table.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace display_view_test {

using namespace panes::display;
namespace t = zorv_ui::testing;
using records::DisplayOperation;
using settings_store::hardware::TransactionState;
using sim_device::Json;

// The pane on a simulated device of its own, laid out in a window.
struct Shown {
  // Declaration order matters: env and device take their path from dir, and members are destroyed
  // in reverse, so the harness and its pane go while the folder and the environment setting are
  // still in place.
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv env{sim_device::kPathEnv, (dir.path() / "device.json").c_str()};
  sim_device::Device device = sim_device::testing::seeded(dir.path() / "device.json");
  // Not owned: it points at the pane inside harness, and stays null until show() has run.
  DisplayPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  // Hands the change the outputs array itself, to alter in place. Tests call it before show(), so
  // the pane's first reading already has the edit. A failed ASSERT here leaves only this helper;
  // the calling test goes on.
  void edit_outputs(const std::function<void(Json&)>& change) {
    ASSERT_TRUE(device.update("displays", [&](Json& s) -> std::expected<void, std::string> {
      change(s["outputs"]);
      return {};
    }));
  }
  void show(zorv_ui::Size window = {1280, 800}) {
    DisplaySources sources;
    sources.settings = [] { return settings_app::LocalSettings{}; };
    sources.update_prefs = [](const DisplaySources::PrefsChange&) -> std::expected<void, std::string> { return {}; };
    // The job runs on the calling thread, so it has finished by the time this returns and no test
    // has to wait for a save.
    sources.saves = [](std::function<void()> job) {
      job();
      return true;
    };
    sources.probe = [] { return std::make_pair(0.6F, true); };
    auto owned = load_state_with(std::move(sources));
    // Taken before the move below, after which owned is empty.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), window);
    // Waits for the first reading in at most 200 rounds of 5 ms, about a second, syncing the
    // harness in each round. Running out of rounds is not a failure here; the test's own
    // expectations then meet whatever has been drawn.
    for (int i = 0; i < 200 && pane->reading(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      harness->sync();
    }
    // The loop may not have run at all if the reading was already over, so sync once more before
    // the layout.
    harness->sync();
    harness->layout();
  }
  zorv_ui::widget::Widget& root() { return harness->root(); }
  bool has(std::string_view control_id) { return t::find_by_control_id(root(), control_id) != nullptr; }
  bool shows(std::string_view text) { return t::contains_text(root(), text); }
  // A missing control and one that is not a dropdown both give an empty list, so a comparison with
  // the expected labels fails instead of dereferencing null.
  std::vector<std::string> options(std::string_view control_id) {
    auto* d = dynamic_cast<zorv_ui::widget::dropdown::Dropdown*>(t::find_by_control_id(root(), control_id));
    return d ? d->model().options() : std::vector<std::string>{};
  }
};

TEST(DisplayPaneView, DefaultDeviceShowsBothOutputsBoundToTheirActions) {
  Shown shown;
  shown.show();
  for (auto text : {"Displays", "Built-in display", "DELL U2723QE", "Active \u00b7 primary", "Active", "Brightness",
                    "Automatic brightness", "Night light", "Display configuration", "No unapplied display changes."}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  EXPECT_FALSE(shown.shows("Connect a second display to extend or mirror your screen."))
      << "two displays are connected already";
  // Each row pairs a control id with the resource and action it must be bound to. Controls for the
  // pane as a whole go to the displays section, while an output's controls go to the resource
  // named after its connector. The spelling can differ between the two sides: color_profile in the
  // control id, color-profile in the action.
  settings_app::testing::expect_bound(shown.root(), {{"display.brightness", "settings.section:displays", "brightness"},
                                       {"display.auto_brightness", "settings.section:displays", "auto_brightness"},
                                       {"display.night_light", "settings.section:displays", "night_light"},
                                       {"display.night_light_temperature", "settings.section:displays", "night_light_temperature"},
                                       {"display.output.HDMI-A-1.mode", "settings.display-output:HDMI-A-1", "mode"},
                                       {"display.output.HDMI-A-1.hdr", "settings.display-output:HDMI-A-1", "hdr"},
                                       {"display.output.eDP-1.color_profile", "settings.display-output:eDP-1", "color-profile"},
                                       {"display.output.eDP-1.position", "settings.display-output:eDP-1", "position"}});
  EXPECT_FALSE(shown.has("display.output.eDP-1.hdr")) << "the panel cannot switch HDR";
  EXPECT_TRUE(shown.shows("Not supported by this display"));
}

TEST(DisplayPaneView, OutputRowsFollowWhatTheOutputCanDo) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> controls;
    std::vector<std::string_view> absent_controls;
  };
  // In the seeded device o[0] is eDP-1 and o[1] is HDMI-A-1, so each change touches one output. In
  // the "no profiles" case eDP-1 loses its dropdown and gets the text, while HDMI-A-1 keeps its
  // own.
  const Case cases[] = {
      {"no modes", [](Json& o) { o[1]["modes"] = Json::array(); },
       {"Compositor capability data unavailable"}, {}, {"display.output.HDMI-A-1.mode"}},
      {"HDR available", [](Json&) {}, {}, {"display.output.HDMI-A-1.hdr"}, {}},
      {"HDR reported by the display only",
       [](Json& o) {
         // What the display reports is not enough for a switch: with hdr_reported true but
         // hdr_available false, the row explains itself in text and has no control.
         o[1]["hdr_available"] = false;
         o[1]["hdr_reported"] = true;
       },
       {"Display support detected; compositor output support unavailable"}, {}, {"display.output.HDMI-A-1.hdr"}},
      {"VRR available", [](Json& o) { o[1]["vrr_available"] = true; }, {}, {"display.output.HDMI-A-1.vrr"}, {}},
      {"no profiles", [](Json& o) { o[0]["color_profiles"] = Json::array(); },
       {"System default \u00b7 no valid ICC profiles detected"}, {"display.output.HDMI-A-1.color_profile"},
       {"display.output.eDP-1.color_profile"}},
  };
  for (const auto& c : cases) {
    // A fresh device for each case, so that one case's edit does not carry over into the next.
    Shown shown;
    shown.edit_outputs(c.change);
    shown.show();
    for (auto text : c.shown) EXPECT_TRUE(shown.shows(text)) << c.name << ": " << text;
    for (auto id : c.controls) EXPECT_TRUE(shown.has(id)) << c.name << ": " << id;
    for (auto id : c.absent_controls) EXPECT_FALSE(shown.has(id)) << c.name << ": " << id;
  }
}

TEST(DisplayPaneView, OneOutputOffersOnlyAutomaticAndTheHintForASecond) {
  Shown shown;
  // Removes HDMI-A-1. With no other output to be placed beside or to mirror, both dropdowns are
  // left with their single neutral choice.
  shown.edit_outputs([](Json& o) { o.erase(1); });
  shown.show();
  EXPECT_TRUE(shown.shows("Connect a second display to extend or mirror your screen."));
  EXPECT_FALSE(shown.shows("DELL U2723QE"));
  EXPECT_EQ(shown.options("display.output.eDP-1.position"), (std::vector<std::string>{"Automatic"}));
  EXPECT_EQ(shown.options("display.output.eDP-1.mirror"), (std::vector<std::string>{"Extend workspace"}));
}

TEST(DisplayPaneView, TransactionCardFollowsTheTransaction) {
  using settings_store::hardware::DisplayTransaction;
  // Every transaction here has the id 7; only the state, message and deadline vary between cases.
  auto transaction = [](TransactionState state, std::optional<std::string> message = std::nullopt,
                        std::optional<std::uint64_t> deadline = std::nullopt) {
    return std::optional(DisplayTransaction{.id = 7, .state = state, .message = std::move(message), .deadline_ms = deadline});
  };
  // A fixed time passed to the card, so the countdown does not depend on the clock. A deadline of
  // 51,500 leaves 1,500 ms, drawn as 2 seconds and not cut to 1; one of 49,999 is already past and
  // must give 0, although the unsigned difference would wrap to a huge number.
  constexpr std::uint64_t kNow = 50'000;
  struct Case {
    const char* name;
    std::optional<DisplayTransaction> transaction;
    bool staged;
    std::vector<std::string_view> shown;
    std::vector<std::string_view> hidden;
  };
  // The card depends on the transaction and on whether edits are staged. A kept transaction gives
  // way to newly staged edits, and a rejected one offers "Try again" only when something is staged
  // to try.
  const Case cases[] = {
      {"nothing", std::nullopt, false, {"Display configuration", "No unapplied display changes."}, {"Apply"}},
      {"staged", std::nullopt, true, {"Apply display changes", "Test staged layout", "Apply"}, {}},
      {"kept, staged again", transaction(TransactionState::kept), true, {"Apply display changes"}, {}},
      {"requested", transaction(TransactionState::requested), false,
       {"Applying display configuration", "The compositor is validating and applying the output plan\u2026"}, {}},
      {"revert requested with a message", transaction(TransactionState::revert_requested, "Restoring"), false,
       {"Applying display configuration", "Restoring"}, {}},
      {"under test, 1.5 s left", transaction(TransactionState::under_test, std::nullopt, kNow + 1'500), false,
       {"Keep this display configuration?",
        "Every display should be visible. Restoring the previous layout in 2 seconds unless you keep this one.",
        "Keep", "Revert now"},
       {}},
      {"under test, past its deadline", transaction(TransactionState::under_test, std::nullopt, kNow - 1), false,
       {"Restoring the previous layout in 0 seconds"}, {}},
      {"rejected without a message, nothing staged", transaction(TransactionState::rejected), false,
       {"Display change was not applied", "The compositor rejected this output plan."}, {"Try again"}},
      {"rejected, staged again", transaction(TransactionState::rejected, "HDMI-A-1 is gone"), true,
       {"HDMI-A-1 is gone", "Test the newly edited layout", "Try again"}, {}},
  };
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv env{sim_device::kPathEnv, (dir.path() / "device.json").c_str()};
  for (const auto& c : cases) {
    auto card = transaction_card(c.transaction, c.staged, kNow);
    for (auto text : c.shown) EXPECT_TRUE(t::contains_text(*card, text)) << c.name << ": " << text;
    for (auto text : c.hidden) {
      // Hidden texts are compared with whole texts, so hiding "Apply" rules out a label of exactly
      // that word and not a longer sentence containing it.
      const auto texts = t::texts(*card);
      EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << c.name << ": " << text;
    }
  }
}

TEST(DisplayPaneView, SectionRunnerAndViewOfferTheSameColourProfileLabels) {
  Shown shown;
  // This profile is a bare string, with no name beside its id, so its label is the id alone.
  shown.edit_outputs([](Json& o) { o[0]["color_profiles"].push_back("plain-id"); });
  shown.show();
  const auto offered_by_view = shown.options("display.output.eDP-1.color_profile");
  EXPECT_EQ(offered_by_view, (std::vector<std::string>{"System default", "BOE panel (factory) \u00b7 icc-boe-0bca",
                                                        "plain-id"}));
  // Takes no device argument, so it has to run while shown keeps the environment pointing at the
  // edited device.
  const auto section = actions::displays_section();
  const actions::Resource* item = nullptr;
  for (const auto& child : section.children) {
    // Points into section.children, so section must outlive item.
    if (child.id == "settings.display-output:eDP-1") item = &child;
  }
  ASSERT_NE(item, nullptr);
  const auto* action = item->find_action("color-profile");
  ASSERT_NE(action, nullptr);
  // front() on an empty vector is undefined, hence an ASSERT and not an EXPECT.
  ASSERT_FALSE(action->params.empty());
  // Compares the order as well as the labels.
  EXPECT_EQ(action->params.front().allowed_values, offered_by_view);
  const settings_app::RunnerSystem system;
  for (const auto& label : offered_by_view) {
    EXPECT_TRUE(settings_app::runner_steps::check(system, DisplayOperation{DisplayOperation::SetColorProfileLabel{"eDP-1", label}}))
        << label;
  }
  // "plain" is only the start of "plain-id": the runner must match a whole label, not a prefix.
  EXPECT_FALSE(settings_app::runner_steps::check(system, DisplayOperation{DisplayOperation::SetColorProfileLabel{"eDP-1", "plain"}}));
}

// The whole pane drawn while a trial runs: the question, its seconds and both buttons are there.
// With ZORV_PANE_PICTURES set the picture is kept in that folder for a person to look at.
TEST(DisplayPaneView, DrawsTheWholePaneWhileATrialRuns) {
  Shown shown;
  ASSERT_TRUE(shown.device.update("displays", [](Json& s) -> std::expected<void, std::string> {
    // Set before the transaction, which copies this layout as the one on trial.
    s["layout"] = Json::parse(R"({"eDP-1": {"primary": true}, "HDMI-A-1": {"x": 2256, "scale": 1.5}})");
    s["transaction"] = Json{{"id", 3},
                            {"state", 1},
                            {"deadline_ms", settings_store::hardware::unix_ms() + 12'000},
                            {"layout", s["layout"]},
                            {"previous_layout", Json::object()}};
    return {};
  }));
  // Much taller than the default 800, to give the whole pane room in the picture.
  shown.show({1280, 2600});
  EXPECT_TRUE(shown.shows("Keep this display configuration?"));
  // 12 seconds at the start; 11 when loading the pane took longer than one.
  const bool twelve = shown.shows(
      "Every display should be visible. Restoring the previous layout in 12 seconds unless you keep this one.");
  // The deadline was set from the real clock, so the time spent loading counts against the 12
  // seconds.
  const bool eleven = shown.shows(
      "Every display should be visible. Restoring the previous layout in 11 seconds unless you keep this one.");
  EXPECT_TRUE(twelve || eleven);
  EXPECT_TRUE(shown.has("settings.display.keep") || shown.shows("Keep"));
  EXPECT_TRUE(shown.shows("Revert now"));
  const auto picture = shown.harness->render(zorv_ui::theme::Theme::dark());
  ASSERT_TRUE(picture);
  // getenv gives null when the variable is unset; the pane is still rendered and checked, but no
  // file is written.
  if (const char* dir = std::getenv("ZORV_PANE_PICTURES")) {
    ASSERT_TRUE(zorv_ui::draw::write_png(picture.get(), std::string(dir) + "/displays-under-test.png"));
  }
}

}  // namespace display_view_test
