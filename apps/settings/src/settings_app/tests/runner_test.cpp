/*
 * Sends settings requests to start_device_local_operation and checks the answer, the pane selected
 * and what is left behind. The RunnerTest fixture owns the status cell, the two intent cells and
 * the running key, and host() lends them to the runner, so a test reads the runner's effects from
 * its own members. Some kinds of request are checked and then left as an intent for a pane, with
 * the status running; keyboard, input and time requests are applied by the runner, which sets a
 * finished status unless a worker takes the job. A test that sends another request after an
 * accepted one clears the running key first. Settings, time zones and accounts come from a private
 * folder and from simulated services, which are installed for the whole process and have to be
 * taken out again.
 */
#include "settings_app/runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.hpp"
#include "os_actions/network.hpp"
#include "os_actions/users.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "panes/bluetooth/bluetooth_section.hpp"
#include "actions/catalogue.hpp"
#include "actions/encoder_bodies.hpp"
#include "actions/operation_keys.hpp"
#include "panes/users/users_section.hpp"
#include "zorv_actions/executor.hpp"
#include "os_actions/time.hpp"
#include "panes/users/login_accounts.hpp"
#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "panes/printers/printer_listing.hpp"
#include "pane_support/workers.hpp"

namespace runner_test {

using settings_app::OperationStatus;
using settings_app::Pane;
using settings_app::RouteAnswer;
using zorv_ui::widget::Failed;
using zorv_ui::widget::NotHandled;
using zorv_ui::widget::Started;

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// the same to the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the missing parent folders and replaces what the file held. The stream is a temporary that
// closes at the end of its statement, so the text can be read back as soon as this returns.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The layouts the runner takes as installed. A request names one by its label and the settings
// file holds its source text, so "German" is saved as "de". There are six because the tests need
// more than the four that can be active at once: with us, de, fr and gb taken, "Italian" is still
// installed and meets the limit.
std::vector<panes::mouse_keyboard::KeyboardLayoutOption> test_layouts() {
  using settings_store::hardware::KeyboardInputSource;
  return {{KeyboardInputSource::from_text("us"), "English (US)"},
          {KeyboardInputSource::from_text("de"), "German"},
          {KeyboardInputSource::from_text("fr"), "French"},
          {KeyboardInputSource::from_text("gb"), "English (UK)"},
          {KeyboardInputSource::from_text("ch:fr"), "French (Switzerland)"},
          {KeyboardInputSource::from_text("it"), "Italian"}};
}

// A root widget's worth of runner state over a private settings folder and simulated device.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to be there, and the variable has to point at it, before a test loads or
    // saves settings; settings_file() names the path that results.
    fs::create_directories(m_dir / "config");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    // Amsterdam stands in the second table alone, so a test can ask for a zone that the first one
    // lacks.
    write_file(m_dir / "zone1970.tab", "DE\t+5230+01322\tEurope/Berlin\nFR\t+4852+00220\tEurope/Paris\n");
    write_file(m_dir / "zone.tab", "NL\t+5222+00454\tEurope/Amsterdam\n");
    // The service is shared by the whole process, so a time request in a test changes this
    // simulation and not the machine's clock. The tables have to be written before it is handed
    // their paths.
    os_actions::time::install(std::make_shared<os_actions::time::SimulatedTime>(
        std::nullopt, os_actions::time::ZoneTables{m_dir / "zone1970.tab", m_dir / "zone.tab"}));
    // One account for each way the runner can judge: alice is the signed-in one, carol is an
    // ordinary login account, bob has a nologin shell, root has a user id below the login range
    // and svc, at 60001, one above it.
    write_file(m_dir / "passwd",
               "root:x:0:0:root:/root:/bin/bash\n"
               "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n"
               "bob:x:1001:1001:Bob:/home/bob:/usr/sbin/nologin\n"
               "carol:x:1002:1002:Carol:/home/carol:/bin/zsh\n"
               "svc:x:60001:60001::/:/bin/sh\n");
  }
  void TearDown() override {
    // A listing read a check started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    // Taken out after the workers have ended, so that a job still running does not lose the
    // service halfway.
    os_actions::time::install(nullptr);
  }

  // Builds a new host on each call, tied to this fixture's members, so it must not outlive the
  // fixture. A test may change the host's system part for one request without touching the next.
  // No apply_on_worker is given, which makes the runner apply time changes before it returns. The
  // passwd file given here is what user requests are judged on; a test that wants the users
  // service's list resets it.
  settings_app::RunnerHost host() {
    return settings_app::RunnerHost{
        .running = m_running,
        .running_key = m_running_key,
        .status = m_status,
        .intent = m_intent,
        .mesh_intent = m_mesh_intent,
        .select_pane = [this](Pane pane) { m_selected.push_back(pane); },
        .reload = [this] { ++m_rebuilds; },
        .system = {.keyboard_layouts = &test_layouts,
                   .passwd_file = m_dir / "passwd",
                   .signed_in_user = [] { return std::optional<std::string>("alice"); }},
    };
  }

  // Mode 1 is the one the runner accepts as an effect operation; the first admission test shows 0,
  // 2 and 3 refused.
  RouteAnswer start(std::string_view type, std::string_view payload, std::uint8_t mode = 1) {
    auto h = host();
    return settings_app::start_device_local_operation(h, mode, type, payload);
  }

  // No cell took a value.
  void expect_nothing_written() {
    // Versions are compared rather than values, because a cell that was written and then emptied
    // would look untouched. A new cell stands at 0, and one accepted intent brings its cell to 1.
    EXPECT_EQ(m_status.version(), 0u);
    EXPECT_EQ(m_intent.version(), 0u);
    EXPECT_EQ(m_mesh_intent.version(), 0u);
    EXPECT_FALSE(m_running_key);
  }

  // The file's bytes are compared before and after a request to show that a failed change saved
  // nothing.
  fs::path settings_file() const { return m_dir / "config" / "zorv" / "settings.json"; }

  // Declared before m_dir, which is initialised from it; members are initialised in the order they
  // are declared.
  settings_app::testing::TempHome m_home{"runner-test"};
  fs::path m_dir = m_home.dir();
  // Set by a test to claim that an operation is under way without starting one.
  bool m_running = false;
  // The key of the accepted request. It stays set after the work has finished, until
  // take_device_local_outcome hands the outcome on and clears it.
  std::optional<std::string> m_running_key;
  settings_app::StatusCell m_status = local_state::new_status();
  settings_app::IntentCell m_intent = local_state::new_intent();
  settings_app::DeviceMeshIntentCell m_mesh_intent = local_state::new_device_mesh_intent();
  // The panes in the order they were selected. A request refused by a live-state check still adds
  // its pane, while one refused earlier adds none.
  std::vector<Pane> m_selected;
  // Counts the calls of the host's reload; a saved keyboard source change makes one.
  int m_rebuilds = 0;
};

// Gives a fixed text for an answer that is not Failed, so it can be compared with an expected
// message or streamed into one without first checking which kind of answer came back.
std::string failure(const RouteAnswer& answer) {
  const auto* failed = std::get_if<Failed>(&answer);
  return failed ? failed->message : std::string("<not failed>");
}

// ---- Admission ---------------------------------------------------------------------------

TEST_F(RunnerTest, RunnerRefusesNonEffectRequestsBeforeLookingAtThePayload) {
  // The payload is not JSON on purpose: if it were read before the mode was judged, a reading
  // error would come back in place of this message.
  for (std::uint8_t mode : {0, 2, 3}) {
    EXPECT_EQ(failure(start("settings.audio-operation", "not json", mode)),
              "device-local settings commands must be effect operations");
  }
  EXPECT_TRUE(m_selected.empty());
  expect_nothing_written();
}

