/*
 * Answers snapshot and eviction requests for synced files over a Unix socket, working on one
 * section of a simulated device, and decides which socket a session's storage requests go to.
 * SimulatedStorageService::start binds the socket and runs serve on a thread, which takes one
 * client at a time and passes each of its request lines to answer. There snapshot_of and evict_in
 * do the work on the JSON, and only an eviction goes through the device's update. choose_source
 * looks at what lies on the socket path and borrows a running service or starts one.
 * session_service_socket keeps that choice behind a lock, while end_session_service reaches the
 * started service through an atomic pointer.
 */
#include "runtime_fs/storage_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "runtime_fs/storage.hpp"
#include "sim_device/access.hpp"

namespace runtime_fs::storage {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "synced_storage";
// Limits each blocking receive or send on a client's connection. Clients are served one after
// another, so a silent one would otherwise hold up the rest without end.
constexpr int kClientTimeoutMs = 5000;

struct FileEntry {
  std::string path;
  std::uint64_t local = 0;
  std::uint64_t remote_only = 0;
  std::uint64_t freeable = 0;
  bool verified = true;
};

// A missing "files" key gives an empty list and missing sizes count as 0, but an entry without
// "path" makes at throw, so callers must be ready for an exception.
std::vector<FileEntry> files_of(const Json& section) {
  std::vector<FileEntry> out;
  const Json files = member_or(section, "files", Json::array());
  for (const Json& f : files) {
    out.push_back(FileEntry{.path = f.at("path").get<std::string>(),
                            .local = member_or<std::uint64_t>(f, "local_bytes", 0),
                            .remote_only = member_or<std::uint64_t>(f, "remote_only_bytes", 0),
                            .freeable = member_or<std::uint64_t>(f, "freeable_bytes", 0),
                            .verified = member_or(f, "verified", true)});
  }
  return out;
}

SyncedStorageSnapshot snapshot_of(const Json& section) {
  SyncedStorageSnapshot out;
  out.online = member_or(section, "online", true);
  UsageRecord usage;
  for (const auto& f : files_of(section)) {
    out.files.push_back(SyncedFileState{.path = f.path, .freeable_bytes = f.freeable});
    usage.local_bytes += f.local;
    usage.remote_only_bytes += f.remote_only;
    usage.freeable_bytes += f.freeable;
  }
  // Freeable bytes are a part of the local ones and are not added again: 500 local, 100
  // remote-only and 300 freeable bytes make a total of 600.
  usage.total_bytes = usage.local_bytes + usage.remote_only_bytes;
  out.usage.push_back(usage);
  return out;
}

// Changes the section in place and runs in two passes: every path is checked before the first file
// is touched, so a refusal leaves the sizes as they were.
std::expected<EvictionReport, std::string> evict_in(Json& section, const std::vector<std::string>& paths) {
  if (!member_or(section, "online", true)) {
    return std::unexpected(std::string("the sync storage service is offline; remote copies cannot be verified"));
  }
  // Indexing creates a null entry when the key is missing; it is turned into an empty array, so
  // every named path is then refused as unlisted.
  Json& files = section["files"];
  if (!files.is_array()) files = Json::array();
  std::set<std::string> listed;
  for (const Json& f : files) listed.insert(f.at("path").get<std::string>());
  for (const auto& p : paths) {
    if (!listed.contains(p)) return std::unexpected(fmt::format("{} is not a synced file of this device", p));
  }
  // As a set, a path named twice in the request is still handled once for its entry, and an empty
  // request changes no file.
  const std::set<std::string> wanted(paths.begin(), paths.end());
  EvictionReport report;
  for (Json& f : files) {
    if (!wanted.contains(f.at("path").get<std::string>())) continue;
    const auto freeable = member_or<std::uint64_t>(f, "freeable_bytes", 0);
    // A file with nothing to free is counted neither as freed nor as queued.
    if (freeable == 0) continue;
    if (!member_or(f, "verified", true)) {
      f["queued"] = true;
      // Clearing the freeable bytes makes a repeated request skip this file instead of queuing and
      // counting it again. Its local bytes stay untouched.
      f["freeable_bytes"] = 0;
      ++report.files_queued;
      continue;
    }
    const auto local = member_or<std::uint64_t>(f, "local_bytes", 0);
    // The smaller value keeps the unsigned subtraction below from wrapping. With 500 freeable but
    // only 300 local bytes, 300 are freed, local becomes 0 and remote-only grows by 300.
    const auto freed = std::min(freeable, local);
    f["local_bytes"] = local - freed;
    f["remote_only_bytes"] = member_or<std::uint64_t>(f, "remote_only_bytes", 0) + freed;
    f["freeable_bytes"] = 0;
    ++report.files_freed;
    report.bytes_freed += freed;
  }
  return report;
}

// Asks the kernel who is at the other end, so the answer does not depend on anything the client
// sends. When that cannot be found out, the client counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

std::optional<std::filesystem::path> runtime_dir() {
  return base::environment::absolute_path("XDG_RUNTIME_DIR");
}

// Asks for a whole snapshot because connecting proves too little: the kernel completes a
// connection into the listener's queue even when the program never accepts it.
bool answers(const std::filesystem::path& socket, std::chrono::milliseconds within) {
  auto client = StorageClient::connect(socket, within);
  return client && client->snapshot().has_value();
}

// What lies on a socket path before a service listens there.
enum class Occupant { nothing, stale, listener, other };
struct Found {
  Occupant occupant = Occupant::nothing;
  std::string why;  // for `other`: what was found
};

// Only a connection that is refused shows that nobody listens: then the socket file is a
// leftover and may go. A connection that is taken, even by a program that never answers, means
// the path is someone's.
Found occupant_of(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link on the path is reported as not a socket, even
  // when it points to one.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return {Occupant::other, fmt::format("could not look at {}: {}", path, std::strerror(errno))};
  }
  if (!S_ISSOCK(st.st_mode)) return {Occupant::other, fmt::format("{} is not a socket", path)};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the zeroed address needs one byte left for
  // the terminating zero.
  if (path.size() >= sizeof(address.sun_path)) return {Occupant::other, fmt::format("the socket path {} is not usable", path)};
  std::memcpy(address.sun_path, path.data(), path.size());
  // Non-blocking, so that a listener with a full queue gives EAGAIN at once instead of holding up
  // the caller.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {Occupant::other, fmt::format("could not create a socket: {}", std::strerror(errno))};
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  // EAGAIN: the listener's queue is full, so someone listens there.
  if (connected == 0 || err == EAGAIN || err == EINPROGRESS) return {Occupant::listener, {}};
  if (err == ECONNREFUSED) return {Occupant::stale, {}};
  return {Occupant::other, fmt::format("could not connect to {}: {}", path, std::strerror(err))};
}

