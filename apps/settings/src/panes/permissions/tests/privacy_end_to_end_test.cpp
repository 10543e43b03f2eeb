// The Device Privacy & Security pane inside the real root widget, opened by another program
// through the executor: it shows the simulated device's privacy hardware, this machine's own
// security facts and the grants of a "state.json" in the configuration folder; its button hands
// the person to the workspace tool; and it reads the device afresh each time it is shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/testing/scoped_env.hpp"
#include "os_actions/tool_intent.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "settings_app/launch.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "base/testing/standin_programs.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace privacy_end_to_end_test {

namespace w = zorv_ui::widget;
using panes::permissions::PrivacyView;
using settings_app::Pane;
using zorv_actions::context::Caller;

constexpr const char* kStateJson = R"({
  "version": 2,
  "workspaces": [
    {"name": "Studio", "members": ["alex"], "capabilities": [
      {"subject": {"Principal": {"App": "org.zorv.Camera"}}, "scope": {"Device": "camera"}, "effect": "Grant",
       "verb": "Read", "expiry": "EndOfSession"},
      {"subject": {"Role": "Editor"}, "scope": "Workspace", "effect": "Grant", "verb": "Write"}
    ]},
    {"name": "Family", "capabilities": [
      {"subject": {"Principal": {"App": "org.zorv.Photos"}}, "scope": {"FsPath": "/home/alex/Pictures"},
       "effect": "Grant", "verb": "Write"}
    ]}
  ]
})";

class Window : public settings_app::testing::RootWindow {
 public:
  // The pane's workers run this machine's status commands, each within its own time limit.
  Window() { set_patience(std::chrono::seconds(30)); }

  // Another program of the same user opens a section; the executor's refusal, if any.
  std::optional<std::string> open(std::string section) {
    (void)execute(Caller::external(::geteuid()), "settings.section:" + std::move(section), "open");
    pass();
    return refusal();
  }

  // The pane once its workers answered.
  PrivacyView* settled_pane() {
    PrivacyView* view = nullptr;
    const bool answered = until([&] {
      view = zorv_ui::testing::find_first<PrivacyView>(root());
      return view != nullptr && !view->checking();
    });
    if (!answered) return nullptr;
    pass();
    return view;
  }
};

std::string value_after(w::Widget& tree, std::string_view label) {
  const auto all = zorv_ui::testing::texts(tree);
  const auto it = std::find(all.begin(), all.end(), label);
  if (it == all.end() || it + 1 == all.end()) return "(no row " + std::string(label) + ")";
  return *(it + 1);
}

class PrivacyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    config.write(config.root / "zorv" / "state.json", kStateJson);
  }

  settings_store::testing::TempConfig config;
  sim_device::testing::TempDir dir;
  std::filesystem::path device_path = dir.path() / "device.json";
  base::testing::ScopedEnv device_env{"ZORV_SIM_DEVICE", device_path.string()};
};

TEST_F(PrivacyEndToEnd, OpenedByAnotherProgramShowsTheDeviceThisMachineAndTheGrants) {
  Window window;
  EXPECT_EQ(window.open("permissions"), std::nullopt);
  EXPECT_EQ(window.app().selected_pane(), Pane::Permissions);
  auto* pane = window.settled_pane();
  ASSERT_NE(pane, nullptr) << "the pane's workers never answered";
  w::Widget& root = window.root();
  EXPECT_EQ(value_after(root, "Camera"), "Available");
  EXPECT_EQ(value_after(root, "Microphone"), "Present \u00b7 no kill switch reported");
  EXPECT_EQ(value_after(root, "Microphone mute"), "Listening allowed");
  EXPECT_EQ(value_after(root, "Firefox"), "Using camera");

  // The facts of the machine the test runs on, gathered the same way.
  const auto facts = panes::permissions::gather_security_facts(&panes::permissions::run_status_command,
                                                               std::string(panes::permissions::kEfivars));
  EXPECT_EQ(value_after(root, "Disk encryption"), facts.disk_encryption);
  EXPECT_EQ(value_after(root, "Secure Boot"), facts.secure_boot);
  EXPECT_EQ(value_after(root, "Firewall"), facts.firewall);

  using zorv_ui::testing::contains_text;
  for (const char* shown : {"2 grants across 2 workspaces", "Studio", "org.zorv.Camera", "Capture video", "Until log out",
                            "Family", "org.zorv.Photos", "/home/alex/Pictures  \u00b7  read & write"}) {
    EXPECT_TRUE(contains_text(root, shown)) << shown;
  }

  // The pane takes no request of its own: the next program's request is accepted at once.
  EXPECT_EQ(window.open("sound"), std::nullopt);
  EXPECT_EQ(window.app().selected_pane(), Pane::Sound);
}

