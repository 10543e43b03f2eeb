/*
 * Talks to the action endpoint over a connected socket, one JSON text per line in each direction.
 * call sends a request and then reads lines until an answer ends the exchange. Received bytes
 * collect in m_buffer, which read_line and closed_within share, so bytes beyond the current line,
 * or read while waiting for the close, remain for the next read_line.
 */
#include "zorv_actions/endpoint/client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/interface_thread.hpp"
#include "zorv_actions/endpoint/protocol.hpp"

namespace zorv_actions::endpoint {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without limit; 0 still lets it
// report data that is already there.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::expected<EndpointClient, std::string> EndpointClient::connect(const std::filesystem::path& socket_path) {
  auto fd = connect_to(socket_path);
  if (!fd) return std::unexpected(fd.error());
  return EndpointClient(std::move(*fd));
}

std::expected<void, std::string> EndpointClient::send_raw(std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would by
    // default end the process. send may take only part of the text, hence the loop.
    const ssize_t n = ::send(m_fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot send the request: {}", std::strerror(errno)));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> EndpointClient::send(const nlohmann::json& request) {
  // The compact dump escapes newlines inside strings, so the one added below is the only one and
  // ends the request. With replace, invalid UTF-8 becomes the replacement character instead of
  // throwing.
  std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  return send_raw(line);
}

void EndpointClient::shutdown_write() { ::shutdown(m_fd.get(), SHUT_WR); }

std::expected<std::string, std::string> EndpointClient::read_line(std::chrono::milliseconds timeout) {
  base::interface_thread::refuse_wait("zorv_actions::endpoint::EndpointClient::read_line");
  // A fixed deadline keeps interrupted polls and answers arriving in pieces from extending the
  // wait. On a timeout the partial line stays in m_buffer and a later call continues it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Buffered data is looked at before the socket, so when one recv brought two lines the second
    // is returned without polling.
    if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      return line;
    }
    if (m_buffer.size() > kMaxAnswerBytes) return std::unexpected(std::string("the answer is too long"));
    pollfd p{m_fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(std::string("no answer in time"));
    char buffer[65536];
    const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("the application closed the connection"));
    m_buffer.append(buffer, static_cast<std::size_t>(n));
  }
}

bool EndpointClient::closed_within(std::chrono::milliseconds timeout) {
  base::interface_thread::refuse_wait("zorv_actions::endpoint::EndpointClient::closed_within");
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{m_fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the orderly end of the stream; a receive error other than an interruption counts as
    // closed as well.
    if (n <= 0) return true;
    m_buffer.append(buffer, static_cast<std::size_t>(n));  // late answer bytes are kept
  }
}

std::expected<nlohmann::json, std::string> EndpointClient::call(
    const nlohmann::json& request, std::chrono::milliseconds timeout, const AnswerFn& on_answer) {
  const auto sent = send(request);
  // One deadline covers all the answers together, and it starts only after the request has been
  // sent.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)));
    // An application that refused the connection at the door wrote why before it closed it, so
    // the request could not be sent: that line is the answer, and the failed send only explains
    // a connection closed without one.
    if (!line) return std::unexpected(sent ? line.error() : sent.error());
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check turns into an error.
    nlohmann::json answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("status") || !answer["status"].is_string()) {
      return std::unexpected(std::string("the application sent an unreadable answer"));
    }
    if (on_answer) on_answer(answer, *line);
    const auto status = status_from_name(answer["status"].get<std::string>());
    // A status name this client does not know ends the call like a final one, and the answer is
    // returned for the caller to judge.
    if (!status || is_final(*status)) return answer;
  }
}

}  // namespace zorv_actions::endpoint
