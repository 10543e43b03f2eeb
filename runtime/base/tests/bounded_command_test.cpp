/*
 * Runs real system programs through bounded_command and checks what comes back: captured bytes,
 * exit status or signal, and the kind and wording of errors. The blocking form gives its Result in
 * one call; the Spawned form is started first and then polled with try_wait, killed or destroyed.
 * Tests about killing descendants pass process ids out through files in a temporary directory and
 * then read /proc to learn whether those processes are really gone. The last test does its work in
 * a forked process, since it gives up root for good and must not do so in the test runner.
 */
#include "base/bounded_command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/peer_guard.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace bounded_command_test {

// The truncation test expects this to be 1'048'576 bytes, so a test that wants more output than
// that back must pass a cap of its own.
constexpr auto kCap = bounded_command::kDefaultOutputCap;

// The script travels as one argument to sh -c, so quoting, redirection and background jobs in it
// are the shell's work, not that of run. The default limit only keeps a broken test from hanging;
// tests of the limit itself pass a shorter one.
bounded_command::Result run_sh(const std::string& script,
                               std::chrono::milliseconds timeout = 10s,
                               std::optional<std::string_view> input = std::nullopt) {
  return bounded_command::run("/bin/sh", {"-c", script}, input, kCap, timeout);
}

// True once the process is gone or only a zombie waiting for whoever adopted it.
bool process_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // No stat file: the process has ended and has already been reaped.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may itself hold spaces or ')', so only the last ')'
  // marks its end. In "42 (a) b) Z 1" the state letter is two characters past it.
  const auto close = line.rfind(')');
  // A line that is empty or cut short counts as alive, so callers that poll go on polling rather
  // than pass on a bad read.
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Owns a fresh directory for one scope. The destructor also runs when a failed ASSERT returns from
// the test early, so files left by child programs go in that case too.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "bounded-command-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(BoundedCommand, CapturesBothStreamsAndExitCode) {
  auto out = run_sh("printf 'to out'; printf 'to err' >&2; exit 3");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes, "to out");
  EXPECT_EQ(out->stderr_bytes, "to err");
  // An ordinary exit leaves the signal at 0; the next test covers the other case, an end by
  // signal.
  EXPECT_EQ(out->status, (bounded_command::ExitStatus{.code = 3, .signal = 0}));
  EXPECT_FALSE(out->status.success());
}

TEST(BoundedCommand, ReportsTheSignalThatEndedTheProgram) {
  // $$ is the shell itself, so the signal ends the direct child. Had a program under the shell
  // died instead, the shell would have reported it as an ordinary exit code, 128 + 9 = 137.
  auto out = run_sh("kill -KILL $$");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_FALSE(out->status.success());
}

TEST(BoundedCommand, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // A shell would split this at the spaces, end the command at the semicolon, run both
  // substitutions, expand the star and strip the quotes. printf '%s' adds no newline, so the
  // output can be compared with the argument byte for byte.
  const std::string tricky = "a b; $(echo injected) `id` * \"q\" 'x'";
  auto out = bounded_command::run("/usr/bin/printf", {"%s", tricky}, std::nullopt, kCap, 10s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes, tricky);
}

