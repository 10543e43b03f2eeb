#include "sim_device/device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <thread>

#include "base/file_lock.hpp"
#include "base/interface_thread.hpp"
#include "base/log.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace device_test {

using sim_device::Device;
using sim_device::Json;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until `done` holds, at most `limit`: the seeding a reading asked for runs on a thread of
// its own.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The files kept aside beside `path`, by their contents.
std::vector<std::string> kept_aside(const fs::path& path) {
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(path.filename().string() + ".invalid-")) {
      kept.push_back(slurp(entry.path()));
    }
  }
  return kept;
}

// A first reading has the missing file seeded and waits for that, so it reads the default device.
TEST(SimDevice, AFirstReadingHasTheDefaultDeviceSeededAndReadsIt) {
  TempDir dir;
  Device device(dir.path() / "nested" / "device.json");
  auto state = device.read();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, sim_device::default_state());
  EXPECT_EQ(Json::parse(slurp(device.path())), sim_device::default_state());
  for (const char* name : {"time", "network", "bluetooth", "battery", "printing", "audio", "displays", "users"}) {
    EXPECT_TRUE(state->contains(name)) << name;
  }
}

TEST(SimDevice, ChangesPersistAcrossReopen) {
  TempDir dir;
  fs::path path = dir.path() / "device.json";
  {
    Device device(path);
    auto changed = device.update("time", [](Json& s) -> std::expected<void, std::string> {
      s["timezone"] = "Asia/Tokyo";
      return {};
    });
    ASSERT_TRUE(changed) << changed.error();
  }
  Device reopened(path);
  auto time = reopened.section("time");
  ASSERT_TRUE(time);
  EXPECT_EQ((*time)["timezone"], "Asia/Tokyo");
  EXPECT_EQ((*time)["ntp"], true);  // the rest of the section is kept
}

// A reading of a file read before may take what it parsed then, but never once another hand
// wrote the file: in place or replaced whole, with the same size, whether the file read had just
// been written or had been left alone for a while.
TEST(SimDevice, AFileWrittenByAnotherHandIsReadAnew) {
  struct Case {
    const char* name;
    bool replaced_whole;
    bool settled;  // the file was last written seconds before the reading
  };
  const Case cases[] = {{"in place, just written", false, false},
                        {"in place, settled", false, true},
                        {"replaced whole, just written", true, false},
                        {"replaced whole, settled", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "device.json";
    Json state = sim_device::default_state();
    const auto write = [&](const char* zone) {
      state["time"]["timezone"] = zone;
      const std::string text = state.dump(2);
      if (c.replaced_whole) {
        const fs::path next = dir.path() / "next.json";
        std::ofstream(next) << text;
        fs::rename(next, path);
      } else {
        std::ofstream(path, std::ios::in | std::ios::out) << text;
      }
    };
    state["time"]["timezone"] = "Asia/Tokyo";
    std::ofstream(path) << state.dump(2);
    if (c.settled) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Device device(path);
    for (int i = 0; i < 2; ++i) {  // the second reading may take what the first parsed
      auto time = device.section("time");
      ASSERT_TRUE(time) << time.error();
      EXPECT_EQ((*time)["timezone"], "Asia/Tokyo");
    }
    write("Asia/Seoul");  // the same size
    auto time = device.section("time");
    ASSERT_TRUE(time) << time.error();
    EXPECT_EQ((*time)["timezone"], "Asia/Seoul");
  }
}

TEST(SimDevice, RefusedChangeWritesNothing) {
  TempDir dir;
  Device device(dir.path() / "device.json");
  ASSERT_TRUE(device.seed());
  std::string before = slurp(device.path());
  auto changed = device.update("time", [](Json& s) -> std::expected<void, std::string> {
    s["timezone"] = "Nowhere/Else";
    return std::unexpected(std::string("no"));
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "no");
  EXPECT_EQ(slurp(device.path()), before);
}

TEST(SimDevice, AnUnparseableFileIsNotReadAndKeptAsideOnceByTheReadingOrTheNextChange) {
  for (const bool by_change : {false, true}) {
    for (const char* bad : {"{ not json", "[1, 2, 3]", ""}) {
      SCOPED_TRACE(std::string(bad) + (by_change ? " (a change)" : " (a reading)"));
      TempDir dir;
      fs::path path = dir.path() / "device.json";
      std::ofstream(path) << bad;
      base::log::TestSink sink;
      Device device(path);
      if (by_change) {
        auto changed = device.update("time", [](Json& s) -> std::expected<void, std::string> {
          s["timezone"] = "Asia/Tokyo";
          return {};
        });
        ASSERT_TRUE(changed) << changed.error();
      } else {
        auto state = device.read();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), sim_device::kNotReadUnparseable);
        ASSERT_TRUE(eventually([&] { return device.read().has_value(); })) << "never kept aside";
        EXPECT_EQ(*device.read(), sim_device::default_state());
      }
      EXPECT_EQ(kept_aside(path), std::vector<std::string>{bad});
      EXPECT_TRUE(sink.contains("kept unparseable simulated device state aside", "sim_device_load"));
    }
  }
}

