#include "responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace probe_test {

namespace {

constexpr int kPollMs = 20;

// One connection, TLS or plain; reads give up once the responder stops.
class Conn {
 public:
  Conn(int fd, SSL* ssl, const std::atomic<bool>& stop) : m_fd(fd), m_ssl(ssl), m_stop(stop) {}
  ~Conn() {
    if (m_ssl) SSL_free(m_ssl);
    ::close(m_fd);
  }

  // Some bytes, or none when the peer went away or the responder stops.
  std::optional<std::string> read_some() {
    while (!m_stop) {
      if (!m_ssl || SSL_pending(m_ssl) == 0) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0) continue;
        if (ready < 0) return std::nullopt;
      }
      char buf[4096];
      const int n = m_ssl ? SSL_read(m_ssl, buf, sizeof buf) : static_cast<int>(::read(m_fd, buf, sizeof buf));
      if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
      if (m_ssl && SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ) continue;
      return std::nullopt;
    }
    return std::nullopt;
  }

  bool write(const std::string& text) {
    if (m_ssl) return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) > 0;
    return ::write(m_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int m_fd;
  SSL* m_ssl;
  const std::atomic<bool>& m_stop;
};

std::size_t content_length(const std::string& head) {
  const std::string key = "content-length:";
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find(key);
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + key.size()));
}

}  // namespace

std::optional<LoopbackListener> listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return LoopbackListener{fd, ntohs(address.sin_port)};
}

TlsResponder::TlsResponder(const TestCa& ca, std::vector<Step> script, bool tls)
    : m_script(std::move(script)), m_tls(tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, ca.srv_crt.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.srv_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("responder: could not load the server certificate");
  m_ctx = ctx;
  const auto listener = listen_on_loopback(8);
  if (!listener) throw std::runtime_error("responder: could not listen");
  m_listen = listener->fd;
  m_port = listener->port;
  m_thread = std::thread([this] { serve(); });
}

TlsResponder::~TlsResponder() {
  m_stop = true;
  m_thread.join();
  ::close(m_listen);
  SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

std::string TlsResponder::received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

void TlsResponder::serve() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_connections;
    play(fd);
  }
}

void TlsResponder::play(int fd) {
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
  }
  // A peer that never finishes its handshake must not hold the responder past its end.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Conn conn(fd, ssl, m_stop);
  if (ssl && SSL_accept(ssl) != 1) {
    ERR_clear_error();
    return;
  }
  const auto record = [&](const std::string& bytes) {
    std::lock_guard lock(m_mutex);
    m_received += bytes;
  };
  std::string pending;  // read past the end of the step before
  for (const Step& step : m_script) {
    switch (step.kind) {
      case Step::Kind::send:
        if (!conn.write(step.text)) return;
        break;
      case Step::Kind::read_line: {
        while (pending.find("\r\n") == std::string::npos) {
          auto more = conn.read_some();
          if (!more) return record(pending);
          pending += *more;
        }
        const auto end = pending.find("\r\n") + 2;
        record(pending.substr(0, end));
        pending.erase(0, end);
        break;
      }
      case Step::Kind::read_http: {
        while (pending.find("\r\n\r\n") == std::string::npos) {
          auto more = conn.read_some();
          if (!more) return record(pending);
          pending += *more;
        }
        const auto head_end = pending.find("\r\n\r\n") + 4;
        const std::size_t total = head_end + content_length(pending.substr(0, head_end));
        while (pending.size() < total) {
          auto more = conn.read_some();
          if (!more) return record(pending);
          pending += *more;
        }
        record(pending.substr(0, total));
        pending.erase(0, total);
        break;
      }
      case Step::Kind::silence:
        record(pending);
        pending.clear();
        while (auto more = conn.read_some()) record(*more);
        return;
      case Step::Kind::close:
        record(pending);
        return;
    }
  }
  // The script is over: keep the connection until the peer goes, so the peer decides the end.
  record(pending);
  while (auto more = conn.read_some()) record(*more);
}

}  // namespace probe_test