// The payload is one that is accepted elsewhere, so m_running is the sole ground for the refusal.
TEST_F(RunnerTest, RunnerRefusesSecondRequestWhileOneRuns) {
  m_running = true;
  EXPECT_EQ(failure(start("settings.audio-operation", R"({"SetOutputVolume":{"value":0.5}})")),
            "another device-local Settings operation is still running");
  EXPECT_TRUE(m_selected.empty());
  EXPECT_EQ(m_status.version(), 0u);
  EXPECT_EQ(m_intent.version(), 0u);
}

// Covers two ways to end before a pane is selected. A type the runner does not handle is answered
// NotHandled, which is not a failure, even though the payload is well formed. A type it does
// handle fails with the reader's error, here for a string where a number belongs, or with
// kEmptyPayload for an empty text.
TEST_F(RunnerTest, RunnerLeavesOtherKindsAndRefusesUnreadablePayloadsBeforeSelecting) {
  EXPECT_TRUE(std::holds_alternative<NotHandled>(start("settings.open-pane", R"("sound")")));
  EXPECT_TRUE(std::holds_alternative<NotHandled>(start("settings.account-operation", R"("SubmitForm")")));
  const auto bad = failure(start("settings.audio-operation", R"({"SetOutputVolume":{"value":"loud"}})"));
  EXPECT_NE(bad.find("invalid type"), std::string::npos) << bad;
  EXPECT_EQ(failure(start("settings.display-operation", "")), settings_app::kEmptyPayload);
  EXPECT_TRUE(m_selected.empty());
  expect_nothing_written();
}

// An invocation through the executor reaches the runner as the catalogue's encoder made it; a
// number that is not finite is refused before it is encoded and never becomes a volume.
TEST_F(RunnerTest, InvocationWithNonFiniteNumberIsRefusedEndToEnd) {
  // Builds a Sound section with a single volume action by hand, using the encoder body for the
  // output volume, so the payload that reaches the runner is one an invocation really produces.
  std::vector<actions::ActionParam> params;
  params.push_back(actions::make_param(actions::shape::kUnitNumber));
  auto section = actions::open_pane_spec(Pane::Sound)
                     .with_action(actions::input_spec_strings("volume", "Set output volume", "A value from 0 to 1",
                                                              actions::kEffectOperation, "settings.audio-operation",
                                                              std::move(params), actions::body::audio_output_volume()));
  zorv_actions::executor::Executor executor;
  // The executor looks resources up by id; this one knows the section above and nothing else.
  executor.set_resolver([&](std::string_view id) -> std::optional<zorv_actions::resource::Resource> {
    if (id == section.id) return section;
    return std::nullopt;
  });
  // Joins the executor to the runner: mode, type and payload go on unchanged, and a Failed answer
  // becomes a refusal that invoke returns. Other answers count as success here, which is why the
  // accepted case below also looks into the intent cell.
  executor.set_operation_sink([&](const zorv_actions::executor::Operation& op) -> std::expected<void, zorv_actions::ActionError> {
    auto h = host();
    const auto answer = settings_app::start_device_local_operation(h, op.mode, op.request.operation_type,
                                                                   op.request.payload);
    if (const auto* failed = std::get_if<Failed>(&answer)) {
      return std::unexpected(zorv_actions::ActionError::refused(failed->message));
    }
    return {};
  });
  // The binding pairs the action's address with a function that turns a number into its arguments,
  // so both invocations below differ in the number alone.
  const auto binding = actions::bind_number(section, "volume");
  ASSERT_TRUE(binding);
  const auto ctx = zorv_actions::context::ActionContext{.caller = zorv_actions::context::Caller::in_process("app")};

  const auto refused = executor.invoke(ctx, binding->address, binding->arguments(std::nan("")), nullptr);
  ASSERT_FALSE(refused);
  // The message speaks of the argument, not of the output volume's range, so the refusal comes
  // from before the runner's own check; the untouched cells bear that out.
  EXPECT_EQ(refused.error().message, "argument \"value\" must be a finite number");
  expect_nothing_written();

  // The same binding with a finite number goes through, which shows that the section, the resolver
  // and the sink were not what stopped the first call.
  ASSERT_TRUE(executor.invoke(ctx, binding->address, binding->arguments(0.25), nullptr));
  EXPECT_EQ(m_intent.get().get<records::AudioOperation>()->value,
            records::AudioOperation::Value{records::AudioOperation::SetOutputVolume{0.25}});
}

// ---- Intent kinds ------------------------------------------------------------------------

TEST_F(RunnerTest, AcceptedIntentIsPublishedUnderTheDeviceLocalKey) {
  // The blanks are there to show that a payload need not be compact. The expected key is made from
  // this same text by the key function, so the test does not depend on how a key is spelled.
  const std::string payload = R"( { "SetOutputVolume" : { "value" : 0.5 } } )";
  ASSERT_TRUE(std::holds_alternative<Started>(start("settings.audio-operation", payload)));
  const auto key = actions::device_local_operation_key("settings.audio-operation", payload);
  ASSERT_TRUE(key);
  // Status and running key have to carry the same key: the pane's outcome is matched against the
  // one, and the caller's wait is tied to the other.
  EXPECT_EQ(m_status.get(), OperationStatus::running(*key));
  EXPECT_EQ(m_running_key, *key);
  EXPECT_EQ(m_selected, std::vector<Pane>{Pane::Sound});
  const auto intent = m_intent.get();
  // The tag says which pane's record the cell holds, and get returns nothing for another record
  // type, hence the assertion before the value is read.
  EXPECT_EQ(intent.tag(), settings_app::IntentTag::sound);
  ASSERT_TRUE(intent.get<records::AudioOperation>());
  EXPECT_EQ(*intent.get<records::AudioOperation>(),
            (records::AudioOperation{records::AudioOperation::SetOutputVolume{0.5}}));
  EXPECT_EQ(m_mesh_intent.version(), 0u);

  // Another pane's take leaves it alone; the Sound pane takes it once.
  EXPECT_FALSE(local_state::take_intent<records::PowerOperation>(m_intent));
  EXPECT_TRUE(local_state::take_intent<records::AudioOperation>(m_intent));
  EXPECT_EQ(m_intent.get().tag(), settings_app::IntentTag::none);

  // The outcome is reported once the pane publishes it under the same key, then cleared.
  EXPECT_FALSE(settings_app::take_device_local_outcome(m_status, m_running_key));
  EXPECT_FALSE(local_state::publish_outcome(m_status, "settings.audio-operation:\"other\"", true, "x"));
  EXPECT_FALSE(settings_app::take_device_local_outcome(m_status, m_running_key));
  // A failed outcome counts as published too: the return value says that the key matched a running
  // request, not that the work went well.
  ASSERT_TRUE(local_state::publish_outcome(m_status, *key, false, "Output volume could not be changed: busy"));
  // Taking the outcome ends the request. It returns the kind, code and message and clears both the
  // running key and the status, as the last two lines check.
  const auto outcome = settings_app::take_device_local_outcome(m_status, m_running_key);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, zorv_ui::widget::OperationOutcome::Kind::failed);
  EXPECT_EQ(outcome->code, "device_local_operation_failed");
  EXPECT_EQ(outcome->message, "Output volume could not be changed: busy");
  EXPECT_FALSE(m_running_key);
  EXPECT_TRUE(m_status.get().is_none());
}

