#pragma once
// A long-running program a test starts: argv (never a shell), its output appended to a log file,
// in a process group of its own. Dropping it stops the group (TERM, a short grace, then KILL) and
// reaps it. It is also killed when the thread that started it ends, so a test child that crashes
// inside a private namespace leaves no daemon behind it.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

class Daemon {
 public:
  // argv[0] is an absolute path (see find_tool). `env` entries replace inherited ones of the same name.
  static std::expected<Daemon, std::string> start(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& log,
                                                  const std::vector<std::pair<std::string, std::string>>& env = {});
  Daemon(Daemon&& other) noexcept;
  Daemon& operator=(Daemon&& other) noexcept;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon();

  [[nodiscard]] pid_t pid() const { return m_pid; }
  // False once it has ended (it is then reaped).
  [[nodiscard]] bool running();
  void stop();

 private:
  explicit Daemon(pid_t pid) : m_pid(pid) {}
  pid_t m_pid = -1;
};

// Polls `ready` until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// The last `bytes` of a log file, for a failure message.
[[nodiscard]] std::string log_tail(const std::filesystem::path& log, std::size_t bytes = 2000);

}  // namespace harness
