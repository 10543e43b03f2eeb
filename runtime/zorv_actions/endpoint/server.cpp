#include "zorv_actions/endpoint/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace zorv_actions::endpoint {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kTooLong = "request line is longer than 1048576 bytes; closing the connection";

// The socket thread's doorbell: any thread rings it to make the thread look at its queues.
struct Doorbell {
  UniqueFd read_end;
  UniqueFd write_end;

  void ring() const {
    const char byte = 1;
    // A full pipe already guarantees a wake-up.
    (void)!::write(write_end.get(), &byte, 1);
  }
  void drain() const {
    char buffer[256];
    while (::read(read_end.get(), buffer, sizeof buffer) > 0) {
    }
  }
};

struct Connection {
  UniqueFd fd;
  uid_t uid = 0;
  pid_t pid = 0;
  std::string in;
  std::string out;
  std::optional<base::Receiver<AnswerLine>> waiting;  // answers of the request in progress
  bool read_closed = false;                            // the client will send nothing more
  bool closing = false;                                // close once `out` is written
  Clock::time_point last_activity = Clock::now();
  Clock::time_point last_write = Clock::now();
};

// Queues answer bytes; the write timeout counts from when output starts to wait.
void queue(Connection& c, std::string_view text) {
  if (c.out.empty()) c.last_write = Clock::now();
  c.out += text;
}

void send_refusal(int fd, std::string_view line) {
  // Best effort on a fresh socket whose buffer is empty; the peer may already be gone.
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct EndpointServer::Impl {
  int listen_fd = -1;
  base::Sender<Inbound> to_ui;
  std::function<void()> wake_ui;
  std::shared_ptr<const std::atomic<std::size_t>> in_flight;
  ServerLimits limits;
  uid_t own_uid = 0;
  std::shared_ptr<Doorbell> doorbell;
  std::shared_ptr<const std::function<void()>> notify;
  std::atomic<bool> stop{false};
  // Asked by `stop_accepting`; the socket thread closes the listener and keeps its promise.
  Listener* listener = nullptr;
  std::mutex stop_accepting_mutex;
  std::optional<std::promise<void>> accepting_stopped;
  std::list<Connection> connections;
  Clock::time_point accept_paused_until{};

  Impl(base::Sender<Inbound> sender) : to_ui(std::move(sender)) {}

  void run();
  void close_listener_if_asked();
  void accept_all();
  void read_from(Connection& c);
  void take_lines(Connection& c);
  void handle_line(Connection& c, std::string_view line);
  void collect_answers(Connection& c);
  void write_to(Connection& c);
  bool finished(const Connection& c, Clock::time_point now) const;
};

std::expected<std::unique_ptr<EndpointServer>, std::string> EndpointServer::start(
    Listener listener, base::Sender<Inbound> to_ui, std::function<void()> wake_ui,
    std::shared_ptr<const std::atomic<std::size_t>> in_flight, ServerLimits limits, uid_t own_uid) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("cannot create the endpoint's wake pipe: {}", std::strerror(errno)));
  }
  auto doorbell = std::make_shared<Doorbell>(Doorbell{UniqueFd(pipe_fds[0]), UniqueFd(pipe_fds[1])});

  std::unique_ptr<EndpointServer> server(new EndpointServer());
  server->m_listener = std::move(listener);
  server->m_impl = std::make_unique<Impl>(std::move(to_ui));
  Impl& impl = *server->m_impl;
  impl.listen_fd = server->m_listener.fd.get();
  impl.listener = &server->m_listener;
  impl.wake_ui = std::move(wake_ui);
  impl.in_flight = std::move(in_flight);
  impl.limits = limits;
  impl.own_uid = own_uid;
  impl.doorbell = doorbell;
  // Replies hold the doorbell themselves, so a late answer after shutdown rings a pipe that
  // still exists and simply goes unheard.
  impl.notify = std::make_shared<const std::function<void()>>([doorbell] { doorbell->ring(); });
  server->m_thread = std::thread([&impl] { impl.run(); });
  return server;
}

