// The whole path: the zorv-action program talks to the Settings application running headless in
// this process, with the local action endpoint served from its UI loop. Only the Sound pane's
// hardware is a stand-in.
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "actions/catalogue.hpp"
#include "base/bounded_command.hpp"
#include "panes/audio/tests/audio_fakes.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_actions/endpoint/client.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/base.hpp"
#include "harness/peer_guard.hpp"

namespace {

namespace fs = std::filesystem;
namespace ep = zorv_actions::endpoint;
namespace w = zorv_ui::widget;
using namespace std::chrono_literals;
using nlohmann::json;

// The limit for one client process and for one socket read, so a hung endpoint fails the test
// instead of blocking it.
constexpr auto kWait = 20s;

// The application's root as the launcher would publish it: its catalogue through `resources`
// and `resolve_resource`, everything else passed to it.
class PublishedApp final : public w::ContainerWidget {
 public:
  // `m_app` is set in the initialiser, before the body moves `app` into the child list; after the
  // move `app` is null.
  explicit PublishedApp(std::unique_ptr<settings_app::SettingsApp> app) : m_app(app.get()) { push(std::move(app)); }
  settings_app::SettingsApp& app() { return *m_app; }

  std::string_view widget_type_name() const override { return "test::PublishedApp"; }
  std::string_view type_name() const override { return "PublishedApp"; }
  // Takes the full size of its parent, so the wrapper leaves the application's own layout as it
  // would be without it.
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override {
    zorv_ui::layout::Style style;
    style.width = zorv_ui::layout::Dimension::percent(100);
    style.height = zorv_ui::layout::Dimension::percent(100);
    return build_children(ctx, style);
  }
  // Each call asks the application for a new catalogue and moves its entries into shared,
  // read-only objects, so a caller can hold them without holding the application.
  std::vector<std::shared_ptr<const zorv_actions::Resource>> resources() const override {
    std::vector<std::shared_ptr<const zorv_actions::Resource>> out;
    for (auto& r : m_app->catalogue(nullptr)) out.push_back(std::make_shared<const zorv_actions::Resource>(std::move(r)));
    return out;
  }
  std::shared_ptr<const zorv_actions::ResourceResolution> resolve_resource(std::string_view id) const override {
    auto found = m_app->resolve_catalogue_resource(nullptr, id);
    // Null is how an unknown id is reported.
    if (!found) return nullptr;
    return std::make_shared<const zorv_actions::ResourceResolution>(zorv_actions::ResourceResolution{std::move(*found)});
  }
  std::vector<std::shared_ptr<zorv_ui::search::SearchProvider>> search_providers() const override {
    return m_app->search_providers();
  }
  w::RouteAnswer start_resource_operation_with_document(const w::OperationRequest& request) override {
    return m_app->start_resource_operation_with_document(request);
  }
  bool take_structure_dirty() override { return m_app->take_structure_dirty(); }

 private:
  // Not owning: the application belongs to this widget's children and lives as long as they do.
  settings_app::SettingsApp* m_app;
};

// A headless backend whose loop another thread can end, as the loop otherwise runs until its
// backend says to quit.
class StoppableBackend final : public zorv_ui::launch::HeadlessBackend {
 public:
  StoppableBackend() : HeadlessBackend({1280, 800}) {}
  bool should_quit() const override { return m_stop.load(); }
  void wait(zorv_ui::wake::LoopWaker& waker, std::optional<zorv_ui::launch::Clock::time_point> deadline) override {
    // A stop that arrives after the loop's last `should_quit` check must not be followed by a
    // sleep, so the flag is read again here.
    if (!m_stop.load()) HeadlessBackend::wait(waker, deadline);
  }
  void stop(zorv_ui::wake::LoopWaker& waker) {
    // The flag is set before the wake-up. In the other order the loop could wake, see no stop and
    // go back to sleep.
    m_stop.store(true);
    waker.notify();
  }

