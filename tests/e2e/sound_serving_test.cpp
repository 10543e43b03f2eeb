// The built program serving headless and driven by the built zorv-action, on a private PipeWire
// server (two outputs, one input, a playing and a recording stream) and on the simulated device:
// every Sound request ends with the pane's own text and changes the real backend, and a frozen
// or killed server fails the next request quickly while the action endpoint keeps answering. A
// balance is applied to the default output and kept as asked. Requests made while another client
// keeps the server busy end as truthfully as on a quiet one. The pane draws nothing while
// nothing changes, and a stream that appears soon after. A named simulated device keeps Sound off
// a server that answers, unless the stand-in programs hold the PipeWire tools.
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "media/pipewire/tests/pipewire_server.hpp"
#include "frames.hpp"
#include "harness/lock_holder.hpp"
#include "list_watch.hpp"
#include "serving.hpp"

namespace e2e {
namespace sound_serving_test {

using namespace std::chrono_literals;
using test_audio::PipeWireServer;

std::string last_line(const std::string& text) {
  std::stringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

struct Step {
  std::string name;
  std::vector<std::string> args;
  std::string outcome;  // how the last line of the request's status begins
};

// Runs each step and checks its outcome; every step is also the proof that the runner took the
// request after the one before. The first may come while the sound server is still being chosen.
void run_steps(const SettingsHome& home, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    std::vector<std::string> args{"invoke"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const auto done = home.action_when_chosen(args);
    EXPECT_EQ(last_line(done.out).rfind(step.outcome, 0), 0u) << step.name << ":\n" << done.out;
  }
}

// The default output's volume as the private server shows it.
std::string wpctl_volume() {
  auto out = PipeWireServer::tool("wpctl", {"get-volume", "@DEFAULT_AUDIO_SINK@"});
  return out ? *out : out.error();
}

// While a request against a stopped server runs, `zorv-action list` keeps answering within a
// second, and the request fails with a clear text within ten.
void frozen_server_fails_quickly(const SettingsHome& home, const std::string& what) {
  ListWatch lists(home);
  const auto started = std::chrono::steady_clock::now();
  const auto done = home.action({"invoke", "settings.section:sound", "volume", "value=0.6"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(300ms);
  lists.stop();
  EXPECT_LT(took, 10s) << what;
  EXPECT_EQ(last_line(done.out).rfind("failed: Output volume could not be changed: ", 0), 0u) << what << ":\n"
                                                                                               << done.out;
  EXPECT_GT(lists.answers(), 0) << what;
  EXPECT_LT(lists.slowest_ms(), 1000) << what << ": the action endpoint waited on the audio server";
}

// The PipeWire tools the program runs, as the machine installs them.
constexpr std::array<const char*, 6> kPipeWireTools = {"wpctl", "pw-dump", "pw-metadata", "pw-cli", "pw-record", "pw-cat"};

// The whole log the program wrote so far.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sound shown until the window rests: no frame for a second. Then no frame is drawn for ten
// seconds while nothing changes; `change` starts a playback stream, and a frame follows within
// two seconds.
void rests_until_a_stream_appears(const SettingsHome& home, const std::filesystem::path& frames,
                                  const std::function<void()>& change) {
  const auto opened = home.action({"open", "settings.section:sound#open"});
  ASSERT_EQ(opened.status, 0) << opened.out;
  // Start-up work of other panes, and the pane's own first readings, may still draw on a busy
  // machine; the pane's rest counts from the first two quiet seconds.
  std::size_t settled = frames_in(frames);
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (auto quiet_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(100ms);
    if (const std::size_t now = frames_in(frames); now != settled) {
      settled = now;
      quiet_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quiet_since >= 2s) {
      break;
    }
  }
  ASSERT_GT(settled, 0u) << "no frame was drawn at all";
  std::this_thread::sleep_for(10s);
  ASSERT_EQ(frames_in(frames), settled) << "frames were drawn while nothing changed";
  change();
  const auto changed = std::chrono::steady_clock::now();
  const bool drawn = eventually([&] { return frames_in(frames) > settled; }, 10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed);
  // One interval of the pane's polling (1.5 s), then the reading and its frame: on two busy
  // processors one PipeWire reading and frame took 0.8 s after the poll.
  EXPECT_TRUE(drawn && took <= 3s) << "the new stream was drawn after " << took.count() << " ms";
}

// Another program holds settings.json's lock and is stopped while a balance is asked: the output
// takes the balance, and the request succeeds naming it and the preference that could not be
// saved, as the pane's status line does; the file is as it was.
void balance_taken_but_not_saved(const SettingsHome& home, const std::function<bool()>& output_has_it) {
  ASSERT_EQ(home.action({"invoke", "settings.section:sound", "open"}).status, 0);
  const auto file = home.dir() / "config" / "zorv" / "settings.json";
  std::filesystem::create_directories(file.parent_path());
  const std::string before = read_text(file);
  harness::LockHolder holder(file.string() + ".lock");
  ASSERT_TRUE(holder.holding());
  holder.freeze();
  const auto done = home.action({"invoke", "settings.section:sound", "balance", "value=0.2"});
  EXPECT_EQ(last_line(done.out),
            "succeeded: Output balance set to 20%; the preference could not be saved: settings.json is in use by "
            "another program")
      << done.out;
  EXPECT_EQ(done.status, 0);
  EXPECT_TRUE(output_has_it()) << "the output does not have the balance";
  EXPECT_EQ(read_text(file), before);
}

// A private PipeWire server; the test fails under CI when it cannot start.
class WithPipeWireServer : public ServingTest {
 protected:
  void SetUp() override {
    auto started = PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    server = std::move(*started);
  }

  [[nodiscard]] std::filesystem::path log() const { return home.dir() / "settings.log"; }
  [[nodiscard]] std::filesystem::path frames() const { return home.dir() / "frames"; }

  std::unique_ptr<PipeWireServer> server;
};

// Sound meets the private server through stand-ins that are the machine's PipeWire tools; every
// other service stays on the home's simulated device.
class SoundOnPipeWire : public WithPipeWireServer {
 protected:
  void SetUp() override {
    WithPipeWireServer::SetUp();
    if (!server) return;
    const StandInFolder tools(home.dir() / "pipewire-tools");
    for (const char* tool : kPipeWireTools) tools.link(tool, std::filesystem::path("/usr/bin") / tool);
    env = home.standins(tools.dir());
    env.emplace_back("PIPEWIRE_RUNTIME_DIR", server->dir().string());
    std::filesystem::create_directories(frames());
    env.emplace_back("ZORV_HEADLESS_FRAMES", frames().string());
    serve(env, log().string());
  }

  // The default output's linear channel volumes, as pw-dump lists them.
  static std::vector<double> default_channels() {
    const auto all = PipeWireServer::dump();
    const std::string name = PipeWireServer::default_name(all, "default.audio.sink");
    for (const auto& o : all) {
      if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Node" || !o["info"].is_object()) continue;
      if (o["info"].value("props", nlohmann::json::object()).value("node.name", "") != name) continue;
      for (const auto& p : o["info"].value("params", nlohmann::json::object()).value("Props", nlohmann::json::array())) {
        if (p.is_object() && p.contains("channelVolumes")) return p["channelVolumes"].get<std::vector<double>>();
      }
    }
    return {};
  }

  // Waits until the default output's right/left ratio is `ratio` (within 1%).
  static bool channels_in_ratio(double ratio) {
    return eventually([&] {
      const auto v = default_channels();
      return v.size() == 2 && v[0] > 0 && std::fabs(v[1] / v[0] - ratio) < 0.01;
    });
  }

  Env env;

  // Stops the program as the desktop stops it and starts it again over the same home and server,
  // drawing its frames into `dir`, with Sound shown.
  void restart_drawing_into(const std::filesystem::path& dir) {
    settings->signal(SIGTERM);
    ASSERT_TRUE(settings->wait_exit(20s).has_value()) << "the program did not end on SIGTERM";
    std::filesystem::create_directories(dir);
    Env again = env;
    std::erase_if(again, [](const auto& e) { return e.first == "ZORV_HEADLESS_FRAMES"; });
    again.emplace_back("ZORV_HEADLESS_FRAMES", dir.string());
    serve(again, log().string());
    ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  }

  static std::string wpctl(const std::vector<std::string>& args) {
    auto out = PipeWireServer::tool("wpctl", args);
    return out ? *out : out.error();
  }

  static std::uint32_t node_named(const std::string& name) {
    for (const auto& o : PipeWireServer::dump()) {
      if (o.value("type", "") != "PipeWire:Interface:Node") continue;
      const auto props = o["info"].value("props", nlohmann::json::object());
      if (props.value("node.name", "") == name) return o.value("id", 0u);
    }
    return 0;
  }
};

TEST_F(SoundOnPipeWire, RequestsChangeTheServerAndAFrozenOrKilledServerFailsQuickly) {
  EXPECT_TRUE(eventually([&] { return read_text(log()).find("audio backend chosen: PipeWire server") != std::string::npos; }))
      << read_text(log());
  const auto all = PipeWireServer::dump();
  const auto players = PipeWireServer::nodes_of_class(all, "Stream/Output/Audio");
  ASSERT_EQ(players.size(), 1u);
  const std::string player = "settings.audio-playback:" + std::to_string(players[0]);

  run_steps(home, {
                      {"volume", {"settings.section:sound", "volume", "value=0.47"}, "succeeded: Output volume set to 47%."},
                      {"mute", {"settings.section:sound", "muted", "value=true"}, "succeeded: Output muted."},
                      {"unmute", {"settings.section:sound", "muted", "value=false"}, "succeeded: Output unmuted."},
                  });
  EXPECT_NE(wpctl({"get-volume", "@DEFAULT_AUDIO_SINK@"}).find("Volume: 0.47"), std::string::npos)
      << wpctl({"get-volume", "@DEFAULT_AUDIO_SINK@"});
  EXPECT_EQ(wpctl({"get-volume", "@DEFAULT_AUDIO_SINK@"}).find("MUTED"), std::string::npos);

  run_steps(home, {
                      {"output device", {"settings.section:sound", "output-device", "choice=Test Output B"},
                       "succeeded: Audio output device changed."},
                      {"input device", {"settings.section:sound", "input-device", "choice=Test Input"},
                       "succeeded: Audio input device changed."},
                      {"input level", {"settings.section:sound", "input-volume", "value=0.35"},
                       "succeeded: Input level set to 35%."},
                  });
  EXPECT_TRUE(test_audio::wait_for([] {
    return PipeWireServer::default_name(PipeWireServer::dump(), "default.audio.sink") == test_audio::kOutputB;
  })) << "the default output did not become the other sink";
  EXPECT_NE(wpctl({"get-volume", "@DEFAULT_AUDIO_SOURCE@"}).find("Volume: 0.35"), std::string::npos)
      << wpctl({"get-volume", "@DEFAULT_AUDIO_SOURCE@"});

  // The stream plays on the new default (B); it is sent to A, which is no longer the default.
  run_steps(home, {{"route", {player, "route", "choice=Test Output A"}, "succeeded: Audio stream route changed."}});
  const std::uint32_t output_a = node_named(test_audio::kOutputA);
  EXPECT_TRUE(test_audio::wait_for([&] {
    const auto links = PipeWireServer::linked_nodes(players[0], true);
    return !links.empty() && std::all_of(links.begin(), links.end(), [&](std::uint32_t n) { return n == output_a; });
  })) << "the stream was not linked to the other sink";

  const pid_t daemon = server->daemon_pid();
  ASSERT_GT(daemon, 0);
  ::kill(daemon, SIGSTOP);
  frozen_server_fails_quickly(home, "frozen server");
  ::kill(daemon, SIGKILL);
  ::kill(daemon, SIGCONT);
  frozen_server_fails_quickly(home, "killed server");
}

// A balance can be heard: the default output's right channel is lowered on the cubic scale, the
// pane's own volume changes keep it, and the preference is kept exactly as asked.
TEST_F(SoundOnPipeWire, BalanceIsAppliedKeptAcrossVolumeChangesAndSaved) {
  const auto shown = [] { return ::testing::PrintToString(default_channels()); };
  run_steps(home, {{"balance", {"settings.section:sound", "balance", "value=0.3"}, "succeeded: Output balance set to 30%."}});
  EXPECT_TRUE(channels_in_ratio(0.216)) << "0.6 cubed; channels " << shown();
  EXPECT_EQ(saved_settings("audio")["balance"].dump(), "0.3");

  run_steps(home, {{"volume", {"settings.section:sound", "volume", "value=0.5"}, "succeeded: Output volume set to 50%."}});
  EXPECT_TRUE(channels_in_ratio(0.216)) << "the volume change undid the balance; channels " << shown();
  EXPECT_NE(wpctl_volume().find("Volume: 0.50"), std::string::npos) << wpctl_volume();

  // Stopped as the desktop stops it, then started again over the same home and server.
  settings->signal(SIGTERM);
  ASSERT_TRUE(settings->wait_exit(20s).has_value()) << "the program did not end on SIGTERM";
  serve(env, log().string());
  run_steps(home, {{"volume", {"settings.section:sound", "volume", "value=0.5"}, "succeeded: Output volume set to 50%."}});
  EXPECT_EQ(saved_settings("audio")["balance"].dump(), "0.3") << "after a restart";
  EXPECT_TRUE(channels_in_ratio(0.216)) << "after a restart; channels " << shown();

  run_steps(home, {{"centre", {"settings.section:sound", "balance", "value=0.5"}, "succeeded: Output balance set to 50%."}});
  EXPECT_TRUE(channels_in_ratio(1.0)) << "channels " << shown();
  EXPECT_EQ(saved_settings("audio")["balance"].dump(), "0.5");
}

TEST_F(SoundOnPipeWire, ABalanceTakenButNotSavedSucceedsAndSaysBoth) {
  balance_taken_but_not_saved(home, [] { return channels_in_ratio(0.064); });  // 0.4 cubed
}

// The rows after an output switch are the new output's own: B keeps the balance it was given,
// whatever A had and whatever was saved last. The picture is the one a start on B draws, once the
// saved balance is B's too.
TEST_F(SoundOnPipeWire, AnOutputSwitchShowsTheNewOutputsOwnBalance) {
  const std::string b = test_audio::kOutputBLabel;
  const std::string a = test_audio::kOutputALabel;
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  run_steps(home, {
                      {"to B", {"settings.section:sound", "output-device", "choice=" + b}, "succeeded: "},
                      {"B's balance", {"settings.section:sound", "balance", "value=0.8"}, "succeeded: "},
                      {"to A", {"settings.section:sound", "output-device", "choice=" + a}, "succeeded: "},
                      {"A's balance", {"settings.section:sound", "balance", "value=0.3"}, "succeeded: "},
                      {"back to B", {"settings.section:sound", "output-device", "choice=" + b}, "succeeded: "},
                  });
  const auto switched = settled_frame(frames());
  ASSERT_FALSE(switched.empty());
  const auto b_channels = default_channels();
  EXPECT_TRUE(b_channels.size() == 2 && b_channels[1] > b_channels[0])
      << "B lost its balance: " << ::testing::PrintToString(b_channels);

  // Saved as B's balance (already in effect), then a start that shows B from the first frame.
  run_steps(home, {{"B's balance again", {"settings.section:sound", "balance", "value=0.8"}, "succeeded: "}});
  const auto restarted_frames = home.dir() / "frames-restarted";
  ASSERT_NO_FATAL_FAILURE(restart_drawing_into(restarted_frames));
  const auto started_on_b = settled_frame(restarted_frames);
  EXPECT_EQ(differing(switched, started_on_b), 0u)
      << "after the switch " << switched << " against a start on B " << started_on_b;
}

// Another program makes the other output the default (wpctl, as a desktop's sound menu would):
// the pane's watcher follows it at its next reading, and the pane rests on the picture a start
// on that output draws.
TEST_F(SoundOnPipeWire, AnOutputSwitchByAnotherProgramIsFollowedAtTheNextReading) {
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  const auto before = settled_frame(frames());
  ASSERT_FALSE(before.empty());
  const auto default_sink = [] { return PipeWireServer::default_name(PipeWireServer::dump(), "default.audio.sink"); };
  const std::string to = default_sink() == test_audio::kOutputB ? test_audio::kOutputA : test_audio::kOutputB;
  const std::size_t drawn = frames_in(frames());
  std::optional<int> node;
  for (const auto& o : PipeWireServer::dump()) {
    if (o.is_object() && o.value("type", "") == "PipeWire:Interface:Node" && o["info"].is_object() &&
        o["info"].value("props", nlohmann::json::object()).value("node.name", "") == to)
      node = o.value("id", -1);
  }
  ASSERT_TRUE(node.has_value()) << to << " is not on the server";
  const auto set = PipeWireServer::tool("wpctl", {"set-default", std::to_string(*node)});
  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(eventually([&] { return default_sink() == to; })) << "the server did not take the new default";
  ASSERT_TRUE(eventually([&] { return frames_in(frames()) > drawn; }, 10s)) << "nothing was drawn after the switch";
  const auto followed = settled_frame(frames());

  const auto restarted_frames = home.dir() / "frames-restarted";
  ASSERT_NO_FATAL_FAILURE(restart_drawing_into(restarted_frames));
  const auto started_there = settled_frame(restarted_frames);
  ASSERT_NE(differing(before, started_there), 0u) << "the two outputs look alike";
  EXPECT_EQ(differing(followed, started_there), 0u)
      << "after the switch by another program " << followed << " against a start there " << started_there;
}

// A volume command applied while the balance cannot be put back: the volume took, so the request
// succeeds and names the balance it lost; the slider shows the volume set, as a start would.
TEST_F(SoundOnPipeWire, AVolumeWhoseBalanceIsLostSucceedsAndSaysSo) {
  const auto flag = home.dir() / "refuse-pw-cli";
  const auto tools = home.dir() / "pipewire-tools";
  // Replaced, never written through: the link points at the machine's own program.
  std::filesystem::remove(tools / "pw-cli");
  StandInFolder(tools).script("pw-cli", "#!/bin/sh\nif [ -e '" + flag.string() +
                                            "' ]; then echo 'pw-cli: refused' >&2; exit 1; fi\nexec /usr/bin/pw-cli \"$@\"\n");
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  run_steps(home, {
                      {"volume", {"settings.section:sound", "volume", "value=0.4"}, "succeeded: Output volume set to 40%."},
                      {"balance", {"settings.section:sound", "balance", "value=0.3"}, "succeeded: Output balance set to 30%."},
                  });
  const auto before = settled_frame(frames());
  ASSERT_FALSE(before.empty());
  { std::ofstream(flag) << ""; }
  const auto done = home.action({"invoke", "settings.section:sound", "volume", "value=0.5"});
  EXPECT_EQ(last_line(done.out).rfind("succeeded: Output volume set to 50%; the balance could not be kept: ", 0), 0u)
      << done.out;
  EXPECT_NE(wpctl_volume().find("Volume: 0.50"), std::string::npos) << wpctl_volume();
  EXPECT_TRUE(channels_in_ratio(1.0)) << "the volume command levels the channels";
  const auto after = settled_frame(frames());

  const auto restarted_frames = home.dir() / "frames-restarted";
  ASSERT_NO_FATAL_FAILURE(restart_drawing_into(restarted_frames));
  const auto started = settled_frame(restarted_frames);

  // The rows the change moved (volume and balance) are those where the picture before it and a
  // start after it differ; the line that tells what was lost comes below them.
  const auto moved = rows_differing(before, started);
  ASSERT_TRUE(moved && !moved->empty()) << before << " and " << started << " show the same";
  const auto shown = rows_differing(after, started);
  ASSERT_TRUE(shown.has_value());
  for (const int row : *shown) {
    EXPECT_GT(row, moved->back()) << "the pane after the change " << after << " differs from a start " << started
                                  << " in row " << row << ", among the volume and balance rows";
    if (row <= moved->back()) break;
  }
}

TEST_F(SoundOnPipeWire, ThePaneDrawsNothingAtRestAndDrawsAStreamThatStarts) {
  std::optional<test_audio::Child> player;
  rests_until_a_stream_appears(home, frames(), [&] {
    const auto pw_play = harness::find_tool("pw-play");
    ASSERT_TRUE(pw_play) << pw_play.error();
    auto started = test_audio::Child::start({pw_play->string(), (server->dir() / "silence.wav").string()},
                                            server->dir() / "second-play.log");
    ASSERT_TRUE(started) << started.error();
    player.emplace(std::move(*started));
  });
}

// Another client keeps the server busy until dropped: `wpctl status` over and over, and a short
// playback started and stopped again and again, each with the server's environment.
class BusyClient {
 public:
  explicit BusyClient(const std::filesystem::path& dir) : m_dir(dir) {
    test_audio::write_tone_wav(m_dir / "short.wav", 0.5, 440, 1000);
    m_status = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const auto out = bounded_command::run("/usr/bin/wpctl", {"status"}, std::nullopt,
                                              bounded_command::kDefaultOutputCap, 5000ms);
        ++(out && out->status.success() ? m_statuses : m_failed_statuses);
      }
    });
    m_plays = std::jthread([this](std::stop_token stop) {
      for (int round = 0; !stop.stop_requested(); ++round) {
        auto started = test_audio::Child::start(
            {"/usr/bin/pw-play", "-P", "{ application.name=\"Busy Client\" }", (m_dir / "short.wav").string()},
            m_dir / "busy-play.log");
        if (!started) return;
        ++m_playbacks;
        // Some playbacks are cut short, some end on their own.
        std::this_thread::sleep_for(round % 3 == 2 ? 700ms : 250ms);
        started->stop();
      }
    });
  }

  ~BusyClient() { stop(); }

  void stop() {
    m_status.request_stop();
    m_plays.request_stop();
    if (m_status.joinable()) m_status.join();
    if (m_plays.joinable()) m_plays.join();
  }

  [[nodiscard]] int statuses() const { return m_statuses; }
  [[nodiscard]] int failed_statuses() const { return m_failed_statuses; }
  [[nodiscard]] int playbacks() const { return m_playbacks; }

 private:
  std::filesystem::path m_dir;
  std::atomic<int> m_statuses{0}, m_failed_statuses{0}, m_playbacks{0};
  std::jthread m_status, m_plays;
};

// The fixture's own long playback, found by its name among the streams that come and go.
std::uint32_t fixture_player(const nlohmann::json& all) {
  for (const auto& o : all) {
    if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Node" || !o["info"].is_object()) continue;
    const auto props = o["info"].value("props", nlohmann::json::object());
    if (props.value("media.class", "") == "Stream/Output/Audio" &&
        props.value("application.name", "") == test_audio::kPlayerName)
      return o.value("id", 0u);
  }
  return 0;
}

// Every request made while another client keeps the server busy ends with its own truthful text,
// and the server shows what was asked on a fresh reading.
TEST_F(SoundOnPipeWire, SoundOnABusyServer) {
  ASSERT_TRUE(eventually([&] { return read_text(log()).find("audio backend chosen: PipeWire server") != std::string::npos; }))
      << read_text(log());
  const std::uint32_t player = fixture_player(PipeWireServer::dump());
  ASSERT_NE(player, 0u);

  BusyClient busy(server->dir());
  ASSERT_TRUE(eventually([&] { return busy.statuses() > 0 && busy.playbacks() > 0; })) << "the busy client did not start";

  std::vector<Step> volumes;
  for (int percent = 31; percent <= 60; ++percent) {
    // Alternating low and high, so that every request moves the volume a long way.
    const int value = percent % 2 == 0 ? percent : 121 - percent;
    volumes.push_back({fmt::format("volume {}", value),
                       {"settings.section:sound", "volume", fmt::format("value=0.{}", value)},
                       fmt::format("succeeded: Output volume set to {}%.", value)});
  }
  run_steps(home, volumes);
  EXPECT_NE(wpctl_volume().find("Volume: 0.60"), std::string::npos) << wpctl_volume();
  // The route below is asked of the fixture's player: it must still be on the server, or
  // "unknown resource" would be the truthful answer.
  ASSERT_EQ(fixture_player(PipeWireServer::dump()), player) << "the fixture's player is no longer on the server";

  run_steps(home, {{"output device", {"settings.section:sound", "output-device", "choice=Test Output B"},
                    "succeeded: Audio output device changed."},
                   {"route", {"settings.audio-playback:" + std::to_string(player), "route", "choice=Test Output A"},
                    "succeeded: Audio stream route changed."}});
  const auto all = PipeWireServer::dump();
  EXPECT_EQ(PipeWireServer::default_name(all, "default.audio.sink"), test_audio::kOutputB);
  const auto links = PipeWireServer::linked_nodes(player, true, all);
  const std::uint32_t output_a = node_named(test_audio::kOutputA);
  EXPECT_TRUE(!links.empty() && std::ranges::all_of(links, [&](std::uint32_t n) { return n == output_a; }))
      << "the stream was not linked to the other sink: " << ::testing::PrintToString(links);

  busy.stop();
  EXPECT_GT(busy.playbacks(), 3);
  EXPECT_GT(busy.statuses(), 3);
  EXPECT_EQ(busy.failed_statuses(), 0);
}

// With no stand-ins, a named simulated device is where Sound runs, though a server answers.
class SoundBesideAPipeWireServer : public WithPipeWireServer {
 protected:
  void SetUp() override {
    WithPipeWireServer::SetUp();
    if (!server) return;
    serve({{"PIPEWIRE_RUNTIME_DIR", server->dir().string()}}, log().string());
  }
};

TEST_F(SoundBesideAPipeWireServer, ANamedSimulatedDeviceKeepsSoundOffTheServer) {
  const std::string before = wpctl_volume();
  ASSERT_NE(before.find("Volume:"), std::string::npos) << before;
  run_steps(home, {{"volume", {"settings.section:sound", "volume", "value=0.47"}, "succeeded: Output volume set to 47%."}});
  const auto audio = home.device_state()["audio"];
  EXPECT_EQ(audio["sinks"][0]["volume"].dump(), "0.47") << "the device file did not change";
  EXPECT_EQ(wpctl_volume(), before) << "the request reached the PipeWire server";
  const std::string logged = read_text(log());
  EXPECT_NE(logged.find("audio backend chosen: simulated device"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("audio backend chosen: PipeWire"), std::string::npos) << logged;
}

class SoundOnTheSimulatedDevice : public ServingTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(frames());
    // No PipeWire server is reachable from the home's runtime folder.
    serve({{"PIPEWIRE_RUNTIME_DIR", (home.dir() / "runtime").string()}, {"ZORV_HEADLESS_FRAMES", frames().string()}});
  }
  [[nodiscard]] std::filesystem::path frames() const { return home.dir() / "frames"; }
};

TEST_F(SoundOnTheSimulatedDevice, ThePaneDrawsNothingAtRestAndDrawsAStreamAddedByHand) {
  rests_until_a_stream_appears(home, frames(), [&] {
    ASSERT_TRUE(home.device_state().is_object());
    home.change_device("audio", [](sim_device::Json& audio) {
      audio["playback_streams"].push_back(
          {{"id", 300}, {"name", "Podcast"}, {"device_id", 48}, {"volume", 1.0}, {"muted", false}});
    });
  });
}

TEST_F(SoundOnTheSimulatedDevice, RequestsChangeTheDeviceFile) {
  run_steps(home, {
                      {"volume", {"settings.section:sound", "volume", "value=0.47"}, "succeeded: Output volume set to 47%."},
                      {"mute", {"settings.section:sound", "muted", "value=true"}, "succeeded: Output muted."},
                      {"unmute", {"settings.section:sound", "muted", "value=false"}, "succeeded: Output unmuted."},
                      {"balance", {"settings.section:sound", "balance", "value=0.3"},
                       "succeeded: Output balance set to 30%."},
                      {"output device", {"settings.section:sound", "output-device", "choice=WH-1000XM4"},
                       "succeeded: Audio output device changed."},
                      {"input level", {"settings.section:sound", "input-volume", "value=0.35"},
                       "succeeded: Input level set to 35%."},
                      {"route", {"settings.audio-playback:117", "route", "choice=Built-in Audio Analog Stereo"},
                       "succeeded: Audio stream route changed."},
                      {"profile", {"settings.audio-device:70", "profile", "choice=Headset Head Unit (HSP/HFP, codec mSBC)"},
                       "succeeded: Audio device profile changed."},
                  });
  const auto audio = home.device_state()["audio"];
  // Volumes are kept as asked, not as their single-precision neighbours.
  EXPECT_EQ(audio["sinks"][0]["volume"].dump(), "0.47");
  EXPECT_EQ(audio["sinks"][0]["muted"], false);
  EXPECT_EQ(audio["sinks"][0]["balance"].dump(), "0.3") << "the balance is on the sink that was the default";
  EXPECT_EQ(saved_settings("audio")["balance"].dump(), "0.3");
  EXPECT_EQ(audio["sinks"][0]["default"], false);
  EXPECT_EQ(audio["sinks"][1]["default"], true);
  EXPECT_EQ(audio["sources"][0]["volume"].dump(), "0.35");
  EXPECT_EQ(audio["playback_streams"][1]["device_id"], 48);
  EXPECT_EQ(audio["devices"][1]["active_profile"], 2);
}

TEST_F(SoundOnTheSimulatedDevice, ABalanceTakenButNotSavedSucceedsAndSaysBoth) {
  balance_taken_but_not_saved(home, [&] {
    return eventually([&] { return home.device_state()["audio"]["sinks"][0]["balance"].dump() == "0.2"; });
  });
}

// The output rows of the simulated device: a balance saved long ago is not the sink's balance,
// and an output switch brings the new output's own levels. Each picture is judged against a
// start whose outcome is known: one where the saved balance and the sink's agree, and one that
// starts on the new output.
class SoundRowsOnTheSimulatedDevice : public ServingTest {
 protected:
  void SetUp() override {}