TEST(SimDevice, ReadErrorOtherThanMissingFailsAndChangesNothing) {
  TempDir dir;
  fs::path path = dir.path() / "device.json";
  fs::create_directory(path);  // a folder where the file should be cannot be read as one
  Device device(path);
  auto state = device.read();
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("could not read simulated device state"), std::string::npos);
  auto changed = device.update("time", [](Json&) -> std::expected<void, std::string> { return {}; });
  EXPECT_FALSE(changed);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(SimDevice, OlderFileGainsMissingSectionsFromTheDefault) {
  TempDir dir;
  fs::path path = dir.path() / "device.json";
  std::ofstream(path) << R"({"time": {"timezone": "America/Lima", "ntp": false}})";
  Device device(path);
  auto state = device.read();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["time"]["timezone"], "America/Lima");
  EXPECT_EQ((*state)["audio"], sim_device::default_state()["audio"]);
}

// Only a named device is used: unset or empty, there is none, whatever the state folders say,
// and nothing is created there.
TEST(SimDevice, StatePathIsOnlyTheNamedDevice) {
  TempDir dir;
  const std::string state = (dir.path() / "state").string();
  struct Case {
    const char* sim;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/tmp/x/dev.json", state.c_str(), "/home/a", "/tmp/x/dev.json"},
      {nullptr, state.c_str(), "/home/a", std::nullopt},
      {"", state.c_str(), "/home/a", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv sim(sim_device::kPathEnv, c.sim);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto path = sim_device::state_path_from_env();
    if (c.expected) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(path->string(), *c.expected);
      continue;
    }
    ASSERT_FALSE(path) << path->string();
    EXPECT_EQ(path.error(), sim_device::kNoDeviceNamed);
    auto device = sim_device::Device::from_env();
    EXPECT_FALSE(device);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "state"));
}

// Another holder of "<file>.lock" (a stand-in service mid-change, or one that is stopped): an open
// file of its own, which excludes this one as another process's would.
class HeldDeviceLock {
 public:
  explicit HeldDeviceLock(const fs::path& state) {
    fs::path lock = state;
    lock += ".lock";
    m_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
  }
  ~HeldDeviceLock() { let_go(); }
  HeldDeviceLock(const HeldDeviceLock&) = delete;
  HeldDeviceLock& operator=(const HeldDeviceLock&) = delete;
  [[nodiscard]] bool held() const { return m_held; }
  void let_go() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  bool m_held = false;
};

TEST(SimDevice, AHeldLockDelaysNoReadingAndFailsAChangeAfterTheLimitNamingTheFile) {
  using namespace std::chrono_literals;
  TempDir dir;
  Device device(dir.path() / "device.json");
  ASSERT_TRUE(device.seed());
  const std::string before = slurp(device.path());
  HeldDeviceLock holder(device.path());
  ASSERT_TRUE(holder.held());

  const auto read_at = std::chrono::steady_clock::now();
  auto whole = device.read();
  auto time = device.section("time");
  EXPECT_LT(std::chrono::steady_clock::now() - read_at, 500ms) << "a reading waited for the held lock";
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(time) << time.error();
  EXPECT_EQ((*time)["ntp"], true);

  const auto changed_at = std::chrono::steady_clock::now();
  auto changed = device.update("time", [](Json& s) -> std::expected<void, std::string> {
    s["timezone"] = "Asia/Tokyo";
    return {};
  });
  const auto took = std::chrono::steady_clock::now() - changed_at;
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "device.json is in use by another program");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_EQ(slurp(device.path()), before);

  // A holder that lets go within the limit only delays the change.
  std::thread letting_go([&] {
    std::this_thread::sleep_for(300ms);
    holder.let_go();
  });
  changed = device.update("time", [](Json& s) -> std::expected<void, std::string> {
    s["timezone"] = "Asia/Tokyo";
    return {};
  });
  letting_go.join();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*device.section("time"))["timezone"], "Asia/Tokyo");
}

