#include "sim_device/device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/environment.hpp"
#include "base/file_lock.hpp"
#include "base/interface_thread.hpp"
#include "base/log.hpp"

namespace sim_device {
namespace {

namespace fs = std::filesystem;

// Guards the last parsed state below; held only while it is looked at or replaced, never while
// the device's lock is waited for, so a reader never waits behind a change that waits.
std::mutex g_file_mutex;

// The exclusive lock on "<state file>.lock" that read-change-write cycles of several processes (the
// program, a test run, a second instance, a stand-in service) take so as not to lose each other's
// changes. Another program may hold it, and one that is stopped holds it for as long as it stays
// stopped: the wait is bounded as for every shared file, and then fails naming the file.
std::expected<base::FileLock, std::string> lock_device(const fs::path& state) {
  std::error_code ec;
  if (state.has_parent_path()) fs::create_directories(state.parent_path(), ec);
  fs::path lock_path = state;
  lock_path += ".lock";
  auto lock = base::lock_exclusive(lock_path, state.filename().string());
  // "<file> is in use by another program", or why the lock file itself could not be taken.
  if (!lock) return std::unexpected(lock.error().text);
  return std::move(*lock);
}

enum class ReadFailure { missing, failed };

struct ReadError {
  ReadFailure kind;
  std::string text;
};

std::expected<std::string, ReadError> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::unexpected(ReadError{ReadFailure::missing, {}});
    return std::unexpected(ReadError{ReadFailure::failed, std::strerror(err)});
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{ReadFailure::failed, std::strerror(err)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::string> write_state(const fs::path& path, const Json& state) {
  auto written = atomic_file::write_creating_parent_with_mode(path, state.dump(2) + "\n", 0600);
  if (!written) return std::unexpected("could not write simulated device state: " + written.error().text());
  return {};
}

// Keeps a file that does not parse beside the new one, so nothing the person had is lost.
std::expected<void, std::string> keep_aside(const fs::path& path) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  fs::path aside = path;
  aside += fmt::format(".invalid-{}", seconds < 0 ? 0 : seconds);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(fmt::format("could not keep invalid simulated device state aside: {}", ec.message()));
  base::log::warn("kept unparseable simulated device state aside",
                  {.op = "sim_device_load", .error = "not a JSON object", .subject = aside.string()});
  return {};
}

// Which version of the file a path names: every writer replaces the file whole, and one that
// wrote it in place changed its size or its times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

// A file's times have the kernel's coarse clock: a write within the same tick as another may
// leave them as they were. So the stamp of a file written less than this before it was taken is
// not trusted: any later write then gives it other times.
constexpr std::chrono::seconds kStampSettled{1};

// The stamp of the file at `path`, when it can be trusted to tell this version from any later one.
std::optional<FileStamp> settled_stamp(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  const auto newest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  if (now.tv_sec - newest <= kStampSettled.count()) return std::nullopt;
  return FileStamp{.device = st.st_dev, .inode = st.st_ino, .size = st.st_size, .modified = st.st_mtim,
                   .changed = st.st_ctim};
}

// The last state parsed, with the exact text it was parsed from: every section of every pane
// reads the device, and parsing the whole file each time made reading the catalogue slow. A pane
// that reads the device every few seconds does not even read the file again while its stamp
// stays. Only touched with g_file_mutex held.
struct ParsedState {
  fs::path path;
  std::string text;
  Json state;
  std::optional<FileStamp> stamp;  // of the file `text` was read from, when it can be trusted
};

// Never destroyed: a worker may still be reading the device while the program exits.
ParsedState& parsed_state() {
  static auto& cached = *new ParsedState;
  return cached;
}

// The state `text` holds, parsed once per distinct text; none when it is not a JSON object. The
// answer stays valid while g_file_mutex is held.
const Json* parsed(const fs::path& path, std::string text) {
  ParsedState& cached = parsed_state();
  if (cached.path == path && cached.text == text) return &cached.state;
  Json state = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (state.is_discarded() || !state.is_object()) return nullptr;
  // Files written before a service existed gain that service's default section.
  for (const auto& [name, value] : default_state().items()) {
    if (!state.contains(name)) state[name] = value;
  }
  cached = {path, std::move(text), std::move(state)};
  return &cached.state;
}

// Reads the state with the device's lock and g_file_mutex held, creating or replacing the file
// from the default as needed. The answer stays valid while g_file_mutex is held.
std::expected<const Json*, std::string> load_locked(const fs::path& path) {
  ParsedState& cached = parsed_state();
  auto text = read_whole_file(path);
  if (!text) {
    if (text.error().kind == ReadFailure::failed) {
      return std::unexpected("could not read simulated device state: " + text.error().text);
    }
    Json state = default_state();
    if (auto w = write_state(path, state); !w) return std::unexpected(w.error());
    cached = {{}, {}, std::move(state)};
    return &cached.state;
  }
  if (const Json* state = parsed(path, std::move(*text))) return state;
  if (auto kept = keep_aside(path); !kept) return std::unexpected(kept.error());
  Json state = default_state();
  if (auto w = write_state(path, state); !w) return std::unexpected(w.error());
  cached = {{}, {}, std::move(state)};
  return &cached.state;
}

// Seeds a file that is missing, or keeps one that does not parse aside and seeds it, under the
// device's lock; one that became readable meanwhile is left as it is, so two seedings, of this
// program or another, keep a file aside once.
std::expected<void, std::string> seed_file(const fs::path& path) {
  auto file_lock = lock_device(path);
  if (!file_lock) return std::unexpected(file_lock.error());
  std::lock_guard lock(g_file_mutex);
  auto state = load_locked(path);
  if (!state) return std::unexpected(state.error());
  return {};
}

// A reading that finds the file missing or unparseable has it seeded here, on a thread of its own:
// seeding is a change and waits for the device's lock, which another program may hold (and a
// stopped one holds for as long as it stays stopped). One seeding runs at a time; one that gave up
// is tried again at the next reading that finds the file so. A reader that finds the file missing
// waits for the seeding it asked for (or found under way), within its limit, and never writes the
// file itself: whoever reads first, the device is seeded once, under its lock.
class Seeder {
 public:
  using Clock = std::chrono::steady_clock;

