#pragma once
// A scripted TLS server on 127.0.0.1 for what no real server does on demand (odd greetings, a
// drop after LOGIN, silence, redirects, ...). Every connection plays the same script; all that
// arrives is recorded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers.hpp"

namespace probe_test {

struct Step {
  enum class Kind : std::uint8_t {
    send,       // write `text`
    read_line,  // read up to and including CRLF
    read_http,  // read one HTTP request: headers and a Content-Length body
    silence,    // read and record until the peer goes or the responder stops
    close,      // end the connection now
  };
  Kind kind;
  std::string text;
};

[[nodiscard]] inline Step send(std::string text) { return {Step::Kind::send, std::move(text)}; }
[[nodiscard]] inline Step read_line() { return {Step::Kind::read_line, {}}; }
[[nodiscard]] inline Step read_http() { return {Step::Kind::read_http, {}}; }
[[nodiscard]] inline Step silence() { return {Step::Kind::silence, {}}; }
[[nodiscard]] inline Step close_now() { return {Step::Kind::close, {}}; }

// A TCP listener on 127.0.0.1 at a port the kernel picks, holding at most `backlog` connections
// nobody accepted yet; nothing when it cannot be made.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};
[[nodiscard]] std::optional<LoopbackListener> listen_on_loopback(int backlog);

class TlsResponder {
 public:
  // `tls` false: a plain TCP listener that never starts a handshake.
  TlsResponder(const TestCa& ca, std::vector<Step> script, bool tls = true);
  ~TlsResponder();
  TlsResponder(const TlsResponder&) = delete;
  TlsResponder& operator=(const TlsResponder&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // Everything received so far, over every connection.
  [[nodiscard]] std::string received() const;
  [[nodiscard]] int connections() const { return m_connections.load(); }

 private:
  void serve();
  void play(int fd);

  std::vector<Step> m_script;
  bool m_tls;
  void* m_ctx = nullptr;  // SSL_CTX*
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  std::string m_received;
  std::thread m_thread;
};

}  // namespace probe_test