TEST(BoundedCommand, EnvironmentIsSetForTheProgramOnlyOverTheInheritedOne) {
  // One variable is only inherited and one is inherited but overridden; a third, ZORV_BC_NEW,
  // exists only in the list passed to run.
  ASSERT_EQ(setenv("ZORV_BC_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("LC_ALL", "de_DE.UTF-8", 1), 0);
  // The variables are expanded by the child's shell, so the output shows the environment it was
  // given. The value "a=b" checks that a name ends at the first '=' and the rest stays in the
  // value.
  auto out = bounded_command::run("/bin/sh", {"-c", "printf '%s|%s|%s' \"$LC_ALL\" \"$ZORV_BC_KEPT\" \"$ZORV_BC_NEW\""},
                                  std::nullopt, kCap, 10s, {{"LC_ALL", "C"}, {"ZORV_BC_NEW", "a=b"}});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes, "C|kept|a=b");
  // The caller's own environment is untouched.
  EXPECT_STREQ(getenv("LC_ALL"), "de_DE.UTF-8");
  EXPECT_EQ(getenv("ZORV_BC_NEW"), nullptr);
  // The environment belongs to the whole process, so values left here would be inherited by the
  // programs of later tests.
  unsetenv("LC_ALL");
  unsetenv("ZORV_BC_KEPT");
}

TEST(BoundedCommand, StdinIsDeliveredAndClosed) {
  // The NUL in the middle would end the input early if it were handled as a C string; the text
  // after it shows that the length is carried along.
  std::string input("line one\n");
  input.push_back('\0');
  input += "after nul";
  // cat stops only at end of input, so a success within the limit means that stdin was closed
  // after the last byte.
  auto out = bounded_command::run("/usr/bin/cat", {}, input, kCap, 10s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes, input);
  EXPECT_TRUE(out->status.success());
}

TEST(BoundedCommand, LargeStdinAndLargeOutputDoNotDeadlock) {
  // 3 MiB is far more than a pipe holds. cat stops reading once its own output pipe is full, so a
  // caller that wrote all the input before reading any output would wait on cat while cat waited
  // on it. The cap is raised to 4 MiB so that the echoed bytes are not cut.
  const std::string input(3 * 1024 * 1024, 'x');
  auto out = bounded_command::run("/usr/bin/cat", {}, input, 4 * 1024 * 1024, 20s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes.size(), input.size());
}

TEST(BoundedCommand, ProgramThatIgnoresItsInputDoesNotKillTheCaller) {
  // Writing to a pipe nobody reads raises SIGPIPE; the caller must survive it.
  const std::string input(2 * 1024 * 1024, 'x');
  // The program exits without reading, and 2 MiB cannot fit in the pipe, so part of the input is
  // never delivered. That must not turn the program's own success into an error.
  auto out = bounded_command::run("/usr/bin/true", {}, input, kCap, 10s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->status.success());
}

TEST(BoundedCommand, OutputPastTheCapIsCutAndTheProgramStillFinishes) {
  const auto start = std::chrono::steady_clock::now();
  // 5242880 bytes is five times the cap. What lies past the cap must still be read and dropped:
  // left unread, it would block head on a full pipe until the 30 s limit, and closing the pipe
  // early would end head by SIGPIPE. Either way the success check below would fail.
  auto out = bounded_command::run("/usr/bin/head", {"-c", "5242880", "/dev/zero"}, std::nullopt, kCap, 30s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes.size(), 1'048'576u);
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_FALSE(out->stderr_truncated);
  EXPECT_TRUE(out->status.success());
  // Far below the 30 s limit, so a program that was held up is told from one that ran straight
  // through.
  EXPECT_LT(elapsed, 5s);
}

TEST(BoundedCommand, MissingProgramGivesAnErrorNamingIt) {
  TempDir dir;
  const auto not_executable = (dir.path() / "notes.txt").string();
  std::ofstream(not_executable) << "plain text\n";
  // With no execute bit for anyone, the start is refused even for root, and with a different
  // system error than a path that does not exist.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    std::string text;
  };
  const Case cases[] = {
      {"/usr/bin/zorv-no-such-program", "could not start /usr/bin/zorv-no-such-program: No such file or directory"},
      {"/nonexistent/zorv-tool", "could not start /nonexistent/zorv-tool: No such file or directory"},
      {not_executable, "could not start " + not_executable + ": Permission denied"},
  };
  for (const auto& c : cases) {
    // A program that cannot be executed must come back as an error of its own kind, not as a
    // started program with a failing exit code.
    auto out = bounded_command::run(c.program, {}, std::nullopt, kCap, 5s);
    ASSERT_FALSE(out) << c.program;
    EXPECT_EQ(out.error().kind(), bounded_command::Error::Kind::start_failed);
    EXPECT_EQ(out.error().text(), c.text);
    // Formatting an error directly must give the same words as text(), so either can go into a
    // message.
    EXPECT_EQ(fmt::format("{}", out.error()), c.text);
  }
}