// A pane publishes under the exact key of the request its work was started for: an outcome never
// lands under another request of the same type that runs by then.
TEST(OutcomeHelpers, AnOutcomeLandsOnlyUnderItsOwnRunningKey) {
  // Two keys of one type with different payloads and one of another type, so that a match on the
  // type alone would be caught.
  const std::string display_key = R"(settings.display-operation:{"SetScale":{"output":"eDP-1","scale":1.5}})";
  const std::string other_display_key = R"(settings.display-operation:{"SetNightLight":{"enabled":true}})";
  const std::string printer_key = R"(settings.printer-operation:{"Refresh":null})";
  // One starting status with what publishing under display_key should return and leave behind.
  // Where published is false, after equals before.
  struct Case {
    std::string_view name;
    OperationStatus before;
    bool published;
    OperationStatus after;
  };
  // The last row has the right key but a status that is already finished: the key is not enough,
  // the request has to be running still, or a late failure would overwrite the success.
  const Case cases[] = {
      {"running under its key", OperationStatus::running(display_key), true,
       OperationStatus::failed(display_key, "Display scale could not be changed: busy")},
      {"another request of its type running", OperationStatus::running(other_display_key), false,
       OperationStatus::running(other_display_key)},
      {"running under another type", OperationStatus::running(printer_key), false,
       OperationStatus::running(printer_key)},
      {"nothing running", OperationStatus::none(), false, OperationStatus::none()},
      {"already finished", OperationStatus::succeeded(display_key, "done"), false,
       OperationStatus::succeeded(display_key, "done")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cell for each row, so no status carries over from the row before.
    auto cell = local_state::new_status();
    (void)cell.set(c.before);
    EXPECT_EQ(local_state::publish_outcome(cell, display_key, false, "Display scale could not be changed: busy"),
              c.published);
    EXPECT_EQ(cell.get(), c.after);
  }
}

// A mesh request is accepted, selects its pane and sets the status like the other intent kinds,
// but its record goes into m_mesh_intent. The general intent cell stays at version 0, which shows
// that the record is not written to both.
TEST_F(RunnerTest, DeviceMeshRequestsGoToTheirOwnCell) {
  ASSERT_TRUE(std::holds_alternative<Started>(
      start("settings.device-mesh-operation", R"({"SetService":{"service":"sync","enabled":true}})")));
  EXPECT_EQ(m_selected, std::vector<Pane>{Pane::DevicesSync});
  EXPECT_EQ(m_intent.version(), 0u);
  // This cell holds an optional rather than a tagged value, so it has to be checked before the
  // record is looked into.
  ASSERT_TRUE(m_mesh_intent.get());
  EXPECT_TRUE(std::holds_alternative<records::DeviceMeshOperation::SetService>(m_mesh_intent.get()->value));
  EXPECT_TRUE(m_status.get().is_running(*m_running_key));
}

// Each request is checked against the simulated device's live state; a refusal selects the pane
// but writes neither cell.
TEST_F(RunnerTest, IntentChecksAgainstLiveState) {
  // One request, the message it should be refused with and the pane it belongs to, which is
  // selected either way.
  struct Case {
    std::string_view type;
    std::string_view payload;
    std::optional<std::string_view> refusal;  // none: accepted
    Pane pane;
  };
  // The Bluetooth and printer checks judge on the last lists a worker read: read this device's.
  ASSERT_TRUE(actions::settle_bluetooth_devices(std::chrono::seconds(5)));
  ASSERT_TRUE(settings_app::printer_listing::process_cache().settle(std::chrono::seconds(5)));
  // Ranges include their ends: volume 0.0 and 1.0 pass, 1.5 does not. Labels must match exactly,
  // so "saver" passes and "Saver" does not. Some rows differ in one detail to show which check
  // speaks: stream 103 is known for playback, so with playback false it is reported as a missing
  // stream, while device 49 is reported as a missing route. "No longer available" is for things
  // the device does not have; "state changed" is for those it has in a state that does not suit
  // the request.
  const Case cases[] = {
      {"settings.audio-operation", R"({"SetOutputVolume":{"value":1.5}})", "output volume must be between 0 and 1", Pane::Sound},
      {"settings.audio-operation", R"({"SetOutputVolume":{"value":0.0}})", std::nullopt, Pane::Sound},
      {"settings.audio-operation", R"({"SetOutputVolume":{"value":1.0}})", std::nullopt, Pane::Sound},
      {"settings.audio-operation", R"({"SetBalance":{"value":-0.1}})", "output balance must be between 0 and 1", Pane::Sound},
      {"settings.audio-operation", R"({"SetStreamVolume":{"stream_id":999,"value":0.5}})", "audio stream is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"SelectOutput":{"device_id":4294967295}})", "audio output device is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"SelectOutput":{"device_id":71}})", std::nullopt, Pane::Sound},
      {"settings.audio-operation", R"({"SelectInput":{"device_id":48}})", "audio input device is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"SetDeviceProfile":{"device_id":42,"profile_index":2}})", "audio profile is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"SetDeviceProfile":{"device_id":5,"profile_index":0}})", "audio hardware is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"RouteStream":{"stream_id":103,"playback":true,"device_id":49}})", "audio route is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"RouteStream":{"stream_id":103,"playback":false,"device_id":null}})", "audio stream is no longer available", Pane::Sound},
      {"settings.audio-operation", R"({"RouteStream":{"stream_id":103,"playback":true,"device_id":null}})", std::nullopt, Pane::Sound},
      {"settings.power-operation", R"({"SetSuspendTimeout":{"profile":"saver","label":"45 minutes"}})", std::nullopt, Pane::Power},
      {"settings.power-operation", R"({"SetSuspendTimeout":{"profile":"Saver","label":"45 minutes"}})", "unsupported power profile timeout", Pane::Power},
      {"settings.power-operation", R"({"SetSuspendTimeout":{"profile":"saver","label":"2 hours"}})", "unsupported suspend timeout", Pane::Power},
      {"settings.power-operation", R"({"SetChargeLimit":{"percent":80}})", std::nullopt, Pane::Power},
      {"settings.power-operation", R"({"SetChargeLimit":{"percent":70}})", "battery charge-cap control is unavailable on this device", Pane::Power},
      {"settings.power-operation", R"({"SetProfile":{"profile":"balanced"}})", "unsupported power profile", Pane::Power},
      {"settings.power-operation", R"({"SetLidAction":{"action":"Hibernate"}})", "unsupported power action", Pane::Power},
      {"settings.update-operation", R"({"SetSchedule":{"schedule":"Monthly"}})", "unsupported update schedule", Pane::Updates},
      {"settings.update-operation", R"("Check")", std::nullopt, Pane::Updates},
      {"settings.network-operation", R"({"SetWiredEnabled":{"enabled":false}})", std::nullopt, Pane::Network},
      {"settings.bluetooth-operation", R"({"Pair":{"path":"/org/bluez/hci0/dev_38_18_4C_12_AB_CD"}})", "Bluetooth device state changed; refresh and try again", Pane::Bluetooth},
      {"settings.bluetooth-operation", R"({"Pair":{"path":"/org/bluez/hci0/dev_F4_73_35_9E_01_22"}})", std::nullopt, Pane::Bluetooth},
      {"settings.bluetooth-operation", R"({"Forget":{"path":"/org/bluez/hci0/dev_00"}})", "Bluetooth device is no longer available", Pane::Bluetooth},
      {"settings.display-operation", R"({"SetScale":{"label":"110%"}})", "unsupported display scale", Pane::Displays},
      {"settings.display-operation", R"({"SetBrightness":{"value":2}})", "display brightness must be between 0 and 1", Pane::Displays},
      {"settings.display-operation", R"({"SetHdr":{"connector":"HDMI-A-1","enabled":true}})", std::nullopt, Pane::Displays},
      {"settings.display-operation", R"({"SetHdr":{"connector":"eDP-1","enabled":true}})", "HDR is not available for that output", Pane::Displays},
      {"settings.display-operation", R"({"SetEnabled":{"connector":"DP-9","enabled":true}})", "display output is no longer available", Pane::Displays},
      {"settings.display-operation", R"({"SetModeLabel":{"connector":"eDP-1","label":"1 × 1 @ 60 Hz"}})", "display mode is no longer supported by that output", Pane::Displays},
      {"settings.display-operation", R"({"SetColorProfileLabel":{"connector":"HDMI-A-1","label":"sRGB · srgb"}})", std::nullopt, Pane::Displays},
      {"settings.display-operation", R"({"SetColorProfileLabel":{"connector":"HDMI-A-1","label":"srgb"}})", "colour profile is no longer available for that output", Pane::Displays},
      {"settings.printer-operation", R"({"SetEnabled":{"name":"Office_LaserJet","enabled":true}})", "printer queue state changed; refresh and try again", Pane::Printers},
      {"settings.printer-operation", R"({"Remove":{"name":"Basement"}})", "printer queue is no longer available", Pane::Printers},
      {"settings.printer-operation", R"({"CancelJob":{"id":"Office_LaserJet-42"}})", std::nullopt, Pane::Printers},
      {"settings.storage-operation", R"("CleanupCaches")", std::nullopt, Pane::Storage},
      {"settings.agent-model-operation", R"({"Start":{"id":"m"}})", std::nullopt, Pane::AgentModels},
  };
  for (const auto& c : cases) {
    // Each row starts with empty cells and no running key, so that the versions and panes checked
    // below belong to this request alone.
    m_selected.clear();
    m_running_key.reset();
    m_status = local_state::new_status();
    m_intent = local_state::new_intent();
    const auto answer = start(c.type, c.payload);
    SCOPED_TRACE(std::string(c.payload));
    // Holds for accepted and refused rows alike: the pane is selected before the live state is
    // judged.
    EXPECT_EQ(m_selected, std::vector<Pane>{c.pane});
    if (c.refusal) {
      EXPECT_EQ(failure(answer), *c.refusal);
      EXPECT_EQ(m_status.version(), 0u);
      EXPECT_EQ(m_intent.version(), 0u);
      EXPECT_FALSE(m_running_key);
    } else {
      ASSERT_TRUE(std::holds_alternative<Started>(answer)) << failure(answer);
      EXPECT_TRUE(m_status.get().is_running(*m_running_key));
      // Exactly one write: the cell was new at version 0 when this row began.
      EXPECT_EQ(m_intent.version(), 1u);
    }
  }
}

// A network service that hangs on the wired reading until the test lets it go; nothing else is
// asked of it.
class HangingWiredNetwork final : public os_actions::network::NetworkService {
 public:
  using Done = os_actions::network::Done;
  template <class T>
  using Read = std::expected<T, std::string>;

  // Takes the future that the test's promise fulfils. It is a shared one, so more than one reading
  // can wait for the same release.
  explicit HangingWiredNetwork(std::shared_future<void> released) : m_released(std::move(released)) {}

  // Waits for the release but at most 10 seconds, so a test that never lets go still ends. Either
  // way it returns an error and never a wired state.
  Read<os_actions::network::WiredState> get_wired() override {
    (void)m_released.wait_for(std::chrono::seconds(10));
    return std::unexpected(std::string("nmcli timed out after 10 seconds"));
  }
  Read<bool> get_wifi() override { return unused(); }
  Read<std::vector<os_actions::network::WifiNetwork>> list_wifi_networks() override { return unused(); }
  Read<os_actions::network::RadioState> get_radio_state() override { return unused(); }
  Read<os_actions::network::ConnectivityState> get_connectivity() override { return unused(); }
  Read<std::vector<os_actions::network::SavedNetworkProfile>> list_saved_network_profiles() override { return unused(); }
  Read<os_actions::network::ConnectionProfileSettings> connection_profile_settings(std::string_view) override { return unused(); }
  Read<std::vector<os_actions::network::HotspotClient>> list_hotspot_clients() override { return unused(); }
  Read<std::vector<os_actions::network::VpnConnection>> list_vpn_connections() override { return unused(); }
  Done set_network_autoconnect(std::string_view, bool) override { return unused(); }
  Done forget_network_profile(std::string_view) override { return unused(); }
  Done configure_ipv4(std::string_view, const os_actions::network::Ipv4Configuration&) override { return unused(); }
  Done configure_connection_policy_patch(std::string_view, const os_actions::network::ConnectionPolicyPatch&) override {
    return unused();
  }
  Done set_wifi(bool) override { return unused(); }
  Done connect_wifi(std::string_view, const std::optional<base::SecretBuffer>&) override { return unused(); }
  Done set_wired(bool) override { return unused(); }
  Done set_airplane_mode(bool) override { return unused(); }
  Done set_hotspot(bool) override { return unused(); }
  Done set_mobile_broadband(bool) override { return unused(); }
  Done set_vpn_connection(std::string_view, bool) override { return unused(); }
  Done configure_hotspot(const os_actions::network::HotspotConfiguration&) override { return unused(); }
  Done create_mobile_profile(std::string_view, std::string_view) override { return unused(); }
  Done connect_enterprise_wifi(const os_actions::network::EnterpriseWifiConfig&, const base::SecretBuffer&) override {
    return unused();
  }
  Read<os_actions::network::ConnectionDiagnostics> connection_diagnostics() override { return unused(); }
  Read<std::string> captive_portal_uri() override { return unused(); }

 private:
  // Each call other than get_wired ends here, so an unexpected one comes back as an error with a
  // telling text and not as a made-up reading.
  static std::unexpected<std::string> unused() { return std::unexpected(std::string("not asked in this test")); }
  std::shared_future<void> m_released;
};

// The runner runs on the UI thread: a wired switch is handed to the Network pane, which judges it
// on its worker, however long the network service takes to answer.
TEST_F(RunnerTest, WiredRequestReachesThePaneWhileTheNetworkServiceHangs) {
  // Keeps the service hanging until Restore sets the value.
  std::promise<void> release;
  os_actions::network::install(std::make_shared<HangingWiredNetwork>(release.get_future().share()));
  struct Restore {
    std::promise<void>& release;
    // Runs on each way out of the test, a failed assertion included. It lets a waiting reading go
    // before it takes the service out. The guard is declared after the promise, so it is destroyed
    // while the promise still exists.
    ~Restore() {
      release.set_value();
      os_actions::network::install(nullptr);
    }
  } restore{release};

  // The steady clock is not moved by changes to the system time, so the difference is the time
  // really spent.
  const auto began = std::chrono::steady_clock::now();
  const auto answer = start("settings.network-operation", R"({"SetWiredEnabled":{"enabled":false}})");
  const auto took = std::chrono::steady_clock::now() - began;

  ASSERT_TRUE(std::holds_alternative<Started>(answer)) << failure(answer);
  // Half a second is far below the 10 seconds the service would hold its caller, so a runner that
  // asked it about the wired state would fail here.
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(m_selected, std::vector<Pane>{Pane::Network});
  EXPECT_TRUE(m_status.get().is_running(*m_running_key));
  ASSERT_TRUE(m_intent.get().get<records::NetworkOperation>());
  EXPECT_EQ(*m_intent.get().get<records::NetworkOperation>(),
            (records::NetworkOperation{records::NetworkOperation::SetWiredEnabled{false}}));
}

// The limit is 160 characters: a position label of that length is accepted and a mirror label of
// 161 is refused. The accepted label is a row of x's, so what the runner judges here is the length
// and not whether the label names a layout.
TEST_F(RunnerTest, DisplayLayoutLabelsAreBounded) {
  const std::string ok = R"({"SetPosition":{"connector":"eDP-1","label":")" + std::string(160, 'x') + "\"}}";
  const std::string long_label = R"({"SetMirror":{"connector":"eDP-1","label":")" + std::string(161, 'x') + "\"}}";
  EXPECT_TRUE(std::holds_alternative<Started>(start("settings.display-operation", ok)));
  m_running_key.reset();
  EXPECT_EQ(failure(start("settings.display-operation", long_label)), "display mirror label is too long");
}