 private:
  // Written by the test thread and read by the UI thread.
  std::atomic<bool> m_stop{false};
};

struct ClientRun {
  std::string out;
  // Stays -1 when the client could not be run or died by a signal, which matches no exit status
  // the tests expect.
  int status = -1;
};

// Two threads share these members. The UI thread runs the loop and serves the endpoint; the test
// thread starts client processes and reads their output. `root` and `rig` may be inspected only
// after `stop_loop`, when the UI thread is gone.
class SettingsOverSocket : public ::testing::Test {
 protected:
  settings_app::testing::TempHome m_home{"zorv-action-app"};
  // Initialised from `m_home`, so it has to be declared after it.
  fs::path home = m_home.dir();
  fs::path socket;
  audio_test::Rig rig;
  // Owned by `loop`; valid only while the loop exists.
  PublishedApp* root = nullptr;
  zorv_ui::app::App app;
  StoppableBackend backend;
  std::unique_ptr<zorv_ui::launch::EventLoop> loop;
  std::shared_ptr<zorv_actions::executor::Executor> executor = std::make_shared<zorv_actions::executor::Executor>();
  zorv_actions::host::ActionHost host{executor, std::string(settings_app::kAppId)};
  ep::ActionEndpoint endpoint;
  std::thread ui;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Configuration and runtime folders both lie under the temporary home, so a test run leaves
    // the user's own settings and socket alone.
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    socket = home / "runtime" / "zorv" / "settings-actions.sock";

    settings_app::SettingsAppServices services;
    // Only the Sound pane is built, on the fake hardware in `rig`; for the others the loader
    // returns nothing. The lambda holds `this`, so the fixture must outlive the application.
    services.pane_loader = [this](settings_app::Pane pane, const settings_app::PaneCells& cells,
                                  std::optional<float>) -> std::optional<settings_app::BuiltPane> {
      if (pane != settings_app::Pane::Sound) return std::nullopt;
      auto sound = panes::audio::attach_app_operation_slot(panes::audio::attach_app_wake_slot(rig.load(), cells.intent),
                                                           cells.status);
      return settings_app::BuiltPane{std::move(sound), true};
    };
    auto owned = std::make_unique<PublishedApp>(settings_app::SettingsApp::create(std::nullopt, std::move(services)));
    // Taken before `owned` is moved into the loop, which leaves it null.
    root = owned.get();
    loop = std::make_unique<zorv_ui::launch::EventLoop>(app, std::move(owned), backend);
    const zorv_ui::wake::WakeHandle wake = zorv_ui::wake::WakeHandle::create();
    // The callback keeps its own copy of the handle, as the local one is gone once `SetUp`
    // returns.
    auto listening = endpoint.listen(socket, [wake] { wake.wake(); });
    ASSERT_TRUE(listening.has_value()) << listening.error();
    // Started last, because the thread uses the loop, the endpoint and the host from its first
    // pass. If the assertion above fails, `ui` is never started and `TearDown` skips the join.
    ui = std::thread([this] { zorv_ui::action_endpoint::run_serving(*loop, backend, endpoint, host); });
  }

  void TearDown() override {
    // False after `stop_loop` or a failed `SetUp`; joining again would throw.
    if (ui.joinable()) {
      backend.stop(loop->waker());
      ui.join();
    }
    // Comes after the join, so the serving loop no longer uses the endpoint.
    endpoint.stop();
  }

  // Stops the UI loop, so the test may look at the application itself.
  void stop_loop() {
    backend.stop(loop->waker());
    // The join makes everything the UI thread wrote visible to the test thread. Call this once per
    // test, and run no client afterwards: nothing would serve it.
    ui.join();
  }

  ClientRun zorv_action(std::vector<std::string> args) {
    // Puts the test's socket in front of the words, so the client does not fall back to the user's
    // default one.
    args.insert(args.begin(), {"--socket", socket.string()});
    auto r = bounded_command::run(ZORV_ACTION_BINARY, args, std::nullopt, bounded_command::kDefaultOutputCap, kWait);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if (!r) return {};
    // Only standard output is handed back; connection errors, which the client writes to standard
    // error, do not show in `out`.
    return {r->stdout_bytes, r->status.signal == 0 ? r->status.code : -1};
  }
};