TEST(BoundedCommand, TimeLimitKillsChildIgnoringTermAndItsGrandchild) {
  TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  const auto start = std::chrono::steady_clock::now();
  // An ignored signal stays ignored across exec, so the background sleep ignores TERM just as the
  // shell does, and only KILL ends either. $! is the id of that sleep, and wait keeps the shell
  // alive past the 1 s limit.
  auto out = run_sh("trap '' TERM; sleep 60 & echo $! > '" + pid_file.string() + "'; wait", 1s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), bounded_command::Error::Kind::timed_out);
  EXPECT_EQ(out.error().text(), "/bin/sh timed out after 1 second");
  // Callers put their own words in front of an error, so the time limit must be recognised inside
  // a longer message, while a failed start must not be taken for one.
  EXPECT_TRUE(bounded_command::names_time_limit("could not read the network: " + out.error().text()));
  EXPECT_FALSE(bounded_command::names_time_limit("could not start sh: No such file or directory"));
  EXPECT_LT(elapsed, 5s);

  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool dead = false;
  // The grandchild is not ours to wait for: once orphaned it is reaped by whoever adopts it, at a
  // time we do not control. Hence polling, for up to 200 x 10 ms = 2 s.
  for (int i = 0; i < 200 && !dead; ++i) {
    dead = process_dead(grandchild);
    if (!dead) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(dead) << "grandchild " << grandchild << " outlived the time limit";
}

// Descendants that leave the process group they were started in are still ended at the limit,
// and the call does not wait for them: one moves into a session of its own, one joins the
// caller's own group (which must survive the kill).
TEST(BoundedCommand, TimeLimitEndsDescendantsThatLeftTheirProcessGroup) {
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;  // "{pid}" becomes the file the process writes its id to
  };
  // In the first case the non-interactive shell leaves its background job in the shell's own
  // group, so setsid need not fork and $! stays the id of the sleep. In the second the program
  // joins the group of its parent, so a signal to the group it started in misses it, and one to
  // the group it joined would hit the test itself.
  const Case cases[] = {
      {"grandchild in a new session", "/bin/sh", {"-c", "setsid sleep 30 & echo $! > '{pid}'; wait"}},
      {"child in the caller's group",
       "/usr/bin/perl",
       {"-e", "setpgrp(0, getpgrp(getppid())) or die; open(my $f, '>', '{pid}'); print $f $$; close $f; sleep 5",
        "{pid}"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto pid_file = (dir.path() / "escaped.pid").string();
    std::vector<std::string> args;
    for (std::string arg : c.args) {
      // Replaces each placeholder, five characters long, in a copy of the argument. The search
      // restarts from the front each time and ends because the path put in does not contain
      // "{pid}".
      for (auto at = arg.find("{pid}"); at != std::string::npos; at = arg.find("{pid}")) arg.replace(at, 5, pid_file);
      args.push_back(arg);
    }
    const auto start = std::chrono::steady_clock::now();
    auto out = bounded_command::run(c.program, args, std::nullopt, kCap, 500ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind(), bounded_command::Error::Kind::timed_out) << c.name;
    // The escaped process still holds the output pipes, so a call that read on to end of file
    // would last until it finished by itself, after 5 s or 30 s.
    EXPECT_LT(elapsed, 2s) << c.name;

    pid_t escaped = 0;
    std::ifstream(pid_file) >> escaped;
    ASSERT_GT(escaped, 0) << c.name;
    bool dead = false;
    for (int i = 0; i < 200 && !dead; ++i) {
      dead = process_dead(escaped);
      if (!dead) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(dead) << c.name << ": " << escaped << " outlived the time limit";
  }
}

TEST(BoundedCommand, ChildGetsNoOtherDescriptorsOfTheCaller) {
  TempDir dir;
  const auto marker = dir.path() / "inherited-marker";
  const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately no O_CLOEXEC
  ASSERT_GE(fd, 0);
  // The first command lists the descriptors of ls, inherited through the shell, and the second
  // those of the shell itself. Each link shows the path of its open file, so a leaked descriptor
  // would appear under the marker's name.
  auto out = run_sh("ls -l /proc/self/fd/ 2>/dev/null; readlink /proc/$$/fd/* 2>/dev/null");
  ::close(fd);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->stdout_bytes.find("inherited-marker"), std::string::npos) << out->stdout_bytes;
}

// A program named without a slash is never looked up on PATH, so one planted first there is
// never started; the caller hears why.
TEST(BoundedCommand, BareNameIsRefusedAndNothingOnThePathRuns) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  const auto planted = dir.path() / "zorv-planted";
  {
    // The inner scope closes the file before it is started; Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream script(planted);
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  fs::permissions(planted, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  auto out = bounded_command::run("zorv-planted", {}, std::nullopt, kCap, 5s);
  // Both ways of starting are tried while the planted directory is first on PATH. The checks wait
  // until PATH is restored, so a failed one cannot leave the changed value to later tests.
  auto spawned = bounded_command::Spawned::start("zorv-planted", {}, std::nullopt, kCap, 5s);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), bounded_command::Error::Kind::start_failed);
  EXPECT_NE(out.error().text().find(bounded_command::kNotAPath), std::string::npos) << out.error().text();
  EXPECT_FALSE(spawned);
  EXPECT_FALSE(fs::exists(marker)) << "the program planted on PATH ran";
  // The same program by its path runs.
  auto direct = bounded_command::run(planted.string(), {}, std::nullopt, kCap, 5s);
  ASSERT_TRUE(direct) << direct.error().text();
  // Proves that the script does leave its marker when it runs; without this, the marker's absence
  // above would show nothing.
  EXPECT_TRUE(fs::exists(marker));
}