// Changing an account and removing it are judged differently: the signed-in alice may be given a
// role but not removed, while carol may be both changed and removed.
TEST_F(RunnerTest, UserRequestsNameALoginAccountAndNeverRemoveTheSignedInOne) {
  struct Case {
    std::string_view payload;
    bool accepted;
  };
  // The refused names fail for different reasons, yet the message is the same: alice is signed in,
  // bob's shell is nologin, the user ids of root (0) and svc (60001) lie outside the login range,
  // and "../etc" is in no account line.
  const Case cases[] = {
      {R"({"SetAdmin":{"username":"alice","admin":true}})", true},
      {R"({"SetAutologin":{"username":"carol","enabled":true}})", true},
      {R"({"Remove":{"username":"carol","remove_files":true}})", true},
      {R"({"Remove":{"username":"alice","remove_files":false}})", false},
      {R"({"SetAdmin":{"username":"bob","admin":true}})", false},
      {R"({"SetAdmin":{"username":"root","admin":false}})", false},
      {R"({"SetAdmin":{"username":"svc","admin":true}})", false},
      {R"({"SetAdmin":{"username":"../etc","admin":true}})", false},
  };
  for (const auto& c : cases) {
    m_running_key.reset();
    const auto answer = start("settings.user-operation", c.payload);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<Started>(answer)) << c.payload << ": " << failure(answer);
    } else {
      // A refusal does not tell an unknown account from one that may not be removed, so this text
      // cannot show which rule applied.
      EXPECT_EQ(failure(answer), "user account is no longer available") << c.payload;
    }
  }
}