  // The program started and showing Sound, its frames in the folder `name`.
  void start(const std::string& name) {
    std::filesystem::create_directories(home.dir() / name);
    serve({{"PIPEWIRE_RUNTIME_DIR", (home.dir() / "runtime").string()},
           {"ZORV_HEADLESS_FRAMES", (home.dir() / name).string()}});
    const auto opened = home.action({"open", "settings.section:sound#open"});
    ASSERT_EQ(opened.status, 0) << opened.out;
  }
  void stop() {
    settings->signal(SIGTERM);
    ASSERT_TRUE(settings->wait_exit(20s).has_value()) << "the program did not end on SIGTERM";
    settings.reset();
  }
  [[nodiscard]] std::filesystem::path rested(const std::string& name) const { return settled_frame(home.dir() / name); }

  // The saved balance changed as another program would change it.
  void save_balance(double balance) const {
    const auto path = home.dir() / "config" / "zorv" / "settings.json";
    nlohmann::json doc = read_json(path);
    ASSERT_TRUE(doc.is_object());
    doc["audio"]["balance"] = balance;
    const auto staged = path.string() + ".staged";
    std::ofstream(staged) << doc.dump();
    std::filesystem::rename(staged, path);
  }
};

TEST_F(SoundRowsOnTheSimulatedDevice, TheRowsShowTheDefaultOutputAtStartAndAfterASwitch) {
  start("first");
  run_steps(home, {{"balance", {"settings.section:sound", "balance", "value=0.3"}, "succeeded: Output balance set to 30%."}});
  stop();
  // Another program centres the sink; the saved balance still says 0.3.
  home.change_device("audio", [](sim_device::Json& audio) { audio["sinks"][0]["balance"] = 0.5; });

  start("centred");
  const auto centred = rested("centred");
  stop();
  save_balance(0.5);
  start("agreeing");
  const auto agreeing = rested("agreeing");
  EXPECT_EQ(differing(centred, agreeing), 0u)
      << "a start over a centred sink " << centred << " against one whose saved balance agrees " << agreeing;

  run_steps(home, {{"headphones", {"settings.section:sound", "output-device", "choice=WH-1000XM4"},
                    "succeeded: Audio output device changed."}});
  const auto switched = rested("agreeing");
  stop();
  start("on-headphones");
  const auto on_headphones = rested("on-headphones");
  EXPECT_EQ(differing(switched, on_headphones), 0u)
      << "after the switch " << switched << " against a start on the headphones " << on_headphones;
  EXPECT_EQ(home.device_state()["audio"]["sinks"][1]["volume"].dump(), "0.45") << "showing the levels changed them";
}

// Another program makes the headphones the default output (the device file changed by hand):
// the pane's watcher follows it at its next reading, and the pane rests on the same picture as a
// start on the headphones, its output, levels and balance included.
TEST_F(SoundRowsOnTheSimulatedDevice, AnOutputSwitchByAnotherProgramIsFollowedAtTheNextReading) {
  start("followed");
  const auto before = rested("followed");
  const std::size_t drawn = frames_in(home.dir() / "followed");
  ASSERT_EQ(home.device_state()["audio"]["sinks"][0]["default"], true);
  home.change_device("audio", [](sim_device::Json& audio) {
    audio["sinks"][0]["default"] = false;
    audio["sinks"][1]["default"] = true;
  });
  ASSERT_TRUE(eventually([&] { return frames_in(home.dir() / "followed") > drawn; }, 10s))
      << "nothing was drawn after the switch";
  const auto followed = rested("followed");
  stop();

  start("on-headphones");
  const auto on_headphones = rested("on-headphones");
  ASSERT_NE(differing(before, on_headphones), 0u) << "the two outputs look alike";
  EXPECT_EQ(differing(followed, on_headphones), 0u)
      << "after the switch by hand " << followed << " against a start on the headphones " << on_headphones;
  EXPECT_EQ(home.device_state()["audio"]["sinks"][1]["default"], true);
}

// No PipeWire server when the program starts; the server (with WirePlumber) comes up later where
// the program looks for it. Shown, Sound says it is absent and asks again by itself: it draws its
// controls within the re-read rule's 5 s and the question's own time, with no input. Not shown, a
// request of another program asks once before it is refused, and so is taken.
class SoundWithPipeWireStartedLater : public ServingTest {
 protected:
  void SetUp() override {}

