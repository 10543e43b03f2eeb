#pragma once
// Another program run for a test: started with argv (never a shell) and an environment of the
// test's choosing, its standard output readable line by line, stopped with a signal and reaped.
// A process still running when its handle is dropped is killed.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

// Variables set for the child; they replace inherited ones of the same name.
using Env = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  // `log`: a file the process's standard error is appended to (otherwise it is this process's).
  Process(const std::vector<std::string>& argv, const Env& env, const std::optional<std::string>& log = std::nullopt);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool started() const { return m_pid > 0; }
  [[nodiscard]] pid_t pid() const { return m_pid; }

  // The next output line that starts with `prefix`, or none once `timeout` passed or the output ended.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds timeout);
  // Everything the process wrote, once its output ends (or `timeout` passes).
  std::string read_all(std::chrono::milliseconds timeout);
  void signal(int sig) const;
  // The raw wait status once the process ended, or none after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  bool fill(std::chrono::milliseconds timeout);

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::optional<int> m_status;
};

struct Finished {
  std::string out;
  std::optional<int> status;  // none when it had to be killed
};

// Runs a short program to its end.
Finished run(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds timeout);

// `name` on PATH, if it is there.
std::optional<std::string> find_on_path(const std::string& name);

// A child's end as a test reports it: "exit 1", "signal 9", or "still running" for none.
std::string describe_end(const std::optional<int>& status);

// A file's whole text (a log the child wrote); empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

// The running (not ended) processes named `name` whose parent is `parent`, by process id.
std::vector<pid_t> children_named(pid_t parent, std::string_view name);
// Whether `pid` names a process that still runs (an ended one waiting to be reaped does not).
bool still_runs(pid_t pid);

}  // namespace e2e