void EndpointServer::stop_accepting() {
  if (!m_impl) return;
  std::future<void> stopped;
  {
    const std::scoped_lock lock(m_impl->stop_accepting_mutex);
    if (m_impl->accepting_stopped) return;
    stopped = m_impl->accepting_stopped.emplace().get_future();
  }
  m_impl->doorbell->ring();
  // The socket thread only waits in poll, which the doorbell ends.
  (void)stopped.wait_for(std::chrono::seconds(1));
}

EndpointServer::~EndpointServer() {
  if (m_impl) {
    m_impl->stop.store(true);
    m_impl->doorbell->ring();
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_listener.fd) remove_socket(m_listener);
}

void EndpointServer::Impl::close_listener_if_asked() {
  const std::scoped_lock lock(stop_accepting_mutex);
  if (!accepting_stopped || listen_fd < 0) return;
  // The path first: from then on nobody can connect. What connected before is taken still, so that
  // it is answered (that the program is ending) rather than cut off with the listener.
  remove_socket(*listener);
  accept_all();
  listener->fd.reset();
  listen_fd = -1;  // poll skips a negative descriptor, and its place in the list stays
  accepting_stopped->set_value();
}

void EndpointServer::Impl::run() {
  std::vector<pollfd> fds;
  while (!stop.load()) {
    close_listener_if_asked();
    fds.clear();
    fds.push_back({doorbell->read_end.get(), POLLIN, 0});
    const bool accepting = Clock::now() >= accept_paused_until;
    fds.push_back({listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const Connection& c : connections) {
      short events = 0;
      // No reading while a request is answered: the client waits, and bytes it sends meanwhile
      // stay in the kernel's buffer instead of ours.
      if (!c.read_closed && !c.waiting && !c.closing) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
    }
    const bool outcomes_awaited = in_flight && in_flight->load() > 0;
    const bool tick = outcomes_awaited || !connections.empty() || !accepting;
    const int timeout = tick ? static_cast<int>(limits.outcome_tick.count()) : -1;
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      base::log::warn("action endpoint stopped", {.op = "action_endpoint_poll", .error = std::strerror(errno)});
      return;
    }
    if (stop.load()) break;
    if (outcomes_awaited && wake_ui) wake_ui();
    if (fds[0].revents != 0) doorbell->drain();
    if ((fds[1].revents & POLLIN) != 0) accept_all();

    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it;
      // Connections accepted in this pass have no poll entry yet.
      const short revents = index < fds.size() && fds[index].fd == c.fd.get() ? fds[index].revents : 0;
      ++index;
      if ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0) {
        // The client is gone entirely: its pending request's answers have nowhere to go.
        it = connections.erase(it);
        continue;
      }
      if ((revents & POLLIN) != 0) read_from(c);
      collect_answers(c);
      take_lines(c);
      if (!c.out.empty()) write_to(c);
      if (finished(c, Clock::now())) {
        it = connections.erase(it);
        continue;
      }
      ++it;
    }
  }
  // Answers already given still go out, as far as the clients take them at once.
  for (Connection& c : connections) {
    collect_answers(c);
    if (!c.out.empty()) write_to(c);
  }
  connections.clear();
}

void EndpointServer::Impl::accept_all() {
  for (;;) {
    UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The pending connection stays queued and the listener readable: rest a tick instead
        // of spinning on it until descriptors free up.
        accept_paused_until = Clock::now() + limits.outcome_tick;
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
      base::log::warn("refused action endpoint connection",
                      {.op = "action_endpoint_accept", .error = "peer credentials unavailable"});
      continue;
    }
    if (cred.uid != own_uid) {
      const std::string who = fmt::format("peer uid {} pid {}", cred.uid, cred.pid);
      base::log::warn("refused action endpoint connection", {.op = "action_endpoint_accept", .error = who});
      send_refusal(fd.get(), message_line(Status::refused, kOtherUserRefused));
      continue;
    }
    if (connections.size() >= limits.max_connections) {
      base::log::warn("refused action endpoint connection",
                      {.op = "action_endpoint_accept", .error = "too many connections"});
      send_refusal(fd.get(), message_line(Status::error, kTooManyConnections));
      continue;
    }
    Connection c;
    c.fd = std::move(fd);
    c.uid = cred.uid;
    c.pid = cred.pid;
    connections.push_back(std::move(c));
  }
}

