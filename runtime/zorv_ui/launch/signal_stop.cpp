/*
 * Takes SIGTERM and SIGINT on a thread of its own. The constructor blocks them, opens a signalfd
 * for them and an eventfd for shutdown, then starts the thread that polls both. A signal sets the
 * stop flag and wakes the UI loop. The destructor writes the eventfd, joins the thread and then
 * closes the descriptors, so none is closed while the thread still polls it.
 */
#include "zorv_ui/launch/signal_stop.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/log.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace zorv_ui::launch {

namespace {
sigset_t stop_signals() {
  sigset_t set{};
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalStop::SignalStop() : m_set(stop_signals()) {
  // The signals stay blocked after the run: the process is ending, and a late one must not kill
  // it half way through its shutdown.
  block_stop_signals();
  m_signal_fd = ::signalfd(-1, &m_set, SFD_CLOEXEC);
  m_quit_fd = ::eventfd(0, EFD_CLOEXEC);
  if (m_signal_fd < 0 || m_quit_fd < 0) {
    base::log::warn("stop signals are not watched", {.op = "signal_watch", .error = std::strerror(errno)});
    return;
  }
  m_thread = std::thread([this] { watch(); });
}

SignalStop::~SignalStop() {
  // Not joinable when the constructor returned early because a descriptor could not be opened.
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(m_quit_fd, &one, sizeof one);
    m_thread.join();
  }
  if (m_signal_fd >= 0) ::close(m_signal_fd);
  if (m_quit_fd >= 0) ::close(m_quit_fd);
}

void SignalStop::watch() {
  std::array<pollfd, 2> fds{pollfd{m_signal_fd, POLLIN, 0}, pollfd{m_quit_fd, POLLIN, 0}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    if (::read(m_signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    // Stored before the wake, so that the loop finds stopped() true when it comes round.
    m_stopped.store(true, std::memory_order_release);
    wake::LoopWaker::current()->notify();
  }
}

}  // namespace zorv_ui::launch