TEST(BoundedCommandSpawned, TryWaitReportsRunningThenTheResult) {
  auto spawned = bounded_command::Spawned::start("/bin/sh", {"-c", "sleep 0.2; printf done"},
                                                 std::nullopt, kCap, 10s);
  ASSERT_TRUE(spawned) << spawned.error().text();
  // Polled at once, while the 0.2 s sleep is still going on: an empty optional means running.
  EXPECT_FALSE(spawned->try_wait().has_value());
  // Two layers: the optional tells whether the program has ended, and the Result inside it whether
  // that end was a success or an error.
  std::optional<bounded_command::Result> result;
  for (int i = 0; i < 500 && !result; ++i) {
    result = spawned->try_wait();
    if (!result) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().text();
  EXPECT_EQ((*result)->stdout_bytes, "done");
  // Later calls give the same result.
  ASSERT_TRUE(spawned->try_wait().has_value());
  EXPECT_EQ((*spawned->try_wait())->stdout_bytes, "done");
}

TEST(BoundedCommandSpawned, DiscardedOutputNeverHoldsTheProgramBack) {
  // Far more than a pipe holds, on both streams, and nobody polls while it writes.
  auto spawned = bounded_command::Spawned::start(
      "/bin/sh", {"-c", "head -c 5242880 /dev/zero; head -c 5242880 /dev/zero >&2; exit 3"}, std::nullopt, kCap, 60s,
      {}, bounded_command::Streams::discarded);
  ASSERT_TRUE(spawned) << spawned.error().text();
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at 0. The structure is therefore cleared on each pass and the id compared, not just the
    // return value.
    siginfo_t info{};
    // WNOWAIT: only look; the child stays for try_wait to collect.
    ended = ::waitid(P_PID, static_cast<id_t>(spawned->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == spawned->pid();
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended) << "the program waited for someone to read what it wrote";
  // One poll must be enough here, as the child is known to have ended.
  auto result = spawned->try_wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().text();
  // The shell reaches exit 3 only after both writers are done, so this code shows that neither
  // stream held it back.
  EXPECT_EQ((*result)->status.code, 3);
  EXPECT_TRUE((*result)->stdout_bytes.empty());
  EXPECT_TRUE((*result)->stderr_bytes.empty());
}

TEST(BoundedCommandSpawned, TryWaitEnforcesTheTimeLimit) {
  // The sleep lasts 30 s and the loop below gives up after about 3 s, so a result can come only
  // from the 200 ms limit.
  auto spawned = bounded_command::Spawned::start("/usr/bin/sleep", {"30"}, std::nullopt, kCap, 200ms);
  ASSERT_TRUE(spawned);
  std::optional<bounded_command::Result> result;
  for (int i = 0; i < 300 && !result; ++i) {
    result = spawned->try_wait();
    if (!result) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().text(), "/usr/bin/sleep timed out after 200 ms");
}

TEST(BoundedCommandSpawned, KillStopsTheProgram) {
  auto spawned = bounded_command::Spawned::start("/usr/bin/sleep", {"30"}, std::nullopt, kCap, 60s);
  ASSERT_TRUE(spawned);
  spawned->kill();
  // A single poll without a loop: the outcome must be ready as soon as kill returns, and as an
  // error of kind stopped, not as a status with a signal or a timeout.
  auto result = spawned->try_wait();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), bounded_command::Error::Kind::stopped);
}

