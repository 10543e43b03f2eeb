// Where Storage's synced-storage requests go, seen from outside. With no simulated device named,
// every snapshot and every free goes to the desktop's socket /run/zorv/fs-storage.sock, answering
// or not: nothing listens there at first, then a second built program serves it on its own
// device, and is stopped and resumed under the first. With a device named, a program that holds the simulated service's socket and
// never answers keeps it. What the pane shows is read from the real root widget in the same
// place, and the requests go through the built zorv-action.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/scoped_env.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "frames.hpp"
#include "panes/storage/storage_pane.hpp"
#include "runtime_fs/storage.hpp"
#include "runtime_fs/storage_service.hpp"
#include "serving.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace e2e {
namespace storage_source_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::ScopedEnv;

constexpr std::string_view kStorage = "settings.section:storage";
constexpr std::string_view kAway = "settings.section:about";
// What a free that could not read the files says.
constexpr std::string_view kUnavailable = "Sync storage service unavailable: ";
// What the synced card says while the files could not be read.
constexpr std::string_view kUnread = "Synced storage could not be read: ";
constexpr std::string_view kDeskFile = "Desk/plans.odt";
constexpr const char* kSourceChosen = "storage source chosen";

// The peer's synced files: named unlike anything a simulated device starts with, all freeable.
nlohmann::json desk_files() {
  return nlohmann::json::parse(R"([
    {"path": "Desk/plans.odt", "local_bytes": 2000000, "remote_only_bytes": 0, "freeable_bytes": 2000000},
    {"path": "Desk/sketch.png", "local_bytes": 700000, "remote_only_bytes": 0, "freeable_bytes": 700000}
  ])");
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string last_line(const Finished& run) {
  const auto lines = lines_of(run.out);
  return lines.empty() ? std::string() : lines.back();
}

// The built program serving headless from `home`, with `more` in place of the home's variables;
// its log goes to a file of the home.
class Serving {
 public:
  Serving(const SettingsHome& home, const Env& more) : m_home(home), m_log(home.dir() / "settings.log") {
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    env.insert(env.end(), more.begin(), more.end());
    for (auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    m_process = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env, m_log.string());
  }
  bool ready() { return m_process->started() && m_home.wait_for_socket(*m_process); }
  [[nodiscard]] std::string log() const { return file_text(m_log); }
  Process& process() { return *m_process; }
  // Opens another pane, then Storage: a Storage pane of its own, which reads the service anew.
  void reopen_storage() const {
    EXPECT_EQ(m_home.action({"invoke", std::string(kAway), "open"}).status, 0);
    EXPECT_EQ(m_home.action({"invoke", std::string(kStorage), "open"}).status, 0);
  }
  // Long enough for a snapshot that waits on a service that never answers.
  [[nodiscard]] Finished free_synced_files() const {
    return run({ZORV_ACTION_BINARY, "invoke", "--confirm", std::string(kStorage), "free-synced-files"}, m_home.env(), 150s);
  }

 private:
  const SettingsHome& m_home;
  fs::path m_log;
  std::unique_ptr<Process> m_process;
};

// The real root widget in this process, over the environment given (the child of a namespace
// run, so its choice of source is its own).
class Window {
 public:
  Window(const SettingsHome& home, std::optional<std::string> device)
      : m_device(sim_device::kPathEnv, std::move(device)),
        m_runtime("XDG_RUNTIME_DIR", (home.dir() / "runtime").string()),
        m_config("XDG_CONFIG_HOME", (home.dir() / "config").string()),
        m_state("XDG_STATE_HOME", (home.dir() / "state").string()),
        m_data("XDG_DATA_HOME", (home.dir() / "data").string()),
        m_cache("XDG_CACHE_HOME", (home.dir() / "cache").string()) {
    m_window = std::make_unique<settings_app::testing::RootWindow>();
    m_window->set_patience(60s);
  }
  // Opens another pane and then Storage, as another program asks; true once Storage shows `text`.
  bool reopened_storage_shows(std::string_view text) {
    (void)m_window->invoke_from_outside(std::string(kAway), "open");
    (void)m_window->invoke_from_outside(std::string(kStorage), "open");
    return m_window->until([&] { return m_window->shows(text); });
  }
  // Every text the window shows that starts like the synced part's line, for messages.
  std::string status_lines() {
    std::string out;
    for (const auto& text : zorv_ui::testing::texts(m_window->root())) {
      if (text.starts_with("Synced storage") || text.starts_with("Checking")) out += text + "\n";
    }
    return out;
  }
  // Opens Storage as another program asks.
  void open_storage() { (void)m_window->invoke_from_outside(std::string(kStorage), "open"); }
  bool until(const std::function<bool()>& done) { return m_window->until(done); }
  bool shows(std::string_view text) { return m_window->shows(text); }
  bool has(std::string_view control_id) {
    return zorv_ui::testing::find_by_control_id(m_window->root(), control_id) != nullptr;
  }
  // The value of the information row `label`.
  std::string value_of(std::string_view label) {
    const auto all = zorv_ui::testing::texts(m_window->root());
    const auto at = std::ranges::find(all, label);
    return at == all.end() || at + 1 == all.end() ? std::string("(no row)") : *(at + 1);
  }