void EndpointServer::Impl::read_from(Connection& c) {
  char buffer[kReadChunk];
  // Read at most what can still complete a line; the rest waits in the kernel.
  while (c.in.size() <= kMaxLineBytes) {
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      c.in.append(buffer, static_cast<std::size_t>(n));
      c.last_activity = Clock::now();
      continue;
    }
    if (n == 0) {
      c.read_closed = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      c.read_closed = true;
      c.closing = true;
    }
    return;
  }
}

void EndpointServer::Impl::take_lines(Connection& c) {
  while (!c.waiting && !c.closing) {
    const auto newline = c.in.find('\n');
    if (newline == std::string::npos) {
      if (c.in.size() > kMaxLineBytes) {
        queue(c, message_line(Status::error, kTooLong));
        c.in.clear();
        c.closing = true;
        return;
      }
      // A client that half-closed after its last line without a newline still gets an answer.
      if (c.read_closed && !c.in.empty()) {
        std::string last = std::move(c.in);
        c.in.clear();
        handle_line(c, last);
      }
      return;
    }
    if (newline > kMaxLineBytes) {
      queue(c, message_line(Status::error, kTooLong));
      c.in.clear();
      c.closing = true;
      return;
    }
    std::string line = c.in.substr(0, newline);
    c.in.erase(0, newline + 1);
    handle_line(c, line);
  }
}

void EndpointServer::Impl::handle_line(Connection& c, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (base::text::is_blank_ascii(line, base::text::kBlanks)) return;  // blank lines are ignored
  c.last_activity = Clock::now();
  auto request = parse_request(line);
  if (!request) {
    queue(c, message_line(Status::error, request.error()));
    return;
  }
  auto [tx, rx] = base::channel<AnswerLine>();
  Inbound inbound{std::move(*request), c.uid, c.pid, Reply(std::move(tx), notify)};
  if (!to_ui.send(std::move(inbound))) {
    queue(c, message_line(Status::error, "the application is shutting down"));
    c.closing = true;
    return;
  }
  c.waiting.emplace(std::move(rx));
  if (wake_ui) wake_ui();
}

void EndpointServer::Impl::collect_answers(Connection& c) {
  while (c.waiting) {
    auto line = c.waiting->try_recv();
    if (!line) {
      if (line.error() == base::RecvError::disconnected) {
        queue(c, message_line(Status::error, "the application dropped the request without an answer"));
        c.waiting.reset();
        c.last_activity = Clock::now();
      }
      return;
    }
    queue(c, line->text);
    if (line->final) {
      c.waiting.reset();
      c.last_activity = Clock::now();
    }
  }
}

void EndpointServer::Impl::write_to(Connection& c) {
  if (c.out.size() > limits.max_pending_output) {
    c.out.clear();
    c.closing = true;
    c.read_closed = true;
    return;
  }
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
      c.last_write = Clock::now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The client closed its reading side: nothing more can reach it.
    c.out.clear();
    c.closing = true;
    c.read_closed = true;
    return;
  }
}

bool EndpointServer::Impl::finished(const Connection& c, Clock::time_point now) const {
  if (!c.out.empty()) return now - c.last_write > limits.write_timeout;
  if (c.closing) return true;
  if (c.waiting) return false;
  if (c.read_closed) return c.in.empty();
  return now - c.last_activity > limits.idle_timeout;
}

}  // namespace zorv_actions::endpoint