TEST(BoundedCommandSpawned, DroppingAStillRunningProgramKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto spawned = bounded_command::Spawned::start("/usr/bin/sleep", {"30"}, std::nullopt, kCap, 60s);
    ASSERT_TRUE(spawned);
    pid = spawned->pid();
    // Shows the program alive before the drop, so that the checks below cannot pass on one that
    // had already ended.
    EXPECT_FALSE(process_dead(pid));
  }
  // Reaped: it is no longer our child (no zombie left), and the process is gone.
  errno = 0;
  // A return of 0 would mean that it is still running, and its own id that it was left as a
  // zombie; -1 with ECHILD means that it was collected.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(process_dead(pid));
}

// A program tied to the caller ends at the caller's end step, with what it started, while one
// started as usual runs on; both Spawned objects stay usable and the tied one reports it stopped.
TEST(BoundedCommandSpawned, TiedProgramsEndAtTheEndStepAndOthersRunOn) {
  TempDir dir;
  const fs::path grandchild = dir.path() / "grandchild";
  // The shell waits on its background sleep, so two processes are alive at the end step: the tied
  // program itself and one known only by the id in the file.
  auto tied = bounded_command::Spawned::start("/bin/sh", {"-c", "sleep 30 & echo $! > " + grandchild.string() + "; wait"},
                                              std::nullopt, kCap, 60s, {}, bounded_command::Streams::discarded,
                                              bounded_command::Lifetime::tied_to_program);
  ASSERT_TRUE(tied) << tied.error().text();
  // The control: it differs in lifetime and must live through both end steps.
  auto limited = bounded_command::Spawned::start("/usr/bin/sleep", {"30"}, std::nullopt, kCap, 60s);
  ASSERT_TRUE(limited);
  pid_t sleeper = 0;
  // A missing or still empty file leaves the id at 0, so this waits up to 5 s for the shell to
  // write it. Ending the programs sooner could catch the shell before it had a child.
  for (int i = 0; i < 500 && sleeper == 0; ++i) {
    std::ifstream(grandchild) >> sleeper;
    if (sleeper == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(sleeper, 0) << "the tied program never started its own child";

  bounded_command::end_tied_children();
  // One deadline serves both waits below, so together they take at most about 5 s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_dead(sleeper) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_dead(sleeper)) << "what the tied program started outlived the end step";
  while (!process_dead(tied->pid()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_dead(tied->pid())) << "the tied program outlived the end step";
  const auto ended = tied->try_wait();
  EXPECT_TRUE(ended.has_value()) << "the ended program is still reported running";
  EXPECT_FALSE(process_dead(limited->pid())) << "a program not tied to the caller was ended";
  // A second end step finds nothing more to end.
  bounded_command::end_tied_children();
  EXPECT_FALSE(process_dead(limited->pid()));
}

// What an unprivileged caller saw of children that made themselves root.
struct UnsignalledReport {
  // Fixed arrays, not strings, because the report crosses a pipe as raw bytes and a string's
  // pointer would mean nothing in the other process. Empty means that setup worked. Times not yet
  // measured stay at -1, which would pass an upper bound, so the reader must check this field
  // first.
  char setup_error[128] = {};
  long run_ms = -1;
  char run_error[256] = {};
  long drop_ms = -1;
  int children_left = -1;  // the caller's children, zombies included, after both had ended
};

// Finds children by scanning /proc for processes with this parent. A zombie keeps its stat file
// until it is reaped, so it is counted as well.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Skips entries that are not processes and processes that vanished during the scan.
    if (!stat || !std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    // State and parent id are the first two fields after the name: "77 (sleep) S 42" gives 'S' and
    // 42.
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

bool runs_as_root(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line holds the real, effective, saved and file system ids, and all must be 0: "0 0 0 0"
    // passes, "65534 0 0 0" does not. That second form is what a set-user-id program has before it
    // changes its real id, and its caller may still signal it then.
    if (line.starts_with("Uid:")) return line.find_first_not_of("0\t ", 4) == std::string::npos;
  }
  return false;
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// How long the child that cannot be signalled sleeps: far past every bound below, so a call that
// waited for it is told from one slowed by a busy machine.
constexpr auto kUnsignalledSleep = std::chrono::milliseconds(5000);

// Runs in a forked copy of the test, as the unprivileged "nobody", so that a set-user-id root
// child may not be signalled by its caller.
UnsignalledReport run_unsignalled_children(const std::string& sleeper) {
  UnsignalledReport report;
  constexpr uid_t kNobody = 65534;
  // Groups go first, because giving up the user id also gives up the right to change them. Setting
  // the real, effective and saved ids together leaves no way back to root.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    std::snprintf(report.setup_error, sizeof report.setup_error, "could not drop privileges: %s", std::strerror(errno));
    return report;
  }
  constexpr auto kSleep = kUnsignalledSleep;
  const std::string sleep_ms = std::to_string(kSleep.count());

  auto start = std::chrono::steady_clock::now();
  const auto run = bounded_command::run(sleeper, {sleep_ms}, std::nullopt, kCap, 300ms);
  report.run_ms = ms_since(start);
  // "(finished)" matches no expected error, so an unexpected success shows up in the parent's
  // comparison.
  std::snprintf(report.run_error, sizeof report.run_error, "%s", run ? "(finished)" : run.error().text().c_str());

  auto started = bounded_command::Spawned::start(sleeper, {sleep_ms}, std::nullopt, kCap, 60s);
  if (!started) {
    std::snprintf(report.setup_error, sizeof report.setup_error, "%s", started.error().text().c_str());
    return report;
  }
  // Held in an optional so that reset() destroys it at a chosen moment that can be timed.
  std::optional<bounded_command::Spawned> spawned(std::move(*started));
  const auto spawned_at = std::chrono::steady_clock::now();
  // Until the sleeper has changed its ids, this caller could still kill it and the drop would
  // prove nothing. Waits up to 2 s.
  for (int i = 0; i < 200 && !runs_as_root(spawned->pid()); ++i) std::this_thread::sleep_for(10ms);
  if (!runs_as_root(spawned->pid())) {
    std::snprintf(report.setup_error, sizeof report.setup_error, "the sleeper did not become root");
    return report;
  }
  start = std::chrono::steady_clock::now();
  spawned.reset();
  report.drop_ms = ms_since(start);

  // Lets the child sleep its full time, then allows 3 s more for it to end and be reaped. The
  // sleeper from the run above started earlier, so it is covered too.
  std::this_thread::sleep_until(spawned_at + kSleep);
  std::size_t left = 0;
  for (int i = 0; i < 300; ++i) {
    // Counts the children of this forked process only, so those of the test runner do not matter.
    left = children_of(::getpid()).size();
    if (left == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  report.children_left = static_cast<int>(left);
  return report;
}

// A child that made itself root (an authorised helper) survives its kill: the call returns at its
// time limit all the same, a drop does not wait for it, and it is reaped once it ends.
TEST(BoundedCommand, ChildThatCannotBeSignalledIsLeftToTheReaper) {
  ZORV_REQUIRE_ROOT("to run a set-user-id root child");
  TempDir dir;
  const fs::path sleeper = dir.path() / "rooted-sleeper";
  fs::copy_file(ZORV_ROOTED_SLEEPER, sleeper);
  ASSERT_EQ(::chown(sleeper.c_str(), 0, 0), 0);
  // After the chown, which clears the set-user-id bit.
  ASSERT_EQ(::chmod(sleeper.c_str(), 04755), 0);
  // mkdtemp makes the directory private to its owner, and "nobody" must be able to pass through it
  // to start the sleeper.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The forked copy leaves by _exit, so it neither runs the remaining tests nor removes the
  // directory that the parent's TempDir still owns.
  if (child == 0) {
    ::close(fds[0]);
    const UnsignalledReport report = run_unsignalled_children(sleeper.string());
    (void)!::write(fds[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  UnsignalledReport report;
  std::size_t got = 0;
  // One read may return only part of the report, so it is gathered piece by piece. A forked
  // process that died early closes the pipe, which ends the loop with a short count.
  while (got < sizeof report) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(got, sizeof report);
  ASSERT_STREQ(report.setup_error, "");

  // Its time limit and kill grace (300 ms and 500 ms), with room for a busy machine, and far from
  // the child's end.
  EXPECT_LT(report.run_ms, 300 + 500 + 1500) << "run waited for a child it could not stop";
  // The message must not claim that the program was stopped, yet must still be recognised as a
  // time limit.
  EXPECT_STREQ(report.run_error,
               (sleeper.string() + " did not stop at its time limit and may still be running").c_str());
  EXPECT_TRUE(bounded_command::names_time_limit(report.run_error));
  EXPECT_LT(report.drop_ms, 1000) << "the drop waited for a child it could not stop";
  EXPECT_EQ(report.children_left, 0) << "a child was left unreaped after it ended";
}

}  // namespace bounded_command_test