void log_source(const Source& source) {
  if (source.socket) {
    base::log::info(fmt::format("storage source chosen: {} ({})", source.chosen, source.reason),
                    {.op = "choose-backends", .subject = "storage", .device = source.socket->string()});
  } else {
    base::log::warn(fmt::format("storage source chosen: {} ({})", source.chosen, source.reason),
                    {.op = "choose-backends", .error = source.socket.error(), .subject = "storage"});
  }
}

}  // namespace

// Until the service object exists, each failure after the socket was created must close its
// descriptor by hand. From then on the destructor owns the three descriptors.
std::expected<std::unique_ptr<SimulatedStorageService>, std::string> SimulatedStorageService::start(
    std::filesystem::path socket, std::optional<sim_device::Device> device) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("the socket path {} is not usable", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("could not create a socket: {}", std::strerror(errno)));
  switch (const auto found = occupant_of(path); found.occupant) {
    case Occupant::nothing: break;
    // bind fails on a path that exists, even when nobody listens there, so the leftover must go
    // first.
    case Occupant::stale: (void)::unlink(path.c_str()); break;
    case Occupant::listener: ::close(fd); return std::unexpected(fmt::format("{} is in use by another program", path));
    case Occupant::other: ::close(fd); return std::unexpected(found.why);
  }
  // Up to about 16 connections can wait in the queue while serve is busy with another client.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("could not listen on {}: {}", path, std::strerror(err)));
  }
  (void)::chmod(path.c_str(), 0600);
  // Device and inode numbers identify the file just bound, so remove_socket can later tell it from
  // another one on the same path.
  struct stat bound {};
  (void)::lstat(path.c_str(), &bound);
  // The read end is polled next to the listening socket; a byte written to the other end wakes the
  // thread for its end.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("could not create a pipe: {}", std::strerror(err)));
  }
  std::unique_ptr<SimulatedStorageService> service(
      new SimulatedStorageService(std::move(socket), std::move(device), fd, pipe_fds[0], pipe_fds[1]));
  service->m_socket_device = bound.st_dev;
  service->m_socket_inode = bound.st_ino;
  // The thread keeps a plain pointer. It stays valid when the unique_ptr is moved, as the object
  // itself does not move, and the destructor joins the thread before the members go.
  service->m_thread = std::thread([s = service.get()] { s->serve(); });
  return service;
}

