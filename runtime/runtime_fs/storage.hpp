#pragma once
// The synced-storage service as its clients see it: which synced files lie on this device and
// how much of them could be freed safely, the accounting of what lies here and what only on
// other devices, and freeing (evicting) the local copies of chosen files.
//
// The service listens on a Unix stream socket. A client sends one JSON request line,
//   {"op":"snapshot"}   or   {"op":"evict","paths":["Documents/a.pdf",…]}
// and reads one JSON response line: the result, or {"error":"…"}. The answer is outside input:
// it is read with the strict reader and refused above 1 MiB, and a malformed or oversized answer
// or a connection closed before the line ends is an error text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace runtime_fs::storage {

inline constexpr std::string_view kServiceSocket = "/run/zorv/fs-storage.sock";
inline constexpr std::size_t kMaxLineBytes = base::json::kMaxPayloadBytes;
// How long one request may take before the client gives up on the service.
inline constexpr std::chrono::seconds kRequestTimeout{30};

struct SyncedFileState {
  std::string path;
  // What can be freed without losing anything; 0 when nothing can.
  std::uint64_t freeable_bytes = 0;
  bool operator==(const SyncedFileState&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<SyncedFileState>);

struct UsageRecord {
  std::uint64_t total_bytes = 0;
  std::uint64_t local_bytes = 0;
  std::uint64_t remote_only_bytes = 0;
  std::uint64_t freeable_bytes = 0;
  bool operator==(const UsageRecord&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<UsageRecord>);

struct SyncedStorageSnapshot {
  std::vector<SyncedFileState> files;
  std::vector<UsageRecord> usage;
  bool online = false;
  bool operator==(const SyncedStorageSnapshot&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<SyncedStorageSnapshot>);

// One file to free, by its path as the service listed it.
struct EvictionSelection {
  std::string path;
  [[nodiscard]] static EvictionSelection from(const SyncedFileState& file);
  bool operator==(const EvictionSelection&) const = default;
};

struct EvictionReport {
  std::uint64_t files_freed = 0;
  std::uint64_t bytes_freed = 0;
  // Left local until the service has verified the remote copy.
  std::uint64_t files_queued = 0;
  bool operator==(const EvictionReport&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<EvictionReport>);

// A connection to the service; one request per connection is the usual use, though several may
// follow each other.
class StorageClient {
 public:
  // Connects to the socket; the error names the socket and why.
  [[nodiscard]] static std::expected<StorageClient, std::string> connect(const std::filesystem::path& socket,
                                                                        std::chrono::milliseconds timeout = kRequestTimeout);
  StorageClient(StorageClient&& other) noexcept;
  StorageClient& operator=(StorageClient&& other) noexcept;
  StorageClient(const StorageClient&) = delete;
  StorageClient& operator=(const StorageClient&) = delete;
  ~StorageClient();

  std::expected<SyncedStorageSnapshot, std::string> snapshot();
  std::expected<EvictionReport, std::string> evict(std::span<const EvictionSelection> selection);
  // Closes the connection now (the destructor does it otherwise).
  void close();

 private:
  explicit StorageClient(int fd) : m_fd(fd) {}
  std::expected<std::string, std::string> exchange(const std::string& request_line);
  int m_fd = -1;
};

// ---- the wire, shared with servers ----

struct Request {
  std::string op;
  std::vector<std::string> paths;
};
const base::json::RecordDesc& json_desc(base::json::Tag<Request>);

[[nodiscard]] std::string snapshot_request();
[[nodiscard]] std::string evict_request(std::span<const EvictionSelection> selection);
[[nodiscard]] std::string error_answer(std::string_view message);

// Reads one line from the descriptor, at most `max_bytes` before the newline (which is not
// returned); the error says what went wrong.
std::expected<std::string, std::string> read_line(int fd, std::size_t max_bytes = kMaxLineBytes);
// Writes all of `text`; the error says why it could not.
std::expected<void, std::string> write_all(int fd, std::string_view text);

}  // namespace runtime_fs::storage