using base::testing::ScopedEnv;

// The signed-in account is the one of the process's user id, whatever $USER says: it may be
// unset, or name another account.
TEST_F(RunnerTest, TheSignedInAccountComesFromTheUserIdNotFromUser) {
  // The result points to storage that a later lookup may overwrite, so the name is copied below
  // before anything else is called. A user id without an entry, as in some containers, gives null
  // and skips the test.
  const passwd* me = ::getpwuid(::getuid());
  if (!me || !me->pw_name || !*me->pw_name) GTEST_SKIP() << "this user id has no account name";
  const std::string own = me->pw_name;
  // The test adds its own account line and needs carol to be someone other than the signed-in
  // user, so either name would spoil it.
  if (own == "alice" || own == "carol") GTEST_SKIP() << "the test's accounts clash with this user";
  // The process's own name as a login account of the test's account list.
  write_file(m_dir / "passwd", read_file(m_dir / "passwd") + own + ":x:1005:1005:Me:/home/me:/bin/bash\n");
  // The name is set into the JSON as it is, without escaping.
  const std::string remove_own = R"({"Remove":{"username":")" + own + R"(","remove_files":false}})";
  // The machine's users service, which names the account of the process's user id.
  os_actions::users::install(std::make_shared<os_actions::users::SystemUsers>(os_actions::users::SystemUsers::machine()));
  struct Restore {
    // The service is shared by the whole process, so it is taken out even when an assertion ends
    // the test early.
    ~Restore() { os_actions::users::install(nullptr); }
  } restore;

  // A null user stands for the variable being unset, which is a different case from the empty
  // string in the last row.
  const struct {
    const char* user;
    std::string_view why;
  } cases[] = {{nullptr, "unset"}, {"carol", "another account"}, {"nobody-here", "no account"}, {"", "empty"}};
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each row sets the variable anew.
    ScopedEnv user("USER", c.user);
    m_running_key.reset();
    auto h = host();
    // Replaces the fixture's fixed "alice" with the lookup a default RunnerSystem carries. The
    // passwd file stays the test's own, so the account is found there and its being the signed-in
    // one is the remaining ground for refusal.
    h.system.signed_in_user = settings_app::RunnerSystem{}.signed_in_user;
    EXPECT_EQ(failure(settings_app::start_device_local_operation(h, 1, "settings.user-operation", remove_own)),
              "user account is no longer available")
        << "USER " << c.why;
    EXPECT_EQ(m_intent.version(), 0u) << "USER " << c.why;
  }
  // The account $USER names is not taken for the signed-in one either.
  ScopedEnv user("USER", "carol");
  // The refusals above left nothing running; this keeps the last request independent of them all
  // the same.
  m_running_key.reset();
  auto h = host();
  h.system.signed_in_user = settings_app::RunnerSystem{}.signed_in_user;
  const auto answer = settings_app::start_device_local_operation(
      h, 1, "settings.user-operation", R"({"Remove":{"username":"carol","remove_files":false}})");
  // Carol may be removed although $USER names her. Were the variable believed, she would count as
  // signed in and the request would be refused.
  EXPECT_TRUE(std::holds_alternative<Started>(answer)) << failure(answer);
}

// ---- Kinds applied here ------------------------------------------------------------------

TEST_F(RunnerTest, KeyboardSourceChangesAreSavedAndReported) {
  // This kind is applied by the runner itself: when the call returns, the file is saved, the
  // reload has been asked for and the status is already succeeded. The answer is still Started,
  // and the result is fetched through take_device_local_outcome like that of a pane.
  ASSERT_TRUE(std::holds_alternative<Started>(
      start("settings.keyboard-source-operation", R"({"Add":{"label":"German"}})")));
  EXPECT_EQ(m_selected, std::vector<Pane>{Pane::MouseKeyboard});
  EXPECT_EQ(m_rebuilds, 1);
  const auto key = actions::device_local_operation_key("settings.keyboard-source-operation",
                                                       R"({"Add":{"label":"German"}})");
  EXPECT_EQ(m_status.get(), OperationStatus::succeeded(*key, "keyboard input source added"));
  // Finished work keeps its running key, because taking the outcome below needs it to match the
  // status.
  EXPECT_EQ(m_running_key, *key);
  const auto input = settings_app::load_local_settings().input;
  // A new settings folder begins with "us" alone. The added source goes to the end of the list and
  // becomes the current one.
  EXPECT_EQ(input.keyboard_layouts, (std::vector<std::string>{"us", "de"}));
  EXPECT_EQ(input.keyboard_layout, "de");

  const auto outcome = settings_app::take_device_local_outcome(m_status, m_running_key);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, zorv_ui::widget::OperationOutcome::Kind::succeeded);
  EXPECT_EQ(outcome->message, "keyboard input source added");
}

TEST_F(RunnerTest, FailedKeyboardSourceChangeIsAcceptedAndLeavesTheFileUnchanged) {
  // Three sources on top of the initial "us" make four, the most that can be active, so the next
  // new one is refused.
  for (auto label : {"German", "French", "English (UK)"}) {
    m_running_key.reset();
    ASSERT_TRUE(std::holds_alternative<Started>(start(
        "settings.keyboard-source-operation", R"({"Add":{"label":")" + std::string(label) + "\"}}")));
  }
  const std::string before = read_file(settings_file());
  // An unreadable file would give an empty text, and comparing one empty text with another below
  // would prove nothing.
  ASSERT_FALSE(before.empty());

  struct Case {
    std::string_view payload;
    std::string_view message;
  };
  // With us, de, fr and gb at indexes 0 to 3, index 0 has nothing above it, 3 has nothing below it
  // and 4 is one past the end. The huge index is the largest 64-bit unsigned number: adding 1 to
  // it would wrap to 0 and look like a valid place, so the bound has to be tested without that
  // sum. "German" is refused as active already although the list is full too, so that message goes
  // before the one about the maximum.
  const Case cases[] = {
      {R"({"Add":{"label":"Italian"}})", "the maximum number of keyboard input sources is already active"},
      {R"({"Add":{"label":"German"}})", "keyboard input source is already active"},
      {R"({"Add":{"label":"Klingon"}})", "keyboard input source is no longer installed"},
      {R"({"MoveUp":{"index":0}})", "keyboard input source can no longer move up"},
      {R"({"MoveDown":{"index":3}})", "keyboard input source can no longer move down"},
      {R"({"MoveDown":{"index":18446744073709551615}})", "keyboard input source can no longer move down"},
      {R"({"Remove":{"index":4}})", "keyboard input source can no longer be removed"},
  };
  for (const auto& c : cases) {
    m_running_key.reset();
    // The request itself is accepted; that the change failed shows in the status and not in the
    // answer.
    ASSERT_TRUE(std::holds_alternative<Started>(start("settings.keyboard-source-operation", c.payload)));
    EXPECT_EQ(m_status.get().state, OperationStatus::State::failed) << c.payload;
    EXPECT_EQ(m_status.get().message, c.message);
    // Compares the whole file, so a rewrite that changed its text in any way would be noticed.
    EXPECT_EQ(read_file(settings_file()), before) << c.payload;
  }
}

