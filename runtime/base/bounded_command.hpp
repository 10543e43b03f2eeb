#pragma once
// Running an external program with a time limit and a cap on captured output.
//
//   auto out = bounded_command::run("/usr/bin/systemctl", {"is-active", "sshd"}, std::nullopt,
//                                   bounded_command::kDefaultOutputCap, std::chrono::seconds(10));
//   if (!out) return fmt::format("{} command failed: {}", "systemctl", out.error());
//
// The program is started directly with its argument list, never through a shell, so no argument
// can change what runs. The program is named by its path (see base/programs.hpp); a name without
// a slash is refused, never looked up on PATH, where a planted program could take its place.
// The child runs in a process group of its own; when the time limit passes the child and
// everything it started are killed (SIGKILL): the group, and each descendant by id and by the
// group it leads, so a process that moved into a group or session of its own is ended too. The
// call then returns a "timed out" error right away. A child that does not end within a short
// grace of its kill (one that made itself another user's, which we may not signal) is handed to
// one reaper for the whole process, which collects it once it ends; the call returns "... did not
// stop at its time limit and may still be running" instead of waiting for it. Secrets are handed
// over on standard input, never in the argument list (which other users can read).
//
// The run ends when the program itself ends: what it wrote is collected, and a background process
// it left behind is neither waited for nor killed (its later output is not captured).
//
// Callable from any thread; each call runs its own child and uses no shared state.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace bounded_command {

inline constexpr std::size_t kDefaultOutputCap = 1024 * 1024;
// Why a program named without a slash is not started.
inline constexpr std::string_view kNotAPath = "a program is started only by its path, never looked up on PATH";

// Variables set for the program on top of the environment it inherits, e.g. {{"LC_ALL", "C"}}
// for output that does not depend on the person's language.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where the program's stdout and stderr go: into the result (up to the cap), or straight to
// /dev/null for a long-running program whose chatter nobody reads, so it never waits on a pipe.
enum class Streams { captured, discarded };

// How long a started program may live. Every program ends at its time limit, or when its Spawned
// is dropped; one tied to the program (a child meant to run beside it for minutes, such as a
// discovery that lasts while its client runs) also ends when this program ends: by
// `end_tied_children` on each of the program's ways out, and by the kernel (SIGKILL) when the
// program dies without one, a crash or a SIGKILL.
enum class Lifetime { limited, tied_to_program };

// How the program ended: an exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;    // meaningful when signal == 0
  int signal = 0;  // non-zero when a signal ended the program

  [[nodiscard]] bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct Output {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
  // Set when the stream produced more than the cap; the bytes above hold the first `cap`.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

class Error {
 public:
  enum class Kind {
    start_failed,  // the program could not be started (missing, not executable, no pipes)
    timed_out,     // the time limit passed; the program and what it started were killed
    stopped,       // Spawned::kill() ended it
    io_failed,     // waiting on or reading from the program failed
  };

  Error(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  // A lower-case clause naming the program, e.g. "could not start foo: No such file or directory".
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  Kind m_kind;
  std::string m_text;
};

using Result = std::expected<Output, Error>;

// True when an error text, as a service built on these commands passes it on, says a program
// reached its time limit: a caller about to ask the same service again can stop there instead of
// waiting out the limit once more.
[[nodiscard]] bool names_time_limit(std::string_view error_text);

// Runs the program to its end or the time limit and returns what it wrote. `stdin_bytes` is
// written to the program's standard input, which is then closed; without it the program reads
// from /dev/null. Each of stdout and stderr keeps at most `output_cap` bytes. `environment` is
// set for the program only.
Result run(std::string_view program, const std::vector<std::string>& args,
           std::optional<std::string_view> stdin_bytes, std::size_t output_cap,
           std::chrono::milliseconds timeout, const Environment& environment = {});

// A started program that the caller polls without blocking (e.g. once per UI pass). The time
// limit runs from the start and is enforced by try_wait(). Dropping a Spawned that has not
// finished kills it and what it started and reaps the child (or hands it to the reaper when it
// survives its kill), so no zombie or stray process is left and the drop never waits long.
class Spawned {
 public:
  static std::expected<Spawned, Error> start(std::string_view program,
                                             const std::vector<std::string>& args,
                                             std::optional<std::string_view> stdin_bytes,
                                             std::size_t output_cap,
                                             std::chrono::milliseconds timeout,
                                             const Environment& environment = {},
                                             Streams streams = Streams::captured,
                                             Lifetime lifetime = Lifetime::limited);

  Spawned(Spawned&&) noexcept;
  Spawned& operator=(Spawned&&) noexcept;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned();

  // Moves pending input and output along without blocking. Empty while the program runs; the
  // result once it has ended, timed out or been killed (the same result on every later call).
  std::optional<Result> try_wait();
  // Blocks until the program ends or the time limit passes.
  Result wait();
  // Kills the program and what it started now; the result becomes a "stopped" error unless it
  // had already finished.
  void kill();
  [[nodiscard]] pid_t pid() const;

 private:
  struct Process;
  explicit Spawned(std::unique_ptr<Process> process);
  std::unique_ptr<Process> m_process;
};

// Ends every program started with Lifetime::tied_to_program that still runs, with what it
// started (SIGKILL), without waiting for any: the program's end step calls it on every way out.
// Callable from any thread; the Spawned objects stay valid and later report the program stopped.
void end_tied_children();

}  // namespace bounded_command

template <>
struct fmt::formatter<bounded_command::Error> : fmt::formatter<std::string_view> {
  auto format(const bounded_command::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