TEST_F(SettingsOverSocket, InvokingTheVolumeActionReportsTheSoundPanesOutcome) {
  const ClientRun run = zorv_action({"invoke", "settings.section:sound", "volume", "value=0.3"});
  // Two answers to one request: progress first, then the outcome, with 0.3 reported as 30%. Only
  // the start is compared, so the message may go on after the percentage.
  EXPECT_TRUE(run.out.starts_with("running\nsucceeded: Output volume set to 30%")) << run.out;
  EXPECT_EQ(run.status, 0);
  // The next device-local request is accepted: the first one was reported and cleared.
  const ClientRun again = zorv_action({"--json", "invoke", "settings.section:sound", "volume", "value=0.5"});
  EXPECT_EQ(again.status, 0) << again.out;
  // With `--json` the answers are the endpoint's own lines, so this also fixes the order of their
  // members.
  EXPECT_TRUE(again.out.starts_with("{\"status\":\"running\"}\n{\"status\":\"succeeded\",\"message\":\"Output volume set to 50%"))
      << again.out;
  stop_loop();
  // Invoking the action also selected the pane it belongs to.
  EXPECT_EQ(root->app().selected_pane(), settings_app::Pane::Sound);
  EXPECT_FALSE(root->app().running());
  // One entry per invocation: neither request was lost or sent twice.
  EXPECT_EQ(rig.dispatcher->volumes.size(), 2u);
}

TEST_F(SettingsOverSocket, AnOutOfRangeValueIsRefusedByTheApplication) {
  const ClientRun run = zorv_action({"invoke", "settings.section:sound", "volume", "value=7"});
  // The exact text shows that no `running` line came first: the value 7 was rejected before any
  // work was reported as started.
  EXPECT_EQ(run.out, "failed: output volume must be between 0 and 1\n");
  EXPECT_EQ(run.status, 1);
  // An unknown action is still answered, so the status is 1 and not the 2 of a connection error.
  EXPECT_EQ(zorv_action({"invoke", "settings.section:sound", "no-such-action"}).status, 1);
}

// An argument that does not read as its parameter is refused by name; before, each of these
// reached the encoder as 0 (or false, or no device) and was reported as a success.
TEST_F(SettingsOverSocket, ArgumentsThatDoNotReadAsTheirParameterAreRefused) {
  const std::string number = "refused: argument \"value\" must be a number\n";
  // The cases reach the endpoint by different routes. `loud`, `nan` and `inf` are not JSON and
  // `1e309` overflows a double, so the client sends all four as text. The quoted 0.3, `null`,
  // `true`, `[]` and `{}` are valid JSON of the wrong type. The rest are a missing name, an
  // undeclared name, a word for a boolean and a choice not on offer.
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"volume", "value=loud"}, number},
      {{"volume", "value=nan"}, number},
      {{"volume", "value=inf"}, number},
      {{"volume", "value=1e309"}, number},
      {{"volume", "value=\"0.3\""}, number},
      {{"volume", "value=null"}, number},
      {{"volume", "value=true"}, number},
      {{"volume", "value=[]"}, number},
      {{"volume", "value={}"}, number},
      {{"volume"}, "refused: missing argument \"value\" (a number)\n"},
      {{"volume", "level=0.3"}, "refused: action \"volume\" takes no argument \"level\"\n"},
      {{"volume", "value=0.3", "level=0.3"}, "refused: action \"volume\" takes no argument \"level\"\n"},
      {{"muted", "value=yes"}, "refused: argument \"value\" must be true or false\n"},
      {{"output-device", "choice=Nowhere"}, "refused: argument \"choice\" is not one of the action's choices\n"},
  };
  // All cases run against the same application, so one that left an operation pending could upset
  // those after it.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"invoke", "settings.section:sound"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ClientRun run = zorv_action(args);
    // Comparing the whole output also rules out a `running` line before the refusal.
    EXPECT_EQ(run.out, c.out) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(run.status, 1) << fmt::format("{}", fmt::join(c.words, " "));
  }
  // A well-formed request still runs: nothing above took the runner.
  const ClientRun run = zorv_action({"invoke", "settings.section:sound", "volume", "value=0.25"});
  EXPECT_TRUE(run.out.starts_with("running\nsucceeded: Output volume set to 25%")) << run.out;
  stop_loop();
  // Only the last request, 0.25, got as far as the fake device; the empty records below show the
  // same for the mute and output-device cases.
  EXPECT_EQ(rig.dispatcher->volumes.size(), 1u);
  EXPECT_TRUE(rig.dispatcher->mutes.empty());
  EXPECT_TRUE(rig.nodes->ids.empty());
  EXPECT_TRUE(rig.graph->calls.empty());
}