TEST_F(RunnerTest, RemovingTheCurrentSourceMovesToItsNeighbourAndTheLastOneStays) {
  // After this the list is us, de, fr and the current source is fr, the one added last.
  for (auto label : {"German", "French"}) {
    m_running_key.reset();
    start("settings.keyboard-source-operation", R"({"Add":{"label":")" + std::string(label) + "\"}}");
  }
  m_running_key.reset();
  start("settings.keyboard-source-operation", R"({"Remove":{"index":2}})");  // fr, the current one
  auto input = settings_app::load_local_settings().input;
  EXPECT_EQ(input.keyboard_layouts, (std::vector<std::string>{"us", "de"}));
  // The current source was the last in the list, so the one before it takes over.
  EXPECT_EQ(input.keyboard_layout, "de");

  // The first pass removes us and leaves de. The second finds a single source and is refused,
  // which is the message checked below.
  for (int i = 0; i < 2; ++i) {
    m_running_key.reset();
    start("settings.keyboard-source-operation", R"({"Remove":{"index":0}})");
  }
  EXPECT_EQ(m_status.get().message, "keyboard input source can no longer be removed");
  EXPECT_EQ(settings_app::load_local_settings().input.keyboard_layouts, std::vector<std::string>{"de"});
}

// Accepted values are saved and bad ones leave the file as it was. In both cases the request is
// answered Started and the status carries the verdict.
TEST_F(RunnerTest, InputPreferencesAreValidatedThenSaved) {
  struct Case {
    std::string_view payload;
    OperationStatus::State state;
    std::string_view message;
  };
  // The first row succeeds and so writes the file that the failing rows must leave alone. Labels
  // are matched with their case, so "caps lock" is not "Caps Lock". The two source rows differ in
  // the reason: French is installed but not among the active sources, Klingon is not installed at
  // all.
  const Case cases[] = {
      {R"({"SetComposeKey":{"key":"Caps Lock"}})", OperationStatus::State::succeeded, "compose key updated"},
      {R"({"SetComposeKey":{"key":"caps lock"}})", OperationStatus::State::failed, "unsupported compose key"},
      {R"({"SetMousePointerSpeed":{"value":1.5}})", OperationStatus::State::failed,
       "input value must be between 0.0 and 1.0"},
      {R"({"SetAccelerationProfile":{"profile":"flat"}})", OperationStatus::State::failed,
       "unsupported acceleration profile"},
      {R"({"SetActiveSource":{"label":"French"}})", OperationStatus::State::failed,
       "keyboard input source is not active on this device"},
      {R"({"SetActiveSource":{"label":"Klingon"}})", OperationStatus::State::failed,
       "keyboard input source is no longer installed"},
  };
  for (const auto& c : cases) {
    m_running_key.reset();
    // Read again for each row, because an earlier row may have changed the file rightly.
    const std::string before = read_file(settings_file());
    ASSERT_TRUE(std::holds_alternative<Started>(start("settings.input-operation", c.payload)));
    EXPECT_EQ(m_status.get().state, c.state) << c.payload;
    EXPECT_EQ(m_status.get().message, c.message) << c.payload;
    if (c.state == OperationStatus::State::failed) {
      EXPECT_EQ(read_file(settings_file()), before) << c.payload;
    }
  }
  // The file keeps the short value "caps", not the label the request carried. It also shows that
  // the failing "caps lock" row did not undo the first one.
  EXPECT_EQ(settings_app::load_local_settings().input.compose_key, "caps");

  m_running_key.reset();
  // The repeat setting is stored as sent, and the separate delay in milliseconds has no value
  // afterwards.
  start("settings.input-operation", R"({"SetKeyRepeat":{"value":0.25}})");
  const auto input = settings_app::load_local_settings().input;
  EXPECT_EQ(input.key_repeat, 0.25);
  EXPECT_FALSE(input.key_repeat_delay_ms);
}

TEST_F(RunnerTest, TimeZoneChangesReachTheSimulatedDevice) {
  // In order, each on the zone the row before left. "UTC" and the "Etc/" zones are in no table,
  // yet the device has them, as a system's time service does.
  const struct {
    // The zone asked for, whether the device should take it, and the zone it should then report.
    // For a refused row the last is that of the row before, so the order of the rows matters.
    std::string zone;
    bool taken;
    std::string device_zone;  // afterwards
  } cases[] = {
      {"Europe/Amsterdam", true, "Europe/Amsterdam"},
      {"europe/paris", false, "Europe/Amsterdam"},
      {"UTC", true, "UTC"},
      {"Europe/Paris", true, "Europe/Paris"},
      {"Etc/UTC", true, "Etc/UTC"},
      {"Etc/Mars", false, "Etc/UTC"},
      {"utc", false, "Etc/UTC"},
  };
  for (const auto& c : cases) {
    m_running_key.reset();
    m_selected.clear();
    // Each inner pair of braces makes a JSON object, so the payload is SetTimezone holding an
    // object with the timezone.
    ASSERT_TRUE(std::holds_alternative<Started>(start(
        "settings.time-date-operation", nlohmann::json{{"SetTimezone", {{"timezone", c.zone}}}}.dump())))
        << c.zone;
    EXPECT_EQ(m_selected, std::vector<Pane>{Pane::TimeDate}) << c.zone;
    EXPECT_EQ(m_status.get().state, c.taken ? OperationStatus::State::succeeded : OperationStatus::State::failed)
        << c.zone;
    EXPECT_EQ(m_status.get().message, c.taken ? "time zone updated" : "time zone is not available on this device")
        << c.zone;
    // Asks the time service itself, so the row does not rest on the runner's own word that the
    // zone was set or refused.
    EXPECT_EQ(os_actions::time::get_time_sync_status()->time_zone, c.device_zone) << c.zone;
  }

  m_running_key.reset();
  start("settings.time-date-operation", R"({"SetAutomaticTime":{"enabled":false}})");
  EXPECT_EQ(m_status.get().message, "automatic time updated");
  EXPECT_EQ(os_actions::time::get_ntp(), false);
}

// A time change may wait on the time service: given a worker, the runner leaves it there with
// the request running under its key, changing nothing itself; a worker that cannot start ends
// the request failed, never succeeded.
TEST_F(RunnerTest, TimeChangesWaitOnAWorkerAndOneThatCannotStartFails) {
  // Says whether the worker takes the job, and the state the request should be in right after the
  // call.
  struct Case {
    bool starts;
    OperationStatus::State state;
  };
  // The case without a worker goes first: the other one ends by setting Europe/Paris, and each
  // pass requires that the zone is not yet that.
  for (const Case c : {Case{false, OperationStatus::State::failed}, Case{true, OperationStatus::State::running}}) {
    SCOPED_TRACE(c.starts ? "worker started" : "no worker");
    m_running_key.reset();
    m_status = local_state::new_status();
    std::vector<std::pair<std::string, settings_app::RunnerJob>> jobs;
    auto h = host();
    // Stands in for a worker. It keeps the job instead of running it, so the time between
    // accepting and applying can be looked at, and its return value tells the runner whether the
    // job was taken.
    h.apply_on_worker = [&](const std::string& key, settings_app::RunnerJob job) {
      if (c.starts) jobs.emplace_back(key, std::move(job));
      return c.starts;
    };
    const auto answer = settings_app::start_device_local_operation(
        h, 1, "settings.time-date-operation", R"({"SetTimezone":{"timezone":"Europe/Paris"}})");
    // Started in both cases: a worker that does not start is reported through the status, under
    // the request's own key.
    ASSERT_TRUE(std::holds_alternative<Started>(answer));
    ASSERT_TRUE(m_running_key.has_value());
    EXPECT_EQ(m_status.get().state, c.state);
    EXPECT_EQ(m_status.get().key, *m_running_key);
    EXPECT_NE(os_actions::time::get_time_sync_status()->time_zone, "Europe/Paris") << "nothing changed yet";
    if (!c.starts) {
      EXPECT_EQ(m_status.get().message, settings_app::kApplyNotStarted);
      continue;
    }
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs.front().first, *m_running_key);
    // Running the kept job is what changes the zone. It returns its result as a value, success and
    // message together, for the worker's owner to report.
    const settings_app::RunnerOutcome outcome = jobs.front().second();
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "time zone updated");
    EXPECT_EQ(os_actions::time::get_time_sync_status()->time_zone, "Europe/Paris");
  }
}