SimulatedStorageService::SimulatedStorageService(std::filesystem::path socket, std::optional<sim_device::Device> device,
                                                 int listen_fd, int stop_read, int stop_write)
    : m_socket(std::move(socket)),
      m_device(std::move(device)),
      m_listen(listen_fd),
      m_stop_read(stop_read),
      m_stop_write(stop_write) {}

// The order matters: the thread is woken and joined before the descriptors it polls are closed. A
// client being served is finished first, so the join can last as long as that connection.
SimulatedStorageService::~SimulatedStorageService() {
  const char byte = 1;
  (void)!::write(m_stop_write, &byte, 1);
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listen);
  ::close(m_stop_read);
  ::close(m_stop_write);
  remove_socket();
}

void SimulatedStorageService::remove_socket() {
  // Both the destructor and end_session_service come here, possibly from different threads; the
  // exchange lets just the first call go on.
  if (m_socket_removed.exchange(true)) return;
  // A later session may have replaced a socket left here: that one is not ours to remove.
  struct stat now {};
  if (::lstat(m_socket.c_str(), &now) != 0 || now.st_dev != m_socket_device || now.st_ino != m_socket_inode) return;
  (void)::unlink(m_socket.c_str());
}

void SimulatedStorageService::serve() {
  while (true) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over connections that are still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept costs only that connection; the loop goes back to waiting.
    if (client < 0) continue;
    try {
      serve_one(client);
    } catch (...) {
      // One broken exchange must not end the service.
    }
    ::close(client);
  }
}