TEST_F(SettingsOverSocket, ListingShowsTheSectionsInSidebarOrder) {
  const ClientRun run = zorv_action({"list"});
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> sections;
  std::istringstream lines(run.out);
  // The id lies between the indentation and the next double space. In `  ab  T` the search from 2
  // finds 4, so two characters are taken: `ab`.
  for (std::string line; std::getline(lines, line);) {
    // Sections are the root's children: indented once.
    if (line.starts_with("  ") && !line.starts_with("    ")) sections.push_back(line.substr(2, line.find("  ", 2) - 2));
  }
  std::vector<std::string> expected;
  for (const auto pane : settings_app::sidebar_order()) expected.push_back(actions::section_id(pane));
  // Checked apart from the order, since a section missing from both lists would leave them equal.
  EXPECT_EQ(sections.size(), 22u);
  EXPECT_EQ(sections, expected);
  EXPECT_TRUE(run.out.starts_with("settings.root  Settings\n")) << run.out.substr(0, 200);

  const ClientRun sound = zorv_action({"list", "settings.section:sound"});
  EXPECT_EQ(sound.status, 0);
  // The newline straight after the title shows that the action carries neither mark, so the volume
  // tests need no `--confirm`.
  EXPECT_NE(sound.out.find("  volume  Set output volume\n"), std::string::npos) << sound.out;
  EXPECT_EQ(zorv_action({"list", "settings.section:nowhere"}).status, 1);
}

TEST_F(SettingsOverSocket, SearchFindsNetworkAndOpeningItSelectsThePane) {
  const ClientRun found = zorv_action({"search", "vpn"});
  EXPECT_EQ(found.status, 0);
  // The client prints the handle without its prefix. The same text goes to `open` below, as a user
  // would copy it.
  EXPECT_NE(found.out.find("Network  settings.section:network#open\n"), std::string::npos) << found.out;

  const ClientRun opened = zorv_action({"open", "settings.section:network#open"});
  EXPECT_EQ(opened.status, 0) << opened.out;
  // A well-formed id that names no result is refused, and the Network selection checked at the end
  // survives it.
  EXPECT_EQ(zorv_action({"open", "settings.section:network#close"}).status, 1);
  // The selection shows in the loop's next pass.
  (void)zorv_action({"search", "sound"});
  stop_loop();
  EXPECT_EQ(root->app().selected_pane(), settings_app::Pane::Network);
}

TEST_F(SettingsOverSocket, ProtectedActionsAreRefusedWithoutConfirm) {
  const ClientRun listed = zorv_action({"--json", "list"});
  ASSERT_EQ(listed.status, 0);
  // A list gets a single answer line, so the whole output parses as one document.
  const json tree = json::parse(listed.out);
  std::vector<std::pair<std::string, std::string>> protected_actions;
  // A `std::function`, because the lambda calls itself. Indexing a const JSON object requires the
  // key to exist, so each resource must carry `actions` and `children`, even when empty.
  std::function<void(const json&)> walk = [&](const json& r) {
    for (const auto& a : r["actions"]) {
      if (a["destructive"] == true || a["privileged"] == true) protected_actions.emplace_back(r["id"], a["id"]);
    }
    for (const auto& c : r["children"]) walk(c);
  };
  for (const auto& r : tree["resources"]) walk(r);
  for (const auto& [resource, action] : protected_actions) {
    // No arguments are given either; the exact message below shows that the missing confirmation
    // is what gets reported.
    const ClientRun run = zorv_action({"invoke", resource, action});
    EXPECT_EQ(run.status, 1) << resource << " " << action;
    EXPECT_EQ(run.out, "refused: " + std::string(ep::kConfirmRequired) + "\n") << resource << " " << action;
  }
  // Control buttons are never pressed from outside, whatever the request says.
  const ClientRun control = zorv_action({"invoke", "zorv.control:audio.test", "invoke", "--confirm"});
  // Status 1 means the application answered and refused, although `--confirm` was given.
  EXPECT_EQ(control.status, 1);
}