TEST_F(RunnerTest, HourCycleIsSavedInTheLocale) {
  ASSERT_TRUE(std::holds_alternative<Started>(
      start("settings.time-date-operation", R"({"SetHourCycle":{"h24":false}})")));
  EXPECT_EQ(m_status.get().message, "clock format updated");
  // This setting is read back through load_locale, not load_local_settings: h24 false is stored
  // there as the 12-hour format.
  EXPECT_EQ(settings_app::load_locale().time_format, settings_app::TimeFormat::H12);
}

// With no passwd file of its own the runner judges on the account list the Users section last
// read from the users service, so all three agree on the account that cannot be removed.
TEST_F(RunnerTest, UserRequestsAreCheckedAgainstTheUsersService) {
  // The simulated accounts live in a device file in the test's private folder.
  os_actions::users::install(std::make_shared<os_actions::users::SimulatedUsers>(sim_device::Device(m_dir / "device.json")));
  struct Restore {
    ~Restore() { os_actions::users::install(nullptr); }
  } restore;
  // The runner judges on the last list read and does not read one itself, so a list has to be in
  // before the first request.
  ASSERT_TRUE(actions::settle_login_accounts(std::chrono::seconds(5)));
  // The account alex can be changed but not removed, which is the rule for the signed-in one,
  // while sam can be removed. The names syslog and nobody are refused because they are not login
  // accounts.
  const struct {
    std::string_view payload;
    bool started;
  } cases[] = {
      {R"({"Remove":{"username":"alex","remove_files":false}})", false},
      {R"({"Remove":{"username":"syslog","remove_files":false}})", false},
      {R"({"Remove":{"username":"nobody","remove_files":true}})", false},
      {R"({"SetAdmin":{"username":"alex","admin":true}})", true},
      {R"({"Remove":{"username":"sam","remove_files":true}})", true},
  };
  for (const auto& c : cases) {
    m_running_key.reset();
    auto h = host();
    // Without a passwd file the runner turns to the list read from the users service. The
    // signed-in name is switched to the default lookup as well, since the fixture's "alice" does
    // not belong to this device.
    h.system.passwd_file.reset();
    h.system.signed_in_user = settings_app::RunnerSystem{}.signed_in_user;
    const auto answer = settings_app::start_device_local_operation(h, 1, "settings.user-operation", c.payload);
    if (c.started) {
      EXPECT_TRUE(std::holds_alternative<Started>(answer)) << c.payload << " " << failure(answer);
    } else {
      EXPECT_EQ(failure(answer), "user account is no longer available") << c.payload;
    }
    // An accepted request leaves the status running, so it is cleared before the next row.
    local_state::set_status(m_status, settings_app::OperationStatus::none());
  }
}

// The Users section and the runner read the same account database the same way: for each text,
// the section offers exactly the accounts whose requests the runner takes, and marks the members
// of "wheel" and "sudo" as administrators.
TEST_F(RunnerTest, TheUsersSectionOffersExactlyTheAccountsTheRunnerTakes) {
  const sim_device::Device device(m_dir / "device.json");
  os_actions::users::install(std::make_shared<os_actions::users::SimulatedUsers>(device));
  struct Restore {
    ~Restore() { os_actions::users::install(nullptr); }
  } restore;
  // Each row gives account texts and what must be read from them. A CR or blanks at the end of a
  // line must not become part of the shell, or "/usr/sbin/nologin" would no longer be recognised.
  // Blanks around a user id are dropped as well, and a name that is empty or blank makes no
  // account. The range of login ids is 1000 to 59999 with both ends included, so 999 and 60000 are
  // out. In member lists " ann , bob" names ann and bob, an empty entry names nobody, and being in
  // "users" makes dan no administrator.
  const struct {
    std::string_view what;
    std::string passwd;
    std::string group;
    std::vector<std::string> accounts;  // in passwd order
    std::vector<std::string> administrators;
  } cases[] = {
      {"lines ending in CR",
       "sam:x:1001:1001:Sam:/home/sam:/bin/bash\r\n"
       "svc:x:1002:1002:Service:/var/svc:/usr/sbin/nologin\r\n",
       "sudo:x:27:sam\r\n",
       {"sam"},
       {"sam"}},
      {"blanks after the fields",
       "kim:x:1003:1003:Kim , office:/home/kim:/bin/bash  \n"
       "old:x:1004:1004::/:/bin/false \n"
       "lea :x: 1005 :1005:Lea:/home/lea:/usr/sbin/nologin\t\n",
       "",
       {"kim"},
       {}},
      {"an empty name",
       ":x:1005:1005:Nobody:/home/x:/bin/bash\n"
       " :x:1007:1007:Blank:/home/y:/bin/bash\n"
       "ann:x:1006:1006:Ann:/home/ann:/bin/bash\n",
       "sudo:x:27:,ann\n",
       {"ann"},
       {"ann"}},
      {"user ids at the edges",
       "sys:x:999:999:System:/:/bin/bash\n"
       "first:x:1000:1000:First:/home/first:/bin/bash\n"
       "last:x:59999:59999:Last:/home/last:/bin/sh\n"
       "beyond:x:60000:60000:Beyond:/home/beyond:/bin/bash\n",
       "",
       {"first", "last"},
       {}},
      {"administrators listed with blanks",
       "ann:x:1000:1000:Ann:/home/ann:/bin/bash\n"
       "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
       "carl:x:1002:1002:Carl:/home/carl:/bin/bash\n"
       "dan:x:1003:1003:Dan:/home/dan:/bin/bash\n",
       "wheel:x:10: ann , bob\n"
       "users:x:100:dan\n"
       "sudo:x:27:carl ,\t\r\n",
       {"ann", "bob", "carl", "dan"},
       {"ann", "bob", "carl"}},
  };
  for (const auto& c : cases) {
    // The same text goes to two places: this file is what the runner judges on, and the device
    // below is what the section is built from.
    write_file(m_dir / "passwd", c.passwd);
    ASSERT_TRUE(device.update("users", [&](sim_device::Json& users) -> std::expected<void, std::string> {
      users["passwd"] = c.passwd;
      users["group"] = c.group;
      // The entry may name an account that the new text does not hold.
      users.erase("signed_in");
      return {};
    })) << c.what;

    // Reads the list straight from the service and builds the section from that result, so a list
    // kept from an earlier row cannot slip in.
    const auto listed = panes::users::read_login_account_list();
    ASSERT_TRUE(listed.has_value()) << c.what << ": " << listed.error();
    const auto section = actions::users_section_from(*listed);
    std::vector<std::string> offered;
    std::vector<std::string> administrators;
    for (const auto& item : section.children) {
      ASSERT_TRUE(item.id.starts_with(actions::kUserItemPrefix)) << item.id;
      // An item's id is the prefix followed by the user name, so cutting the prefix off gives the
      // name the runner is asked about.
      offered.push_back(item.id.substr(actions::kUserItemPrefix.size()));
      const auto* role = item.find_action("set-admin");
      ASSERT_NE(role, nullptr) << item.id;
      // The action offers the opposite of the present role, so this title marks an administrator.
      if (role->title == "Make standard user") administrators.push_back(offered.back());
    }
    EXPECT_EQ(offered, c.accounts) << c.what;
    EXPECT_EQ(administrators, c.administrators) << c.what;

    // Every name the text holds, as written and without its blanks, and one it does not.
    std::vector<std::string> candidates = {"root", "nobody-here"};
    std::istringstream lines(c.passwd);
    for (std::string line; std::getline(lines, line);) {
      // The name ends at the first colon, so a CR at the end of the line plays no part here.
      const std::string name = line.substr(0, line.find(':'));
      candidates.push_back(name);
      const auto first = name.find_first_not_of(" \t");
      // For "lea " the first and last non-blank places are 0 and 2, which gives the three
      // characters "lea". A name of blanks alone has no such place and is tried just as written.
      if (first != std::string::npos) candidates.push_back(name.substr(first, name.find_last_not_of(" \t") - first + 1));
    }
    std::vector<std::string> taken;
    for (const auto& name : candidates) {
      m_running_key.reset();
      (void)local_state::set_status(m_status, settings_app::OperationStatus::none());
      // SetAdmin is asked because the signed-in account may be changed but not removed; with
      // Remove, an account could be refused for that reason instead.
      const auto payload = nlohmann::json{{"SetAdmin", {{"username", name}, {"admin", true}}}}.dump();
      // Names without blanks were added twice, as written and trimmed, so a name already taken is
      // not counted again. The candidates follow the passwd text, which lets the result be
      // compared with the expected accounts in order.
      if (std::holds_alternative<Started>(start("settings.user-operation", payload)) &&
          std::find(taken.begin(), taken.end(), name) == taken.end()) {
        taken.push_back(name);
      }
    }
    EXPECT_EQ(taken, c.accounts) << c.what;
  }
}

