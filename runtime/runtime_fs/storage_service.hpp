#pragma once
// A synced-storage service speaking the protocol of runtime_fs/storage.hpp over the simulated
// device's "synced_storage" section, for machines where the desktop's own service does not run.
//
// The section holds "online" and "files", each file with "path", "local_bytes",
// "remote_only_bytes", "freeable_bytes" and "verified" (whether the remote copy is confirmed;
// true when missing). A snapshot lists the files with their freeable bytes and one usage record
// summing them. An eviction refuses the whole request when it names a path the section does not
// list; otherwise each verified file with freeable bytes becomes remote-only (its local bytes
// drop by what was freeable), an unverified one is queued for verification and stays local,
// and the section is written back.
//
// It answers only connections of its own user (SO_PEERCRED).
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sim_device/device.hpp"

namespace runtime_fs::storage {

class SimulatedStorageService {
 public:
  // Listens on `socket` (a stale socket file there is replaced) and serves on a thread of its own.
  [[nodiscard]] static std::expected<std::unique_ptr<SimulatedStorageService>, std::string> start(
      std::filesystem::path socket, std::optional<sim_device::Device> device = std::nullopt);
  ~SimulatedStorageService();
  SimulatedStorageService(const SimulatedStorageService&) = delete;
  SimulatedStorageService& operator=(const SimulatedStorageService&) = delete;

  [[nodiscard]] const std::filesystem::path& socket() const { return m_socket; }

  // The answer line (with its newline) to one request line; public for tests of the protocol.
  [[nodiscard]] std::string answer(std::string_view request_line) const;

 private:
  SimulatedStorageService(std::filesystem::path socket, std::optional<sim_device::Device> device, int listen_fd,
                          int stop_read, int stop_write);
  void serve();
  void serve_one(int fd) const;

  std::filesystem::path m_socket;
  std::optional<sim_device::Device> m_device;
  int m_listen = -1;
  int m_stop_read = -1;
  int m_stop_write = -1;
  std::thread m_thread;
};

// The socket a client of this session uses: the desktop's service at kServiceSocket when it
// answers and no simulated device is named ($ZORV_SIM_DEVICE); otherwise the simulated service,
// started once per process on "$XDG_RUNTIME_DIR/zorv/fs-storage.sock" (or reused when one already
// answers there).
[[nodiscard]] std::expected<std::filesystem::path, std::string> session_service_socket();

}  // namespace runtime_fs::storage