  void serve_without_server(const std::optional<std::string>& opens) {
    // The machine's services, as the program ships: nothing stands in for an absent server.
    Env env = home.machine_services();
    // Where the server's folder will be linked once it runs.
    env.emplace_back("PIPEWIRE_RUNTIME_DIR", server_link().string());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report_file().string());
    serve(env, (home.dir() / "settings.log").string(), opens);
  }
  void start_server() {
    auto started = PipeWireServer::start();
    ZORV_REQUIRE_PEER(started, started.error());
    server = std::move(*started);
    std::filesystem::create_directory_symlink(server->dir(), server_link());
  }
  void TearDown() override {
    settings.reset();
    server.reset();
  }

  [[nodiscard]] std::filesystem::path server_link() const { return home.dir() / "pipewire-later"; }
  [[nodiscard]] std::filesystem::path report_file() const { return home.dir() / "report.json"; }
  [[nodiscard]] bool draws(std::string_view id) const { return e2e::draws(report_file(), id); }

  std::unique_ptr<PipeWireServer> server;
};

TEST_F(SoundWithPipeWireStartedLater, TheShownPaneTurnsIntoItsControlsWithNoInput) {
  serve_without_server("settings.section:sound");
  ASSERT_TRUE(eventually([&] { return draws("settings.service.refresh"); }, 20s)) << "no Refresh drawn";
  EXPECT_FALSE(draws("audio.volume"));
  const auto refused = home.action({"invoke", "settings.section:sound", "volume", "value=0.6"});
  EXPECT_NE(refused.out.find("Sound is not available on this device"), std::string::npos) << refused.out;

  start_server();
  if (!server) return;
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return draws("audio.volume"); }, 20s)) << "Sound never drew its controls";
  // 5 s after the last question, plus the question itself.
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 9s);
  EXPECT_FALSE(draws("settings.service.refresh"));
}

TEST_F(SoundWithPipeWireStartedLater, ARequestForThePaneNotShownAsksOnceBeforeItIsRefused) {
  serve_without_server(std::nullopt);
  const auto refused = home.action_when_chosen({"invoke", "settings.section:sound", "volume", "value=0.6"});
  EXPECT_EQ(last_line(refused.out).rfind("failed: Sound is not available on this device", 0), 0u) << refused.out;

  start_server();
  if (!server) return;
  const auto taken = home.action({"invoke", "settings.section:sound", "volume", "value=0.5"});
  EXPECT_EQ(last_line(taken.out), "succeeded: Output volume set to 50%.") << taken.out;
  EXPECT_NE(wpctl_volume().find("0.50"), std::string::npos) << wpctl_volume();
}

}  // namespace sound_serving_test
}  // namespace e2e