// A users service whose account database can be made to hang, as the accounts daemon does on a
// frozen bus; it counts the readings begun.
class FreezableUsers final : public os_actions::users::UsersService {
 public:
  // Counts the reading and announces it before it waits, so a test can tell that one has begun
  // while it still hangs. The wait gives the mutex up, which lets freeze and add_account go on in
  // the meantime. The text is copied after the wait, so a reading that hung returns the accounts
  // added while it was frozen.
  std::expected<os_actions::users::AccountDatabase, std::string> account_database() override {
    std::unique_lock lock(m_mutex);
    ++m_readings;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_frozen; });
    return os_actions::users::AccountDatabase{m_passwd, "sudo:x:27:alice\n"};
  }
  std::optional<std::string> signed_in_user() override { return "alice"; }
  std::expected<bool, std::string> automatic_login(std::string_view) override { return false; }
  // This and the other changing calls are refused, since the test is about checking requests and
  // not about carrying them out.
  os_actions::users::Result create_user(std::string_view, std::string_view, bool) override { return refused(); }
  os_actions::users::Result set_password(std::string_view, const base::SecretBuffer&) override { return refused(); }
  os_actions::users::Result delete_user(std::string_view, std::uint64_t, bool) override { return refused(); }
  os_actions::users::Result set_role(std::string_view, bool) override { return refused(); }
  os_actions::users::Result set_automatic_login(std::string_view, bool) override { return refused(); }

  // Thawing has to wake the readings that wait, or they would sleep on although the flag has
  // changed.
  void freeze(bool frozen) {
    std::lock_guard lock(m_mutex);
    m_frozen = frozen;
    m_changed.notify_all();
  }
  // Changes what later readings return. A list that was read before does not know the new account,
  // which is the situation the test needs.
  void add_account(std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_passwd += std::string(line) + "\n";
  }
  // Waits at most `limit` for `count` readings to have begun.
  bool readings_begun(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The count is tested before waiting, so a reading that began before this call is not missed.
    return m_changed.wait_for(lock, limit, [&] { return m_readings >= count; });
  }
  int readings() {
    // The count is raised on whatever thread does the reading, so it is read under the mutex too.
    std::lock_guard lock(m_mutex);
    return m_readings;
  }

 private:
  static os_actions::users::Result refused() { return std::unexpected(std::string("not in this test")); }
  // Guards the flag, the count and the account text, which the test changes while a reading may be
  // using them.
  std::mutex m_mutex;
  // Serves two kinds of waiter, hung readings and readings_begun, so each change wakes all of them
  // and each tests its own condition.
  std::condition_variable m_changed;
  bool m_frozen = false;
  int m_readings = 0;
  std::string m_passwd =
      "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
      "carol:x:1002:1002:Carol:/home/carol:/bin/zsh\n";
};

// The users service hangs: the check answers at once from the last list read, and a refusal on
// that list starts a fresh reading, which the next request is judged on once it is in.
TEST_F(RunnerTest, AUserRequestIsJudgedOnTheLastListWhileTheUsersServiceHangs) {
  // Kept by the test as well as installed, so that it can freeze the service and count its
  // readings from outside.
  auto users = std::make_shared<FreezableUsers>();
  os_actions::users::install(users);
  struct Restore {
    FreezableUsers& users;
    ~Restore() {
      // Thawed first, because finish_workers would otherwise wait for a reading that cannot end.
      users.freeze(false);
      // The readings the test started end before the service goes.
      (void)settings_app::workers::finish_workers(std::chrono::seconds(5));
      os_actions::users::install(nullptr);
    }
  } restore{*users};
  // This reading has to be complete before the freeze: it supplies the list with alice and carol
  // that the checks fall back on.
  ASSERT_TRUE(actions::settle_login_accounts(std::chrono::seconds(5)));
  users->freeze(true);
  users->add_account("dave:x:1003:1003:Dave:/home/dave:/bin/bash");

  // Sends one request and requires the answer within 200 milliseconds, which a check that waited
  // for the frozen service would miss. The passwd file is reset so that the kept list is used,
  // while the fixture's fixed signed-in name stays.
  const auto check = [&](std::string_view payload) {
    m_running_key.reset();
    (void)local_state::set_status(m_status, settings_app::OperationStatus::none());
    auto h = host();
    h.system.passwd_file.reset();
    const auto begun = std::chrono::steady_clock::now();
    auto answer = settings_app::start_device_local_operation(h, 1, "settings.user-operation", payload);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(200)) << payload;
    return answer;
  };
  const std::string_view carol = R"({"SetAdmin":{"username":"carol","admin":true}})";
  const std::string_view dave = R"({"SetAdmin":{"username":"dave","admin":true}})";
  const std::string_view alice = R"({"Remove":{"username":"alice","remove_files":false}})";
  // Carol is on the kept list and is accepted while the service is frozen. Alice is on it too but
  // is the signed-in one, so her removal is refused.
  EXPECT_TRUE(std::holds_alternative<Started>(check(carol)));
  EXPECT_EQ(failure(check(alice)), "user account is no longer available");

  // dave came after the last reading: refused on it, and a reading starts (and hangs).
  const int before = users->readings();
  EXPECT_EQ(failure(check(dave)), "user account is no longer available");
  // Waits for the count to pass the one noted before the request, which shows that a reading began
  // even though it cannot finish yet.
  EXPECT_TRUE(users->readings_begun(before + 1, std::chrono::seconds(5)));

  users->freeze(false);
  bool started = false;
  // The thawed reading ends on a worker, so the first tries may still meet the old list. Up to 500
  // tries 10 milliseconds apart allow about five seconds, and the loop stops at the first accepted
  // one.
  for (int i = 0; i < 500 && !started; ++i) {
    started = std::holds_alternative<Started>(check(dave));
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
}

}  // namespace runner_test
