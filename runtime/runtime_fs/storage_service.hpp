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
#include <sys/types.h>

#include <atomic>
#include <chrono>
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
  // Listens on `socket` and serves on a thread of its own. A socket file already there is
  // replaced only when nobody listens on it (a connection is refused); one another program
  // listens on is left alone and the start fails.
  [[nodiscard]] static std::expected<std::unique_ptr<SimulatedStorageService>, std::string> start(
      std::filesystem::path socket, std::optional<sim_device::Device> device = std::nullopt);
  ~SimulatedStorageService();
  SimulatedStorageService(const SimulatedStorageService&) = delete;
  SimulatedStorageService& operator=(const SimulatedStorageService&) = delete;

  [[nodiscard]] const std::filesystem::path& socket() const { return m_socket; }
  // Removes the socket file, when it is still the one this service listens on, so nobody reaches
  // the service any more; connections already made are still answered.
  void remove_socket();

  // The answer line (with its newline) to one request line; public for tests of the protocol.
  [[nodiscard]] std::string answer(std::string_view request_line) const;

 private:
  SimulatedStorageService(std::filesystem::path socket, std::optional<sim_device::Device> device, int listen_fd,
                          int stop_read, int stop_write);
  void serve();
  void serve_one(int fd) const;

  std::filesystem::path m_socket;
  // The socket file as bound, to tell it from one another program put on the path later.
  dev_t m_socket_device = 0;
  ino_t m_socket_inode = 0;
  std::atomic<bool> m_socket_removed{false};
  std::optional<sim_device::Device> m_device;
  int m_listen = -1;
  int m_stop_read = -1;
  int m_stop_write = -1;
  std::thread m_thread;
};

// Where a session's synced-storage requests go. With no simulated device named, only the
// desktop's service at kServiceSocket, whether or not it answers at the moment: a session never
// swaps it for an invented one. With a device named, the simulated service on
// "<runtime folder>/zorv/fs-storage.sock": one already answering there is used as it is; a socket
// nobody listens on any more (the connection is refused) is replaced; a socket held by a program
// that does not answer is left alone, and storage is then unavailable for the session.
struct SourceInputs {
  std::optional<std::filesystem::path> simulated_device;  // the device named, if one is
  std::optional<std::filesystem::path> runtime_dir;       // $XDG_RUNTIME_DIR
  // How long a program found on the simulated service's socket has to answer.
  std::chrono::milliseconds answer_within{2000};
};
struct Source {
  // The socket every snapshot and eviction of the session uses, or why there is none.
  std::expected<std::filesystem::path, std::string> socket;
  // What was chosen and why, in words for the log.
  std::string chosen;
  std::string reason;
  // The simulated service this choice started; it serves as long as it is kept.
  std::unique_ptr<SimulatedStorageService> service;
  // The simulated service another program serves was taken: it goes when that program ends.
  bool borrowed = false;
};
[[nodiscard]] Source choose_source(const SourceInputs& inputs);

// The text of a socket path that another program holds without answering.
[[nodiscard]] std::string held_text(const std::filesystem::path& socket);

// This process's choice, made by the first call from the environment and logged; every later call
// answers the same, and the simulated service it started serves until the process ends. A service
// borrowed from another program is chosen anew once nobody listens on its socket any more (that
// program ended), so a session started while another ended does not lose storage for its run.
[[nodiscard]] std::expected<std::filesystem::path, std::string> session_service_socket();
// The program's end: the socket of the simulated service this choice started, if it started one,
// is removed (the service itself serves on for what is still running). Chooses nothing.
void end_session_service();

}  // namespace runtime_fs::storage
