#pragma once
// A private PipeWire server for tests: its own runtime directory (0700), session bus, PipeWire
// daemon and WirePlumber, two virtual outputs, one virtual input, a playback stream and a
// recording stream. Everything it starts runs in process groups of its own and is stopped, and
// the directory removed, when the server is dropped. Header-only so tests of several layers can
// share it.
//
//   auto server = test_audio::PipeWireServer::start();
//   ZORV_REQUIRE_PEER(server, server.error());
//
// start() points this process's XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, XDG_STATE_HOME,
// XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS at the private server (the backends run the
// PipeWire tools in the process's environment) and puts the old values back when dropped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/bounded_command.hpp"
#include "harness/peer_guard.hpp"
#include "base/programs.hpp"

extern char** environ;

namespace test_audio {

using namespace std::chrono_literals;

inline constexpr const char* kOutputA = "zorv_test_output_a";
inline constexpr const char* kOutputB = "zorv_test_output_b";
inline constexpr const char* kInput = "zorv_test_input";
inline constexpr const char* kOutputALabel = "Test Output A";
inline constexpr const char* kOutputBLabel = "Test Output B";
inline constexpr const char* kInputLabel = "Test Input";
inline constexpr const char* kPlayerName = "Fixture Player";
inline constexpr const char* kRecorderName = "Fixture Recorder";

// A long-running child in a process group of its own, its output going to a log file.
class Child {
 public:
  static std::expected<Child, std::string> start(const std::vector<std::string>& argv,
                                                 const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(fmt::format("could not start {}: {}", argv[0], std::strerror(rc)));
    return Child(pid);
  }

  Child(Child&& o) noexcept : m_pid(std::exchange(o.m_pid, -1)) {}
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      stop();
      m_pid = std::exchange(o.m_pid, -1);
    }
    return *this;
  }
  ~Child() { stop(); }

  [[nodiscard]] pid_t pid() const { return m_pid; }

  [[nodiscard]] bool running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    return true;
  }

  // TERM to the group, a short grace, then KILL.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        ::kill(-m_pid, SIGKILL);  // anything the child left in its group
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  explicit Child(pid_t pid) : m_pid(pid) {}
  pid_t m_pid = -1;
};