TEST_F(PrivacyEndToEnd, TheButtonOpensTheWorkspaceToolAtItsAccessSection) {
  Window window;
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  ASSERT_NE(window.settled_pane(), nullptr);
  ASSERT_TRUE(window.press(panes::permissions::kOpenAccessId));
  // The tool is opened on a worker.
  std::expected<std::vector<os_actions::tool_intent::ToolIntent>, std::string> opened;
  EXPECT_TRUE(window.until([&] {
    opened = os_actions::tool_intent::opened_tools(sim_device::Device(device_path));
    return opened && !opened->empty();
  }));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (std::vector{os_actions::tool_intent::ToolIntent::workspace_access()}));
}

TEST_F(PrivacyEndToEnd, ShownAgainItReadsTheDeviceAfresh) {
  Window window;
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  ASSERT_NE(window.settled_pane(), nullptr);
  EXPECT_EQ(value_after(window.root(), "Camera"), "Available");

  const sim_device::Device device(device_path);
  ASSERT_TRUE(device.update("privacy", [](sim_device::Json& section) -> std::expected<void, std::string> {
    section["camera"]["switch"] = 2;
    return {};
  }));
  ASSERT_EQ(window.open("about"), std::nullopt);
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  ASSERT_NE(window.settled_pane(), nullptr);
  EXPECT_EQ(value_after(window.root(), "Camera"), "Blocked by software");
}

// The access record another program left with a trailing comma when the pane opens: the card says
// it could not be read, naming the file, with its Refresh, and claims neither grants nor none. Once
// the record is mended the pane draws its grants within 6 s, with no input.
TEST_F(PrivacyEndToEnd, AnAccessRecordThatDoesNotParseIsReadAgainOnceMended) {
  const auto record = config.root / "zorv" / "state.json";
  std::string broken(kStateJson);
  broken.insert(broken.rfind(']'), ",");
  config.write(record, broken);
  Window window;
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  const std::string said = "Workspace access could not be read: " + record.string() + ": ";
  const auto says_unread = [&] {
    return std::ranges::any_of(zorv_ui::testing::texts(window.root()),
                               [&](const std::string& text) { return text.starts_with(said); });
  };
  ASSERT_TRUE(window.until(says_unread)) << "the damaged record was never said to be unread";
  const std::string refresh = std::string(panes::permissions::kAccessPart) + ".refresh";
  EXPECT_NE(zorv_ui::testing::find_by_control_id(window.root(), refresh), nullptr);
  for (const char* claim : {"No workspace access grants", "2 grants across 2 workspaces", "Studio"}) {
    EXPECT_FALSE(window.shows(claim)) << claim;
  }

  config.write(record, kStateJson);
  const auto mended = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return window.shows("2 grants across 2 workspaces"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - mended, std::chrono::seconds(6));
  EXPECT_FALSE(says_unread());
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), refresh), nullptr);
}

// A findmnt that hangs holds up neither the window's passes nor its facts for longer than the
// command's time limit: the facts show as being checked, then as unavailable.
TEST_F(PrivacyEndToEnd, AFrozenCommandShowsCheckingUntilItsTimeLimit) {
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* name : {"findmnt", "lsblk"}) {
    std::ofstream(bin / name) << "#!/bin/sh\nexec sleep 8\n";
    ::chmod((bin / name).c_str(), 0755);
  }
  const programs::testing::ScopedStandIns standins(bin);
  Window window;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  // The privacy status does not wait on the commands.
  while (value_after(window.root(), "Camera") != "Available" &&
         std::chrono::steady_clock::now() - begun < std::chrono::seconds(3)) {
    const auto pass_begun = std::chrono::steady_clock::now();
    window.pass();
    EXPECT_LT(std::chrono::steady_clock::now() - pass_begun, std::chrono::milliseconds(500)) << "a pass waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(value_after(window.root(), "Camera"), "Available");
  ASSERT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4)) << "too late to see the commands held";
  for (const char* row : {"Disk encryption", "Secure Boot", "Firewall"}) {
    EXPECT_EQ(value_after(window.root(), row), "Checking\u2026") << row;
  }

  ASSERT_NE(window.settled_pane(), nullptr);
  EXPECT_EQ(value_after(window.root(), "Disk encryption"), "Unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
}