 private:
  ScopedEnv m_device;
  ScopedEnv m_runtime;
  ScopedEnv m_config;
  ScopedEnv m_state;
  ScopedEnv m_data;
  ScopedEnv m_cache;
  std::unique_ptr<settings_app::testing::RootWindow> m_window;
};

// The peer's synced files as its device file holds them, by path: the local bytes of each.
std::map<std::string, std::uint64_t> local_bytes(const SettingsHome& peer) {
  std::map<std::string, std::uint64_t> out;
  const auto files = read_json(peer.device())["synced_storage"]["files"];
  if (!files.is_array()) return out;
  for (const auto& f : files) out[f.value("path", "")] = f.value("local_bytes", std::uint64_t{0});
  return out;
}

TEST(StorageOnTheDesktopsService, EverySnapshotAndFreeGoesToItsSocketWhetherItAnswersOrNot) {
  ZORV_REQUIRE_ROOT("to lay an empty /run in a private namespace");
  harness::NamespaceOptions options;
  options.empty_folders = {"/run"};
  options.timeout = std::chrono::seconds(400);
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    // The desktop's service: a second built program on its own named device, whose runtime
    // folder is /run, so its synced-storage service listens on /run/zorv/fs-storage.sock.
    SettingsHome peer_home;
    peer_home.change_device("synced_storage", [](sim_device::Json& storage) {
      storage = {{"online", true}, {"files", desk_files()}};
    });
    const auto restore_desk_files = [&] {
      peer_home.change_device("synced_storage", [](sim_device::Json& storage) { storage["files"] = desk_files(); });
    };
    std::unique_ptr<Serving> peer;
    const auto start_peer = [&] {
      peer = std::make_unique<Serving>(peer_home, Env{{"XDG_RUNTIME_DIR", "/run"}});
      const bool answers = eventually(
          [&] {
            auto client = runtime_fs::storage::StorageClient::connect(runtime_fs::storage::kServiceSocket, 2s);
            return client && client->snapshot().has_value();
          },
          30s);
      if (!answers) throw harness::PeerMissing{"the peer never served /run/zorv/fs-storage.sock:\n" + peer->log()};
    };

    SettingsHome home;
    Serving settings(home, home.machine_services());
    ASSERT_TRUE(settings.ready()) << settings.log();
    Window window(home, std::nullopt);
    const fs::path made_up_device = home.dir() / "state" / "zorv" / "simulated-device.json";

    const std::string nobody_listens = std::string(kUnread) + "could not connect to " +
                                       std::string(runtime_fs::storage::kServiceSocket);
    struct Phase {
      const char* name;
      std::function<void()> peer_does;
      std::string shown;
      bool frees;
    };
    const Phase phases[] = {
        {"nothing listens yet", [] {}, nobody_listens, false},
        {"answering", start_peer, std::string(kDeskFile), true},
        {"stopped", [&] { peer->process().signal(SIGSTOP); }, std::string(kUnread), false},
        {"resumed", [&] { peer->process().signal(SIGCONT); }, std::string(kDeskFile), true},
    };
    for (const auto& phase : phases) {
      SCOPED_TRACE(phase.name);
      restore_desk_files();
      phase.peer_does();
      const std::string device_before = file_text(made_up_device);
      const bool existed_before = fs::exists(made_up_device);

      EXPECT_TRUE(window.reopened_storage_shows(phase.shown)) << window.status_lines();
      settings.reopen_storage();
      const auto asked = std::chrono::steady_clock::now();
      const auto freed = settings.free_synced_files();
      const auto answered_after = std::chrono::steady_clock::now() - asked;
      const auto after = local_bytes(peer_home);
      if (phase.frees) {
        EXPECT_EQ(last_line(freed), "succeeded: Synced-file reclamation completed.") << freed.out;
        EXPECT_EQ(after.at("Desk/plans.odt"), 0u);
        EXPECT_EQ(after.at("Desk/sketch.png"), 0u);
      } else {
        // The press waited for the pane's first snapshot: it ends with that snapshot's own limit
        // and says why nothing was freed, not that nothing could be.
        EXPECT_NE(freed.status, 0) << freed.out;
        EXPECT_TRUE(last_line(freed).starts_with("failed: Synced files were not freed: " + std::string(kUnavailable)))
            << freed.out;
        EXPECT_LT(answered_after, 7s) << freed.out;
        EXPECT_EQ(after.at("Desk/plans.odt"), 2000000u);
        EXPECT_EQ(after.at("Desk/sketch.png"), 700000u);
        // Nothing was invented in the service's place.
        EXPECT_EQ(fs::exists(made_up_device), existed_before);
        EXPECT_EQ(file_text(made_up_device), device_before);
      }
    }
    const std::string log = settings.log();
    EXPECT_EQ(count_of(log, kSourceChosen), 1u) << log;
    const auto line_at = log.find(kSourceChosen);
    if (line_at != std::string::npos) {
      const std::string line = log.substr(line_at, log.find('\n', line_at) - line_at);
      EXPECT_NE(line.find(runtime_fs::storage::kServiceSocket), std::string::npos) << line;
      EXPECT_NE(line.find("no simulated device is named"), std::string::npos) << line;
    }
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
}