// Polls until the check holds or the time is up. The limit is generous for a loaded machine; a
// healthy server gets there in well under a second.
inline bool wait_for(const std::function<bool()>& check, std::chrono::milliseconds limit = 8000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A 16-bit 8 kHz mono WAV file of `seconds`, a sine of `hz` at `amplitude` (0: silence).
inline void write_tone_wav(const std::filesystem::path& path, double seconds, double hz, double amplitude) {
  constexpr std::uint32_t rate = 8000;
  const auto samples = static_cast<std::uint32_t>(rate * seconds);
  const std::uint32_t bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  if (amplitude == 0) {
    // Silence is left as a hole in the file: an hour of it takes no room in the temporary folder.
    if (bytes > 0) {
      out.seekp(bytes - 1, std::ios::cur);
      out.put('\0');
    }
    return;
  }
  std::string data(bytes, '\0');
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto sample = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    std::memcpy(data.data() + 2 * i, &sample, 2);
  }
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// An hour of silence, so the stream stays in the graph for the whole of any test. A minute was
// not enough: on a loaded machine a long test outlived the playback, and the stream it asked
// about had truly gone.
inline void write_silent_wav(const std::filesystem::path& path) { write_tone_wav(path, 3600, 0, 0); }

class PipeWireServer {
 public:
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // The server, ready with its devices and streams linked; or why it cannot run here.
  static std::expected<std::unique_ptr<PipeWireServer>, std::string> start() {
    for (const char* p : {"pipewire", "wireplumber", "dbus-daemon", "wpctl", "pw-cli", "pw-dump", "pw-play",
                          "pw-record", "pw-metadata"}) {
      if (auto found = harness::find_tool(p); !found) {
        return std::unexpected(fmt::format("PipeWire test server unavailable: {}", found.error()));
      }
    }
    std::unique_ptr<PipeWireServer> s(new PipeWireServer());
    if (auto r = s->boot(); !r) return std::unexpected(fmt::format("PipeWire test server unavailable: {}", r.error()));
    return s;
  }

  ~PipeWireServer() {
    // Streams first, then the session manager, the daemon and the bus.
    while (!m_children.empty()) m_children.pop_back();
    for (auto it = m_saved_env.rbegin(); it != m_saved_env.rend(); ++it) {
      auto& [name, value] = *it;
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
  // The PipeWire daemon itself (to freeze or kill it in a test).
  [[nodiscard]] pid_t daemon_pid() const { return m_children.size() > 1 ? m_children[1].pid() : -1; }

  // Runs a PipeWire tool against this server; its standard output, or an error text.
  static std::expected<std::string, std::string> tool(std::string_view program, const std::vector<std::string>& args) {
    // The application's tools by the table's paths; the test's own others (pw-link) from the system's folders.
    std::string path = programs::path(program);
    if (path.find('/') == std::string::npos) {
      const auto found = harness::find_tool(program);
      if (!found) return std::unexpected(found.error());
      path = found->string();
    }
    auto out = bounded_command::run(path, args, std::nullopt, bounded_command::kDefaultOutputCap, 5000ms);
    if (!out) return std::unexpected(out.error().text());
    if (!out->status.success())
      return std::unexpected(fmt::format("{} failed ({}): {}", program, out->status.code, out->stderr_bytes));
    return std::move(out->stdout_bytes);
  }

  static bool answers() {
    auto out = bounded_command::run(programs::path("wpctl"), {"status"}, std::nullopt, bounded_command::kDefaultOutputCap, 1000ms);
    return out && out->status.success();
  }

  // The raw listing of the server's objects (empty when it cannot be read). While other clients
  // come and go, pw-dump follows its listing with arrays that update it by id (a null "info"
  // removes the object); they are applied, so the result is one list of the objects at the end.
  static nlohmann::json dump() {
    auto text = tool("pw-dump", {"--no-colors"});
    if (!text) return nlohmann::json::array();
    std::istringstream in(*text);
    std::optional<nlohmann::json> all;
    for (in >> std::ws; in.peek() != std::char_traits<char>::eof(); in >> std::ws) {
      nlohmann::json part;
      try {
        in >> part;
      } catch (const nlohmann::json::exception&) {
        return nlohmann::json::array();
      }
      if (!part.is_array()) return nlohmann::json::array();
      if (!all) {
        all = std::move(part);
        continue;
      }
      for (auto& entry : part) {
        if (!entry.is_object() || !entry.contains("id")) continue;
        const auto same = std::find_if(all->begin(), all->end(), [&](const nlohmann::json& o) {
          return o.is_object() && o.value("id", nlohmann::json()) == entry["id"];
        });
        if (entry.contains("info") && entry["info"].is_null()) {
          if (same != all->end()) all->erase(same);
        } else if (same != all->end()) {
          *same = std::move(entry);
        } else {
          all->push_back(std::move(entry));
        }
      }
    }
    return all ? std::move(*all) : nlohmann::json::array();
  }

  // Ids of the nodes of one media class.
  static std::vector<std::uint32_t> nodes_of_class(const nlohmann::json& all, std::string_view media_class) {
    std::vector<std::uint32_t> out;
    for (const auto& o : all) {
      if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Node") continue;
      const auto& info = o.value("info", nlohmann::json::object());
      const auto& props = info.is_object() ? info.value("props", nlohmann::json::object()) : nlohmann::json::object();
      if (props.is_object() && props.value("media.class", "") == media_class) out.push_back(o.value("id", 0u));
    }
    return out;
  }

  // The node ids a stream's links go to (playback) or come from (recording): where the audio
  // really flows, whatever the metadata asks for.
  static std::vector<std::uint32_t> linked_nodes(std::uint32_t stream, bool playback, const nlohmann::json& all = dump()) {
    std::vector<std::uint32_t> out;
    for (const auto& o : all) {
      if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Link" || !o.contains("info") ||
          !o["info"].is_object())
        continue;
      const auto& info = o["info"];
      auto from = info.value("output-node-id", 0u), to = info.value("input-node-id", 0u);
      if (playback && from == stream) out.push_back(to);
      if (!playback && to == stream) out.push_back(from);
    }
    return out;
  }

  // The node name the "default" metadata gives for "default.audio.sink" or ".source".
  static std::string default_name(const nlohmann::json& all, std::string_view key) {
    for (const auto& o : all) {
      if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Metadata") continue;
      if (o.value("props", nlohmann::json::object()).value("metadata.name", "") != "default") continue;
      for (const auto& e : o.value("metadata", nlohmann::json::array())) {
        if (e.is_object() && e.value("key", "") == key && e.contains("value") && e["value"].is_object())
          return e["value"].value("name", "");
      }
    }
    return {};
  }

 private:
  PipeWireServer() = default;

  void set_env(const char* name, const std::string& value) {
    remember_env(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset_env(const char* name) {
    remember_env(name);
    ::unsetenv(name);
  }
  void remember_env(const char* name) {
    const char* old = std::getenv(name);
    m_saved_env.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::expected<void, std::string> spawn(std::vector<std::string> argv, const std::string& log) {
    auto program = harness::find_tool(argv.front());
    if (!program) return std::unexpected(program.error());
    argv.front() = program->string();
    auto child = Child::start(argv, m_dir / log);
    if (!child) return std::unexpected(child.error());
    m_children.push_back(std::move(*child));
    return {};
  }

  std::string log_tail(const std::string& name) const {
    std::ifstream in(m_dir / name);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
  }

  std::expected<void, std::string> create_node(const char* name, const char* label, const char* media_class) {
    auto r = tool("pw-cli", {"create-node", "adapter",
                             fmt::format("{{ factory.name=support.null-audio-sink node.name={} node.description=\"{}\" "
                                         "media.class={} object.linger=true audio.position=[FL FR] }}",
                                         name, label, media_class)});
    if (!r) return std::unexpected(fmt::format("pw-cli create-node {}: {}", name, r.error()));
    return {};
  }

  std::expected<void, std::string> boot() {
    // Under /tmp rather than $TMPDIR: the sockets' paths must stay within the 108 bytes a Unix
    // socket address holds.
    char tmpl[] = "/tmp/zorv-pipewire-XXXXXX";
    if (!::mkdtemp(tmpl)) return std::unexpected(std::string("no temporary directory"));
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0700);
    std::filesystem::create_directories(m_dir / "state");
    std::filesystem::create_directories(m_dir / "config");

    // Nothing of the user's own session may leak in: no other server, no saved state.
    set_env("XDG_RUNTIME_DIR", m_dir.string());
    set_env("PIPEWIRE_RUNTIME_DIR", m_dir.string());
    set_env("XDG_STATE_HOME", (m_dir / "state").string());
    set_env("XDG_CONFIG_HOME", (m_dir / "config").string());
    set_env("DBUS_SESSION_BUS_ADDRESS", fmt::format("unix:path={}", (m_dir / "bus").string()));
    for (const char* v : {"PIPEWIRE_REMOTE", "PIPEWIRE_DEBUG", "PIPEWIRE_CORE", "WIREPLUMBER_DEBUG", "PULSE_SERVER"})
      unset_env(v);

    if (auto r = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                        fmt::format("--address=unix:path={}", (m_dir / "bus").string())},
                       "dbus.log");
        !r)
      return r;
    if (!wait_for([&] { return std::filesystem::exists(m_dir / "bus"); }))
      return std::unexpected("the session bus did not start: " + log_tail("dbus.log"));
    if (auto r = spawn({"pipewire"}, "pipewire.log"); !r) return r;
    if (!wait_for([&] { return std::filesystem::exists(m_dir / "pipewire-0"); }))
      return std::unexpected("pipewire did not start: " + log_tail("pipewire.log"));
    if (auto r = spawn({"wireplumber"}, "wireplumber.log"); !r) return r;
    if (!wait_for(answers))
      return std::unexpected("wpctl status does not answer: " + log_tail("pipewire.log"));

    if (auto r = create_node(kOutputA, kOutputALabel, "Audio/Sink"); !r) return r;
    if (auto r = create_node(kOutputB, kOutputBLabel, "Audio/Sink"); !r) return r;
    if (auto r = create_node(kInput, kInputLabel, "Audio/Source"); !r) return r;
    // The session manager picks the first output as default once it has seen it; streams
    // started before that would be linked elsewhere.
    if (!wait_for([] {
          auto all = dump();
          return nodes_of_class(all, "Audio/Sink").size() == 2 && !default_name(all, "default.audio.sink").empty() &&
                 !default_name(all, "default.audio.source").empty();
        }))
      return std::unexpected("the virtual devices did not appear: " + log_tail("wireplumber.log"));

    write_silent_wav(m_dir / "silence.wav");
    if (auto r = spawn({"pw-play", "-P", fmt::format("{{ application.name=\"{}\" }}", kPlayerName),
                        (m_dir / "silence.wav").string()},
                       "play.log");
        !r)
      return r;
    if (auto r = spawn({"pw-record", "-P", fmt::format("{{ application.name=\"{}\" }}", kRecorderName), "--rate",
                        "8000", "--channels", "1", "/dev/null"},
                       "record.log");
        !r)
      return r;
    if (!wait_for([] {
          auto all = dump();
          auto players = nodes_of_class(all, "Stream/Output/Audio");
          auto recorders = nodes_of_class(all, "Stream/Input/Audio");
          return players.size() == 1 && recorders.size() == 1 && !linked_nodes(players[0], true, all).empty() &&
                 !linked_nodes(recorders[0], false, all).empty();
        }))
      return std::unexpected("the streams were not linked: " + log_tail("play.log") + log_tail("wireplumber.log"));
    return {};
  }

  std::filesystem::path m_dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_env;
  std::vector<Child> m_children;
};

}  // namespace test_audio