// With no simulated device named, a device file lying where `make run` keeps its default one (under
// $XDG_STATE_HOME), whose "privacy" section claims a camera in use by Firefox, is not read: the
// source the launch path chooses reads the machine (here fixture trees) and nothing of that file.
class MachinePrivacyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_FALSE(sim_device::Device::from_env()) << "a device is used though none is named";
    home_device = sim_device::testing::seeded(dir.path() / "state" / "zorv" / "simulated-device.json");
    ASSERT_TRUE(home_device) << home_device.error();
    const auto privacy = home_device->section("privacy");
    ASSERT_TRUE(privacy) << privacy.error();
    ASSERT_EQ(*privacy, sim_device::default_state()["privacy"]);

    roots = {.sys = dir.path() / "sys", .proc = dir.path() / "proc", .dev = dir.path() / "dev"};
    std::filesystem::create_directories(roots.sys / "class" / "video4linux" / "video0");
    std::filesystem::create_directories(roots.proc / "4242" / "fd");
    std::filesystem::create_directories(roots.dev);
    std::ofstream(roots.proc / "4242" / "comm") << "cheese\n";
    std::filesystem::create_symlink(roots.dev / "video0", roots.proc / "4242" / "fd" / "7");
  }
  void TearDown() override {
    os_actions::privacy::install(nullptr);
  }

  settings_store::testing::TempConfig config;
  sim_device::testing::TempDir dir;
  base::testing::ScopedEnv state_env{"XDG_STATE_HOME", (dir.path() / "state").string()};
  base::testing::ScopedEnv no_device{"ZORV_SIM_DEVICE", std::nullopt};
  std::expected<sim_device::Device, std::string> home_device = std::unexpected(std::string("not opened"));
  os_actions::privacy::SystemRoots roots;
};

TEST_F(MachinePrivacyEndToEnd, WithNoDeviceNamedThePaneShowsTheMachineAndNothingOfTheDefaultDevice) {
  settings_app::choose_privacy_source(false, roots);
  {
    Window window;
    ASSERT_EQ(window.open("permissions"), std::nullopt);
    ASSERT_NE(window.settled_pane(), nullptr) << "the pane's workers never answered";
    w::Widget& root = window.root();
    EXPECT_EQ(value_after(root, "Camera"), "Present \u00b7 no kill switch reported");
    EXPECT_EQ(value_after(root, "cheese"), "Using camera");
    // The test process runs on the simulated audio graph, not an audio server: the microphone
    // is not read, and said so, in its rows' place and in the list of uses.
    EXPECT_FALSE(zorv_ui::testing::contains_text(root, "Microphone mute"));
    EXPECT_EQ(std::ranges::count(zorv_ui::testing::texts(root),
                                 "Microphone use could not be read: " + std::string(os_actions::privacy::kNoAudioServer)),
              2);
    EXPECT_FALSE(zorv_ui::testing::contains_text(root, "No application is using the camera or microphone now."));
    EXPECT_FALSE(zorv_ui::testing::contains_text(root, "Using microphone"));
    // Nothing of the default device's section: neither its camera use nor its switch.
    EXPECT_FALSE(zorv_ui::testing::contains_text(root, "Firefox"));
    const auto all = zorv_ui::testing::texts(root);
    EXPECT_EQ(std::ranges::count(all, "Available"), 0);
    EXPECT_FALSE(zorv_ui::testing::contains_text(root, "Listening allowed"));
  }

  // The same file named as the simulated device: its rows are back.
  const base::testing::ScopedEnv named("ZORV_SIM_DEVICE", home_device->path().string());
  settings_app::choose_privacy_source(true, roots);
  Window window;
  ASSERT_EQ(window.open("permissions"), std::nullopt);
  ASSERT_NE(window.settled_pane(), nullptr) << "the pane's workers never answered";
  EXPECT_EQ(value_after(window.root(), "Camera"), "Available");
  EXPECT_EQ(value_after(window.root(), "Firefox"), "Using camera");
  EXPECT_FALSE(zorv_ui::testing::contains_text(window.root(), "cheese"));
}

}  // namespace privacy_end_to_end_test
