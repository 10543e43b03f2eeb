/*
 * Forks a child, gives it its own namespaces and mounts through set_up(), runs the body there, and
 * turns the result into a NamespaceRun. The child's exit code selects the outcome, while a pipe
 * carries the reason for a failed setup, a missing peer or an exception. The parent polls for the
 * exit and empties the pipe in the same loop, which lets it enforce the timeout. Since the body
 * runs in a forked copy, variables it changes keep their old values in the parent.
 */
#include "harness/private_namespace.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The child's exit codes, which the parent's switch reads back. kSetupFailed has no case of its
// own there and shares the default with unexpected codes.
constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kSetupFailed = 2;
constexpr int kPeerMissing = 3;

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

std::optional<std::string> loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_text("no socket to set loopback up");
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> err;
  if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    err = errno_text("cannot read loopback's flags");
  } else {
    // SIOCSIFFLAGS replaces the whole set of flags, so the current ones are read first and added
    // to. Loopback starts down in a new network namespace.
    req.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = errno_text("cannot set loopback up");
  }
  ::close(fd);
  return err;
}

// Runs a program to its end (the child is single-threaded, so a plain fork is enough).
std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  // execv wants writable char pointers. argp points into these copies, so args must not change
  // once it is filled.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argp[0], argp.data());
    ::_exit(127);
  }
  if (pid < 0) return errno_text("cannot fork");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed execv ends the child with 127, so it is reported like any other non-zero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("{} failed", argv.front());
  return std::nullopt;
}

// A tmpfs over /etc holding a copy of the host's. The copy is made in a staging tmpfs first,
// because /etc can no longer be read once something lies over it.
std::optional<std::string> private_etc(const NamespaceOptions& options) {
  auto cp = find_tool("cp");
  if (!cp) return cp.error();
  char tmpl[] = "/tmp/zorv-private-etc-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return errno_text("no staging folder");
  const fs::path staging = tmpl;
  std::optional<std::string> err;
  if (::mount("tmpfs", staging.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    err = errno_text("cannot mount the staging tmpfs");
  } else {
    // "/etc/." copies the folder's contents, hidden files included, and not a folder named etc. -a
    // keeps owners and modes.
    err = run_tool({cp->string(), "-a", "/etc/.", staging.string()});
    for (const auto& file : options.etc_files) {
      // Also stops before the first file when the copy itself failed, so that error is the one
      // returned.
      if (err) break;
      const fs::path path = staging / file.name;
      std::error_code ec;
      // The copy may hold a link at this name. Writing through it could reach a file outside the
      // staging folder, on the host, so the link goes first.
      fs::remove(path, ec);
      std::ofstream(path, std::ios::binary) << file.contents;
      fs::permissions(path, file.mode, ec);
      if (ec || !fs::exists(path)) err = fmt::format("cannot write the private /etc/{}", file.name);
    }
    // The bind keeps the tmpfs alive under /etc after the staging mount is detached, so the
    // staging folder can be removed.
    if (!err && ::mount(staging.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      err = errno_text("cannot lay the private /etc");
    }
    ::umount2(staging.c_str(), MNT_DETACH);
  }
  ::rmdir(staging.c_str());
  return err;
}

std::optional<std::string> set_up(const NamespaceOptions& options) {
  const int flags = CLONE_NEWNS | (options.network ? CLONE_NEWNET : 0);
  if (::unshare(flags) != 0) {
    // Only this step counts as a missing peer, which the guard may turn into a skip. The errors
    // returned below become failures.
    throw PeerMissing{errno_text("needs root to make a private namespace (unshare)")};
  }
  // Must come before any other mount: where / is shared, as it commonly is, mounts made here would
  // otherwise spread to the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("cannot make / private");
  if (options.network) {
    if (auto err = loopback_up()) return err;
  }
  if (options.private_etc) {
    if (auto err = private_etc(options)) return err;
  }
  for (const auto& folder : options.empty_folders) {
    struct stat st {};
    // A folder that is absent is passed over and not created, because creating it would write to
    // the host's own filesystem.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
      return errno_text(fmt::format("cannot lay an empty {}", folder.string()));
    }
  }
  if (options.silent_dev_log) {
    // Only when something is there: without /dev/log nothing listens anyway, and /dev is the
    // host's, so nothing may be made in it.
    struct stat st {};
    // stat follows links and runs after the empty folders are laid, so a /dev/log that links into
    // an emptied /run counts as absent.
    if (::stat("/dev/log", &st) == 0) {
      char tmpl[] = "/tmp/zorv-dev-log-XXXXXX";
      const int fd = ::mkstemp(tmpl);
      if (fd < 0) return errno_text("no stand-in for /dev/log");
      ::close(fd);
      const int rc = ::mount(tmpl, "/dev/log", nullptr, MS_BIND, nullptr);
      ::unlink(tmpl);  // the bind keeps the file while the namespace lives
      if (rc != 0) return errno_text("cannot lay a silent /dev/log");
    }
  }
  return std::nullopt;
}

// A write may take only part of the text, hence the loop. On an error the rest is dropped, and the
// exit code still tells the outcome.
void report(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

NamespaceRun run_in_private_namespace(const NamespaceOptions& options, const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {NamespaceRun::Outcome::failed, "no pipe"};
  // Text still buffered at the fork would be copied into the child and printed twice, since the
  // child flushes too.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    int code = kPassed;
    try {
      if (auto err = set_up(options)) {
        report(pipe_fds[1], *err);
        code = kSetupFailed;
      } else {
        body();
        // Assertion results stay in the child's copy of the test, so only this code carries them
        // over. A failure recorded before the fork is in that copy as well and counts.
        code = ::testing::Test::HasFailure() ? kFailed : kPassed;
      }
    } catch (const PeerMissing& missing) {
      report(pipe_fds[1], missing.why);
      code = kPeerMissing;
    } catch (const std::exception& e) {
      report(pipe_fds[1], fmt::format("the body threw: {}", e.what()));
      code = kSetupFailed;
    } catch (...) {
      report(pipe_fds[1], "the body threw");
      code = kSetupFailed;
    }
    // _exit skips the stdio flush, so without these two calls the body's last assertion messages
    // could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return {NamespaceRun::Outcome::failed, errno_text("cannot fork")};
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  std::string why;
  // The read end is non-blocking: an empty pipe gives -1 and a closed one 0, and either ends the
  // loop without waiting.
  const auto drain = [&] {
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<std::size_t>(n));
  };
  const auto end = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  bool timed_out = false;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    // Emptied on each round, so a child with a long reason does not stay blocked on a full pipe
    // until the timeout.
    drain();
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Picks up what the child wrote between the last round and its exit.
  drain();
  ::close(pipe_fds[0]);
  // Checked first, because a child killed for running too long would otherwise be reported as
  // ended by a signal.
  if (timed_out) return {NamespaceRun::Outcome::failed, fmt::format("the private run took longer than {}s", options.timeout.count())};
  if (!WIFEXITED(status)) return {NamespaceRun::Outcome::failed, fmt::format("the private run ended by signal {}", WTERMSIG(status))};
  switch (WEXITSTATUS(status)) {
    case kPassed: return {NamespaceRun::Outcome::passed, ""};
    case kFailed: return {NamespaceRun::Outcome::failed, "an assertion failed in the private namespace (see above)"};
    case kPeerMissing: return {NamespaceRun::Outcome::peer_missing, why};
    default: return {NamespaceRun::Outcome::failed, why.empty() ? "the private run failed" : why};
  }
}

}  // namespace harness