  // Never destroyed: the seeding thread may still run while the program's static objects go.
  static Seeder& instance() {
    static auto& seeder = *new Seeder;
    return seeder;
  }

  // Never waits.
  void ask(const fs::path& path) {
    std::lock_guard lock(m_mutex);
    ask_locked(path);
  }

  // Asks, then waits until no seeding of `path` is asked for or under way, or until `until`.
  void ask_and_wait(const fs::path& path, Clock::time_point until) {
    std::unique_lock lock(m_mutex);
    ask_locked(path);
    (void)m_ended.wait_until(lock, until, [&] { return !pending(path); });
  }

 private:
  void ask_locked(const fs::path& path) {
    m_asked.insert(path);
    if (m_running) return;
    try {
      std::thread([this] { run(); }).detach();
      m_running = true;
    } catch (const std::system_error& e) {
      // The next reading asks again; whoever waits for this one waits no more.
      m_asked.clear();
      m_ended.notify_all();
      base::log::warn("simulated device state could not be seeded", {.op = "sim_device_seed", .error = e.what()});
    }
  }

  [[nodiscard]] bool pending(const fs::path& path) const { return m_asked.contains(path) || m_seeding == path; }

  void run() {
    std::unique_lock lock(m_mutex);
    while (!m_asked.empty()) {
      m_seeding = *m_asked.begin();
      m_asked.erase(m_asked.begin());
      const fs::path path = *m_seeding;
      lock.unlock();
      if (auto seeded = seed_file(path); !seeded) {
        base::log::warn("simulated device state could not be seeded",
                        {.op = "sim_device_seed", .error = seeded.error(), .subject = path.string()});
      }
      lock.lock();
      m_seeding.reset();
      m_ended.notify_all();
    }
    m_running = false;
  }

  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::set<fs::path> m_asked;
  std::optional<fs::path> m_seeding;
  bool m_running = false;
};

// What `pick` takes from the state. A reading of a file that is there takes no lock: every writer
// replaces the file whole, so a read sees one complete version, and a program holding the lock
// (even one that is stopped) delays no such reading. A file that does not parse is not read: keeping
// it aside and seeding it is a change, which the seeder makes on its own thread (or the next change
// makes first). A missing file is seeded the same way, and a reading off the interface thread
// waits for that seeding within the lock's limit, so a reading made while the device is first
// seeded reads it; a holder that keeps the lock past the limit fails the reading as not read.
template <class Pick>
std::expected<Json, std::string> read_state(const fs::path& path, const Pick& pick) {
  // Taken before the file is read: a file replaced in between gives a stamp of the older version,
  // which the next reading finds changed.
  const std::optional<FileStamp> stamp = settled_stamp(path);
  if (stamp) {
    std::lock_guard lock(g_file_mutex);
    const ParsedState& cached = parsed_state();
    if (cached.path == path && cached.stamp == stamp) return pick(cached.state);
  }
  auto text = read_whole_file(path);
  if (!text && text.error().kind == ReadFailure::missing) {
    // The wait is on another program's lock, which the interface thread never waits for: there
    // (the catalogue is built there for another program's request) the device is not read yet.
    if (base::interface_thread::marked()) {
      Seeder::instance().ask(path);
      return std::unexpected(std::string(kNotReadMissing));
    }
    Seeder::instance().ask_and_wait(path, base::wait_deadline());
    text = read_whole_file(path);
    if (!text && text.error().kind == ReadFailure::missing) return std::unexpected(std::string(kNotReadMissing));
  }
  if (!text) return std::unexpected("could not read simulated device state: " + text.error().text);
  {
    std::lock_guard lock(g_file_mutex);
    if (const Json* state = parsed(path, std::move(*text))) {
      parsed_state().stamp = stamp;
      return pick(*state);
    }
  }
  Seeder::instance().ask(path);
  return std::unexpected(std::string(kNotReadUnparseable));
}

}  // namespace

std::expected<fs::path, std::string> state_path_from_env() {
  if (auto named = base::environment::non_empty_value(kPathEnv)) return fs::path(*named);
  // No default: a machine without a named device runs on its own services only.
  return std::unexpected(std::string(kNoDeviceNamed));
}

Device::Device(fs::path path) : m_path(std::move(path)) {}

std::expected<Device, std::string> Device::from_env() {
  auto path = state_path_from_env();
  if (!path) return std::unexpected(path.error());
  return Device(std::move(*path));
}

std::expected<Json, std::string> Device::read() const {
  return read_state(m_path, [](const Json& state) { return state; });
}

std::expected<Json, std::string> Device::section(std::string_view name) const {
  // Only the section asked for is copied out of the parsed state.
  return read_state(m_path, [name](const Json& state) {
    auto it = state.find(name);
    return it == state.end() ? Json::object() : *it;
  });
}

std::expected<void, std::string> Device::seed() const { return seed_file(m_path); }

void Device::seed_in_background() const {
  // Asked only when the file is missing or does not parse; nothing waits for it here.
  auto text = read_whole_file(m_path);
  if (text) {
    std::lock_guard lock(g_file_mutex);
    if (parsed(m_path, std::move(*text)) != nullptr) return;
  } else if (text.error().kind == ReadFailure::failed) {
    return;
  }
  Seeder::instance().ask(m_path);
}

std::expected<void, std::string> Device::update(std::string_view name, const Change& change) const {
  auto file_lock = lock_device(m_path);
  if (!file_lock) return std::unexpected(file_lock.error());
  Json state;
  {
    std::lock_guard lock(g_file_mutex);
    auto loaded = load_locked(m_path);
    if (!loaded) return std::unexpected(loaded.error());
    state = **loaded;
  }
  Json& section = state[std::string(name)];
  if (section.is_null()) section = Json::object();
  try {
    if (auto changed = change(section); !changed) return std::unexpected(changed.error());
  } catch (const std::exception& e) {
    // A section edited by hand into the wrong shape must not take the caller down.
    return std::unexpected(fmt::format("simulated device state is invalid: {}", e.what()));
  }
  return write_state(m_path, state);
}

}  // namespace sim_device