TEST_F(SettingsOverSocket, MalformedRequestsNeverDisturbTheApplication) {
  auto client = ep::EndpointClient::connect(socket);
  ASSERT_TRUE(client.has_value());
  // One request is cut off in mid-object, the other is valid JSON with a member `list` does not
  // take. Both use one connection, so an error must not close it.
  for (const std::string bad : {"{\"op\":\"list\",\"resource\":", "{\"op\":\"list\",\"all\":true}"}) {
    ASSERT_TRUE(client->send_raw(bad + "\n").has_value());
    auto line = client->read_line(kWait);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(json::parse(*line)["status"], "error") << *line;
  }
  // Ten mebibytes on one line: an error, then the connection ends.
  std::thread flood([fd = client->fd()] {
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 10; ++i) {
      // `MSG_NOSIGNAL` turns a write to a closed connection into an error; the default SIGPIPE
      // would kill the test process.
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  auto too_long = client->read_line(kWait);
  ASSERT_TRUE(too_long.has_value()) << too_long.error();
  EXPECT_EQ(json::parse(*too_long)["status"], "error");
  EXPECT_TRUE(client->closed_within(kWait));
  ::shutdown(client->fd(), SHUT_RDWR);
  // The shutdown above makes a `send` that is still blocked fail, so this join cannot hang.
  flood.join();

  // A client that sends half a request and hangs up, and one that half-closes after a request.
  {
    // The inner scope closes this connection as soon as the half request is sent.
    auto gone = ep::EndpointClient::connect(socket);
    ASSERT_TRUE(gone.has_value());
    ASSERT_TRUE(gone->send_raw("{\"op\":\"inv").has_value());
  }
  auto half = ep::EndpointClient::connect(socket);
  ASSERT_TRUE(half.has_value());
  // No newline is sent, so the end of the stream has to complete the request. Only the writing
  // side is shut, which leaves the answer readable.
  ASSERT_TRUE(half->send_raw(R"({"op":"search","query":"bluetooth"})").has_value());
  half->shutdown_write();
  auto answer = half->read_line(kWait);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::parse(*answer)["results"][0]["title"], "Bluetooth");

  // A NUL ends the line for the JSON reader; what follows it must not go unseen.
  auto nul = ep::EndpointClient::connect(socket);
  ASSERT_TRUE(nul.has_value());
  // The NUL is added as a single `char`; inside a plain literal it would end the string there and
  // the rest would not be sent.
  ASSERT_TRUE(nul->send_raw(std::string("{\"op\":\"list\"}") + '\0' +
                            R"({"op":"invoke","resource":"settings.section:sound","action":"volume","args":{"value":1}})" +
                            "\n")
                  .has_value());
  auto refused = nul->read_line(kWait);
  ASSERT_TRUE(refused.has_value());
  // The line is refused as a whole: neither the valid `list` before the NUL nor the invocation
  // after it is carried out.
  EXPECT_EQ(json::parse(*refused)["status"], "error") << *refused;

  // The application goes on working.
  const ClientRun run = zorv_action({"invoke", "settings.section:sound", "volume", "value=0.3"});
  EXPECT_TRUE(run.out.starts_with("running\nsucceeded: Output volume set to 30%")) << run.out;
}

TEST_F(SettingsOverSocket, AnotherUserCannotReachTheApplication) {
  ZORV_REQUIRE_ROOT("to act as another user");
  // The runtime folder of a real session is reachable only by its user; open it up here, so only
  // the endpoint's own folder and socket keep the other user out.
  ::chmod(home.c_str(), 0755);
  ::chmod((home / "runtime").c_str(), 0755);
  // The child becomes the other user and then the client; the parent keeps its rights and the
  // running application.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The client's connection error is expected, so it is kept out of the test's output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The group goes first, since a process that has given up root may no longer change it. Exit
    // codes 10 and 11 differ from the client's 0 to 2, so a failed setup is not taken for a
    // refused connection.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const std::string path = socket.string();
    // `execv` needs the closing null, and `path` has to stay alive until the call because the
    // array points into it.
    const char* argv[] = {ZORV_ACTION_BINARY, "--socket", path.c_str(), "invoke", "settings.section:sound", "volume",
                          "value=1", nullptr};
    ::execv(ZORV_ACTION_BINARY, const_cast<char* const*>(argv));
    ::_exit(11);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 2 rather than 1: the client was kept from the socket, not answered with a refusal.
  EXPECT_EQ(WEXITSTATUS(status), 2) << "a connection error";
  stop_loop();
  // Read only once the loop has stopped; no volume request got through to the device.
  EXPECT_TRUE(rig.dispatcher->volumes.empty());
}

}  // namespace