// A file that does not parse is not read at once, whoever holds the lock; a missing one is waited
// for while its seeding waits for the lock, and not read once the holder kept it past the limit
// (less within a lock-wait scope), except on the interface thread, which waits for no other
// program and finds it not read at once. Neither is written by a reading: once the holder lets go
// the file is seeded (or kept aside) once.
TEST(SimDevice, AMissingOrUnparseableFileUnderAHeldLockIsNotReadAndSeededOnceItIsFree) {
  using namespace std::chrono_literals;
  for (const std::optional<std::string>& contents : {std::optional<std::string>(), std::optional<std::string>("{broken")}) {
    SCOPED_TRACE(contents.value_or("missing"));
    TempDir dir;
    Device device(dir.path() / "device.json");
    if (contents) std::ofstream(device.path()) << *contents;
    HeldDeviceLock holder(device.path());
    ASSERT_TRUE(holder.held());
    const std::string_view not_read = contents ? sim_device::kNotReadUnparseable : sim_device::kNotReadMissing;
    struct Reader {
      const char* name;
      std::optional<std::chrono::milliseconds> scope;
      bool interface;
      // How long a reading of the missing file waits: its limit.
      std::chrono::milliseconds waits;
    };
    for (const Reader& reader : {Reader{"a worker", std::nullopt, false, base::kSharedFileLockLimit},
                                 Reader{"within a scope", 500ms, false, 500ms}, Reader{"the interface", std::nullopt, true, 0ms}}) {
      SCOPED_TRACE(reader.name);
      const auto read_at = std::chrono::steady_clock::now();
      std::optional<base::LockWaitScope> within;
      if (reader.scope) within.emplace(read_at + *reader.scope);
      std::optional<base::interface_thread::Mark> interface;
      if (reader.interface) interface.emplace();
      auto time = device.section("time");
      const auto took = std::chrono::steady_clock::now() - read_at;
      ASSERT_FALSE(time);
      EXPECT_EQ(time.error(), not_read);
      const auto waits = contents ? 0ms : reader.waits;
      EXPECT_GE(took, waits) << "the reading did not wait for the seeding";
      EXPECT_LT(took, waits + 1500ms) << "the reading waited past its limit";
    }
    EXPECT_EQ(fs::exists(device.path()), contents.has_value());
    holder.let_go();
    ASSERT_TRUE(eventually([&] { return device.section("time").has_value(); })) << "never seeded once free";
    EXPECT_EQ(*device.read(), sim_device::default_state());
    EXPECT_EQ(kept_aside(device.path()), contents ? std::vector<std::string>{*contents} : std::vector<std::string>{});
  }
}

// Readers that come while the program's start has the device seeded, before the seeding could
// take the lock: each waits for it and reads the seeded device; none writes the file itself.
TEST(SimDevice, ReadersArrivingBeforeTheSeedingWaitForItAndReadTheSeededDevice) {
  using namespace std::chrono_literals;
  TempDir dir;
  Device device(dir.path() / "device.json");
  HeldDeviceLock holder(device.path());
  ASSERT_TRUE(holder.held());
  device.seed_in_background();
  constexpr int kReaders = 3;
  std::vector<std::expected<Json, std::string>> read(kReaders, std::unexpected(std::string("never read")));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) readers.emplace_back([&, i] { read[i] = device.section("time"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(device.path())) << "a reader wrote the device past the holder of its lock";
  holder.let_go();
  for (auto& reader : readers) reader.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  for (const auto& time : read) {
    ASSERT_TRUE(time) << time.error();
    EXPECT_EQ(*time, sim_device::default_state()["time"]);
  }
  EXPECT_EQ(Json::parse(slurp(device.path())), sim_device::default_state());
}

// Four processes change one section at once: every change that says it was made is in the file.
// (A change that waited for the lock past its limit says so; on a busy machine some may.)
TEST(SimDevice, ConcurrentProcessesLoseNoChange) {
  TempDir dir;
  const fs::path path = dir.path() / "device.json";
  constexpr int kProcesses = 4;
  constexpr int kChangesEach = 20;
  auto bump = [&] {
    return Device(path).update("counter", [](Json& s) -> std::expected<void, std::string> {
      s["n"] = s.value("n", 0) + 1;
      return {};
    });
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int made = 0;
      for (int i = 0; i < kChangesEach; ++i) made += bump() ? 1 : 0;
      ::_exit(made);
    }
    children.push_back(pid);
  }
  int made = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    made += WEXITSTATUS(status);
  }
  EXPECT_GT(made, 0) << "no change was made at all";
  auto counter = Device(path).section("counter");
  ASSERT_TRUE(counter);
  EXPECT_EQ((*counter)["n"], made) << "a change said made is not in the file, or one said failed is";
}

}  // namespace device_test
