/*
 * Turns each storage request into one JSON line, sends it over a Unix socket and decodes the line
 * that comes back. The field tables and `json_desc` overloads near the top tie the record structs
 * to their wire keys, and the codec uses them in both parsing steps. `snapshot` and `evict` build
 * a request, pass it through `exchange`, which looks for an error object first, and hand the raw
 * line to `parse_answer` for the typed result. The client shares one descriptor between calls, and
 * -1 marks it closed or moved from. Failures travel back as texts in `std::expected`.
 */
#include "runtime_fs/storage.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/interface_thread.hpp"

namespace runtime_fs::storage {

namespace json = base::json;

// ---- records ----

namespace {
// The quoted keys are the wire contract: a member can be renamed freely, but a changed key no
// longer matches what the other side sends.
constexpr json::Field kFileFields[] = {
    json::field<&SyncedFileState::path>("path"),
    json::field<&SyncedFileState::freeable_bytes>("freeable_bytes"),
};
constexpr json::Field kUsageFields[] = {
    json::field<&UsageRecord::total_bytes>("total_bytes"),
    json::field<&UsageRecord::local_bytes>("local_bytes"),
    json::field<&UsageRecord::remote_only_bytes>("remote_only_bytes"),
    json::field<&UsageRecord::freeable_bytes>("freeable_bytes"),
};
constexpr json::Field kSnapshotFields[] = {
    json::field<&SyncedStorageSnapshot::files>("files"),
    json::field<&SyncedStorageSnapshot::usage>("usage"),
    json::field<&SyncedStorageSnapshot::online>("online"),
};
constexpr json::Field kReportFields[] = {
    json::field<&EvictionReport::files_freed>("files_freed"),
    json::field<&EvictionReport::bytes_freed>("bytes_freed"),
    json::field<&EvictionReport::files_queued>("files_queued"),
};
// `paths` may be missing because a snapshot request carries only `op`; the list then stays empty.
constexpr json::Field kRequestFields[] = {
    json::field<&Request::op>("op"),
    json::field<&Request::paths>("paths", json::Presence::defaulted),
};

// An answer is either the error object or the result; the error member decides.
struct ErrorAnswer {
  // Presence alone marks a failure, so even an empty error text counts as one.
  std::optional<std::string> error;
};
constexpr json::Field kErrorFields[] = {json::field<&ErrorAnswer::error>("error", json::Presence::optional)};
// The tag argument only selects the overload. The descriptor is static so that the returned
// reference outlives the call.
const json::RecordDesc& json_desc(json::Tag<ErrorAnswer>) {
  static constexpr json::RecordDesc desc{"ErrorAnswer", kErrorFields};
  return desc;
}

}  // namespace

const json::RecordDesc& json_desc(json::Tag<SyncedFileState>) {
  static constexpr json::RecordDesc desc{"SyncedFileState", kFileFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<UsageRecord>) {
  static constexpr json::RecordDesc desc{"UsageRecord", kUsageFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<SyncedStorageSnapshot>) {
  static constexpr json::RecordDesc desc{"SyncedStorageSnapshot", kSnapshotFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<EvictionReport>) {
  static constexpr json::RecordDesc desc{"EvictionReport", kReportFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<Request>) {
  static constexpr json::RecordDesc desc{"Request", kRequestFields};
  return desc;
}

// Only the path is carried over; the byte count seen in the snapshot is not sent back with the
// request.
EvictionSelection EvictionSelection::from(const SyncedFileState& file) { return EvictionSelection{file.path}; }

// ---- the wire ----

std::string snapshot_request() { return "{\"op\":\"snapshot\"}\n"; }

// The path list goes through the JSON writer, so a quote or line break inside a path is escaped
// and cannot end the request line early. Doubled braces are literal braces to fmt. An empty
// selection sends an empty array.
std::string evict_request(std::span<const EvictionSelection> selection) {
  std::vector<std::string> paths;
  paths.reserve(selection.size());
  for (const auto& s : selection) paths.push_back(s.path);
  return fmt::format("{{\"op\":\"evict\",\"paths\":{}}}\n", json::to_text(paths));
}

std::string error_answer(std::string_view message) {
  return fmt::format("{{\"error\":{}}}\n", json::to_text(std::string(message)));
}

std::expected<std::string, std::string> read_line(int fd, std::size_t max_bytes) {
  std::string line;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // On a socket with a receive timeout, an expired wait shows up as one of these two codes.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(std::string("timed out waiting for an answer"));
      return std::unexpected(fmt::format("could not read the answer: {}", std::strerror(errno)));
    }
    // Zero bytes means the peer closed. Text already gathered without a newline is discarded,
    // never returned as a short answer.
    if (n == 0) {
      return std::unexpected(line.empty() ? std::string("the connection closed without an answer")
                                          : std::string("the connection closed in the middle of an answer"));
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    const std::size_t take = newline == std::string_view::npos ? chunk.size() : newline;
    // Checked before appending, so `line` never grows past the limit. With a limit of 5 and 3
    // bytes held, a chunk giving 3 more is refused (6 > 5), while 2 more fit; the newline is not
    // counted.
    if (line.size() + take > max_bytes) {
      return std::unexpected(fmt::format("the answer is larger than {} bytes", max_bytes));
    }
    line.append(chunk.substr(0, take));
    // Bytes after the newline in the same chunk are dropped, so a peer must send nothing beyond
    // one line per turn.
    if (newline != std::string_view::npos) return line;
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // `MSG_NOSIGNAL` makes a closed peer an error return; otherwise SIGPIPE could end the process.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("could not send the request: {}", std::strerror(errno)));
    }
    // `send` may accept only part of the text; the loop continues with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---- the client ----

std::expected<StorageClient, std::string> StorageClient::connect(const std::filesystem::path& socket,
                                                                 std::chrono::milliseconds timeout) {
  base::interface_thread::refuse_wait("runtime_fs::storage::StorageClient::connect");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The strict bound leaves room for the terminating zero, which the zeroed `address` already
  // supplies after the copy.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("the socket path {} is not usable", path));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("could not create a socket: {}", std::strerror(errno)));
  // Takes ownership of the descriptor at once, so the early return below closes it too.
  StorageClient client(fd);
  // A service that stops answering must not hold a worker for ever.
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(fmt::format("could not connect to {}: {}", path, std::strerror(errno)));
  }
  return client;
}

// Leaves -1 in the source, so its destructor does not close the descriptor that moved here.
StorageClient::StorageClient(StorageClient&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

StorageClient& StorageClient::operator=(StorageClient&& other) noexcept {
  if (this != &other) {
    // Releases the connection held so far before taking the other; the self check keeps it from
    // closing its own.
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

StorageClient::~StorageClient() { close(); }

void StorageClient::close() {
  // The field becomes -1 before the system call, so a second `close` or the destructor does
  // nothing.
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

std::expected<std::string, std::string> StorageClient::exchange(const std::string& request_line) {
  base::interface_thread::refuse_wait("runtime_fs::storage::StorageClient::exchange");
  if (m_fd < 0) return std::unexpected(std::string("the connection is closed"));
  if (auto sent = write_all(m_fd, request_line); !sent) return std::unexpected(sent.error());
  auto line = read_line(m_fd);
  if (!line) return line;
  // First of two parses of the same line: this one looks only for `error`, and the caller decodes
  // the result from the returned text.
  auto answer = json::from_text<ErrorAnswer>(*line);
  if (!answer) return std::unexpected("the service sent a malformed answer: " + answer.error().to_string());
  if (answer->error) return std::unexpected(*answer->error);
  return line;
}

namespace {

template <class T>
std::expected<T, std::string> parse_answer(const std::expected<std::string, std::string>& line) {
  // A failure from `exchange` passes through unchanged, so the service's own error text reaches
  // the caller.
  if (!line) return std::unexpected(line.error());
  auto value = json::from_text<T>(*line);
  if (!value) return std::unexpected("the service sent a malformed answer: " + value.error().to_string());
  return std::move(*value);
}

}  // namespace

std::expected<SyncedStorageSnapshot, std::string> StorageClient::snapshot() {
  return parse_answer<SyncedStorageSnapshot>(exchange(snapshot_request()));
}

std::expected<EvictionReport, std::string> StorageClient::evict(std::span<const EvictionSelection> selection) {
  return parse_answer<EvictionReport>(exchange(evict_request(selection)));
}

}  // namespace runtime_fs::storage