void SimulatedStorageService::serve_one(int fd) const {
  if (!same_user(fd)) {
    (void)write_all(fd, error_answer("this service answers only its own user"));
    return;
  }
  // The division keeps whole seconds only: 5000 ms become 5 s, while 5500 would also become 5.
  timeval tv{.tv_sec = kClientTimeoutMs / 1000, .tv_usec = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Requests may follow each other on one connection until the client closes it.
  while (true) {
    auto line = read_line(fd);
    if (!line) return;
    if (!write_all(fd, answer(*line))) return;
  }
}

// Problems with the request or the device come back as an error line, so the connection stays
// usable for the next request.
std::string SimulatedStorageService::answer(std::string_view request_line) const {
  auto request = base::json::from_text<Request>(request_line);
  if (!request) return error_answer("malformed request: " + request.error().to_string());
  auto device = sim_device::device_or_env(m_device);
  if (!device) return error_answer(device.error());
  if (request->op == "snapshot") {
    auto section = device->section(kSection);
    if (!section) return error_answer(section.error());
    // files_of can throw on a malformed entry, so the conversion runs inside guarded.
    auto snapshot = sim_device::guarded([&]() -> std::expected<SyncedStorageSnapshot, std::string> {
      return snapshot_of(*section);
    });
    if (!snapshot) return error_answer(snapshot.error());
    return base::json::to_text(*snapshot) + "\n";
  }
  if (request->op == "evict") {
    // Lives outside the callback, which can return only success or an error text; it is filled
    // when evict_in succeeds.
    EvictionReport report;
    auto changed = device->update(kSection, [&](Json& section) -> std::expected<void, std::string> {
      return sim_device::guarded([&]() -> std::expected<void, std::string> {
        auto done = evict_in(section, request->paths);
        if (!done) return std::unexpected(done.error());
        report = *done;
        return {};
      });
    });
    // Checked before the report is sent, so a client is not told of freed bytes when the update
    // failed.
    if (!changed) return error_answer(changed.error());
    return base::json::to_text(report) + "\n";
  }
  return error_answer(fmt::format("unknown request \"{}\"", request->op));
}

std::string held_text(const std::filesystem::path& socket) {
  return fmt::format("{} is held by a program that does not answer", socket.string());
}

// With a device named, a listener on the path is either borrowed or makes storage unavailable;
// anything else found there is left to start, which looks at the path again and replaces only a
// stale socket.
Source choose_source(const SourceInputs& inputs) {
  Source source;
  if (!inputs.simulated_device) {
    source.socket = std::filesystem::path(kServiceSocket);
    source.chosen = "the desktop's synced-storage service";
    source.reason = "no simulated device is named";
    return source;
  }
  source.reason = "a simulated device is named";
  // Moves the shared source out, so it may only be used as the last step, in a return. The move
  // must be spelled out because source is captured by reference and Source cannot be copied.
  const auto unavailable = [&](std::string why) {
    source.socket = std::unexpected(std::move(why));
    source.chosen = "unavailable";
    return std::move(source);
  };
  if (!inputs.runtime_dir) return unavailable("no runtime folder ($XDG_RUNTIME_DIR) for the storage service");
  const auto folder = *inputs.runtime_dir / "zorv";
  // The error code is not looked at here: without the folder, start fails on the path and its text
  // becomes the reason for being unavailable.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  (void)::chmod(folder.c_str(), 0700);
  const auto socket = folder / "fs-storage.sock";
  if (occupant_of(socket.string()).occupant == Occupant::listener) {
    // Another session on the same runtime folder serves already; two services over one device
    // file would only take turns with it.
    if (!answers(socket, inputs.answer_within)) return unavailable(held_text(socket));
    source.socket = socket;
    source.chosen = "the simulated synced-storage service another session serves";
    source.borrowed = true;
    return source;
  }
  auto started = SimulatedStorageService::start(socket, sim_device::Device(*inputs.simulated_device));
  if (!started) return unavailable(started.error());
  // The service must move into the result, because destroying it would stop the thread and remove
  // the socket.
  source.service = std::move(*started);
  source.socket = socket;
  source.chosen = "the simulated synced-storage service";
  return source;
}

namespace {

// The session's choice. A choice that started a service is kept for the whole run (its workers
// and the program's end reach it); only a borrowed one, which owns nothing, is ever replaced.
struct SessionChoice {
  std::mutex lock;
  // Null until the first request, and again for a moment when a borrowed service is given up.
  std::unique_ptr<Source> source;
};

SessionChoice& session_choice() {
  // Never destroyed: a Storage worker may still ask while the program's static objects go.
  static auto& choice = *new SessionChoice;
  return choice;
}

// The service this session started, for the program's end, which must not wait for the lock.
std::atomic<SimulatedStorageService*> g_own_service{nullptr};

// Leaves answer_within at its default, so a program holding the socket gets 2000 ms to answer.
SourceInputs session_inputs() {
  SourceInputs inputs;
  if (auto named = base::environment::non_empty_value(sim_device::kPathEnv)) inputs.simulated_device = *named;
  inputs.runtime_dir = runtime_dir();
  return inputs;
}

}  // namespace

std::expected<std::filesystem::path, std::string> session_service_socket() {
  SessionChoice& choice = session_choice();
  // Held through the whole choice, so that two threads cannot both start a service. Other callers
  // wait while a found listener is being tested.
  const std::lock_guard guard(choice.lock);
  // A failed choice is not borrowed and so stays for the run, even if the cause goes away later.
  if (choice.source && choice.source->borrowed && choice.source->socket &&
      occupant_of(choice.source->socket->string()).occupant != Occupant::listener) {
    // The program that served it ended (or is ending and took its socket away).
    choice.source.reset();
  }
  if (!choice.source) {
    choice.source = std::make_unique<Source>(choose_source(session_inputs()));
    log_source(*choice.source);
    // The pointer stays valid once stored: a choice with its own service is not marked borrowed,
    // so it is not reset, and the session's choice is never destroyed.
    if (choice.source->service) g_own_service.store(choice.source->service.get(), std::memory_order_release);
  }
  return choice.source->socket;
}

void end_session_service() {
  // The acquire pairs with the release store above, so this thread sees a fully built service. The
  // pointer is null when none was started.
  if (SimulatedStorageService* own = g_own_service.load(std::memory_order_acquire)) own->remove_socket();
}

}  // namespace runtime_fs::storage