// A program that listens on a Unix socket and never takes a connection.
class SilentListener {
 public:
  explicit SilentListener(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The program refuses a runtime folder other users can reach.
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    m_listening = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 8) == 0;
  }
  ~SilentListener() { ::close(m_fd); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  [[nodiscard]] bool listening() const { return m_listening; }

 private:
  int m_fd = -1;
  bool m_listening = false;
};

TEST(StorageOnANamedDevice, ASocketHeldByAProgramThatDoesNotAnswerIsLeftAloneAndNamed) {
  ZORV_REQUIRE_ROOT("to run in a namespace of its own");
  // A run of its own only so that the root widget below chooses its source afresh.
  const auto run_in = harness::run_in_private_namespace({}, [&] {
    SettingsHome home;
    const fs::path held = home.dir() / "runtime" / "zorv" / "fs-storage.sock";
    SilentListener listener(held);
    ASSERT_TRUE(listener.listening()) << std::strerror(errno);
    const ino_t inode = inode_of(held);
    const std::string shown = std::string(kUnread) + held.string() + " is held by a program that does not answer";

    Serving settings(home, {});
    ASSERT_TRUE(settings.ready()) << settings.log();
    // The choice waits a moment for the listener to answer, then names it.
    EXPECT_TRUE(eventually([&] { return settings.log().find(kSourceChosen) != std::string::npos; }, 20s))
        << settings.log();
    EXPECT_NE(settings.log().find(held.string() + " is held by a program that does not answer"), std::string::npos)
        << settings.log();
    settings.reopen_storage();
    const auto freed = settings.free_synced_files();
    EXPECT_TRUE(last_line(freed).starts_with("failed: ")) << freed.out;
    EXPECT_EQ(inode_of(held), inode) << "the listener's socket was replaced";
    EXPECT_EQ(count_of(settings.log(), kSourceChosen), 1u) << settings.log();

    Window window(home, home.device().string());
    EXPECT_TRUE(window.reopened_storage_shows(shown)) << window.status_lines();
    EXPECT_EQ(inode_of(held), inode) << "the listener's socket was replaced";
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
}

// Storage shown before the desktop's service listens: the pane asks the service again by itself
// while it is shown, so once the service answers its frame changes with no input, and a free made
// without reopening the pane succeeds.
TEST(StorageOnTheDesktopsService, APaneShownBeforeTheServiceReadsItOnceItAnswers) {
  ZORV_REQUIRE_ROOT("to lay an empty /run in a private namespace");
  harness::NamespaceOptions options;
  options.empty_folders = {"/run"};
  options.timeout = std::chrono::seconds(200);
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    SettingsHome peer_home;
    peer_home.change_device("synced_storage", [](sim_device::Json& storage) {
      storage = {{"online", true}, {"files", desk_files()}};
    });

    SettingsHome home;
    const fs::path frames = home.dir() / "frames";
    fs::create_directories(frames);
    Env env = home.machine_services();
    env.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
    Serving settings(home, env);
    ASSERT_TRUE(settings.ready()) << settings.log();
    ASSERT_EQ(home.action({"invoke", std::string(kStorage), "open"}).status, 0);
    const auto unread = settled_frame(frames);
    ASSERT_FALSE(unread.empty()) << "no frame was drawn";

    Serving peer(peer_home, Env{{"XDG_RUNTIME_DIR", "/run"}});
    const bool answers = eventually(
        [&] {
          auto client = runtime_fs::storage::StorageClient::connect(runtime_fs::storage::kServiceSocket, 2s);
          return client && client->snapshot().has_value();
        },
        30s);
    if (!answers) throw harness::PeerMissing{"the peer never served /run/zorv/fs-storage.sock:\n" + peer.log()};
    const auto answering = std::chrono::steady_clock::now();

    std::filesystem::path shown;
    const bool changed = eventually(
        [&] {
          shown = last_frame(frames);
          return differing(unread, shown) > 0;
        },
        8s);
    EXPECT_TRUE(changed) << "the last frame " << shown << " still draws the service as unavailable";
    const auto freed = settings.free_synced_files();
    EXPECT_EQ(last_line(freed), "succeeded: Synced-file reclamation completed.") << freed.out;
    EXPECT_LT(std::chrono::steady_clock::now() - answering, 10s);
    EXPECT_EQ(local_bytes(peer_home).at(std::string(kDeskFile)), 0u);
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
}

// Storage opened while nothing serves the desktop's synced-storage service: the synced card claims
// no sum and offers nothing to free, only why it could not read the files, with its Refresh. Once
// the service answers, the pane draws the files within 6 s with no input, and offers to free them.
TEST(StorageOnTheDesktopsService, AServiceAbsentAtTheStartIsDrawnWithinSixSecondsOfAnswering) {
  ZORV_REQUIRE_ROOT("to lay an empty /run in a private namespace");
  harness::NamespaceOptions options;
  options.empty_folders = {"/run"};
  options.timeout = std::chrono::seconds(120);
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    SettingsHome home;
    Window window(home, std::nullopt);
    window.open_storage();
    const std::string unread =
        std::string(kUnread) + "could not connect to " + std::string(runtime_fs::storage::kServiceSocket);
    ASSERT_TRUE(window.until([&] { return window.shows(unread); })) << window.status_lines();
    for (const char* row : {"On this device", "On other devices only", "Safe to free", "Synced files"}) {
      EXPECT_EQ(window.value_of(row), "Not read") << row;
    }
    EXPECT_FALSE(window.has(panes::storage::widget_id::kFree));
    EXPECT_TRUE(window.has(std::string(panes::storage::kSyncedPart) + ".refresh"));

    SettingsHome peer_home;
    peer_home.change_device("synced_storage", [](sim_device::Json& storage) {
      storage = {{"online", true}, {"files", desk_files()}};
    });
    const fs::path socket(runtime_fs::storage::kServiceSocket);
    fs::create_directories(socket.parent_path());
    fs::permissions(socket.parent_path(), fs::perms::owner_all);
    auto service = runtime_fs::storage::SimulatedStorageService::start(socket, sim_device::Device(peer_home.device()));
    ASSERT_TRUE(service) << service.error();
    const auto answering = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.until([&] { return window.shows(kDeskFile); })) << window.status_lines();
    EXPECT_LT(std::chrono::steady_clock::now() - answering, 6s);
    EXPECT_FALSE(window.shows(unread));
    EXPECT_TRUE(window.has(panes::storage::widget_id::kFree));
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
}

// The program started while another program serves the simulated synced-storage service takes
// that service; once that program ends (its socket goes), the program serves its own instead of
// failing every free until it is restarted.
TEST(StorageOnANamedDevice, AServiceTakenFromAProgramThatEndedIsServedAnew) {
  SettingsHome home;
  const fs::path socket = home.dir() / "runtime" / "zorv" / "fs-storage.sock";
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  // The other program seeded the device at its start, as every start of the program does.
  ASSERT_TRUE(sim_device::Device(home.device()).seed());
  auto other = runtime_fs::storage::SimulatedStorageService::start(socket, sim_device::Device(home.device()));
  ASSERT_TRUE(other) << other.error();

  Serving settings(home, {});
  ASSERT_TRUE(settings.ready()) << settings.log();
  EXPECT_TRUE(eventually([&] { return settings.log().find("another session serves") != std::string::npos; }, 20s))
      << settings.log();
  settings.reopen_storage();

  // The other program ends: its service goes with its socket.
  other->reset();
  ASSERT_FALSE(fs::exists(socket));
  const auto freed = settings.free_synced_files();
  EXPECT_EQ(last_line(freed), "succeeded: Synced-file reclamation completed.") << freed.out;
  EXPECT_EQ(count_of(settings.log(), kSourceChosen), 2u) << settings.log();
}

}  // namespace storage_source_test
}  // namespace e2e
