#pragma once
// The socket side of the local action endpoint: one thread that accepts connections of the same
// user, reads request lines, hands parsed requests to the UI thread and writes the answers back.
// It never touches the application itself. Every limit below exists so that a client that stalls,
// floods or never reads cannot take memory, slots or time from the application or other clients.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "zorv_actions/endpoint/inbound.hpp"
#include "zorv_actions/endpoint/local_socket.hpp"

namespace zorv_actions::endpoint {

struct ServerLimits {
  std::size_t max_connections = 16;
  // A connection that neither completes a request nor waits for an answer this long is closed.
  std::chrono::milliseconds idle_timeout{30'000};
  // A client that reads nothing of a pending answer for this long is dropped.
  std::chrono::milliseconds write_timeout{10'000};
  // Answer bytes kept for one connection before it counts as not reading.
  std::size_t max_pending_output = std::size_t{64} << 20;
  // While the UI side has operations waiting for their outcome, it is woken this often.
  std::chrono::milliseconds outcome_tick{200};
};

class EndpointServer {
 public:
  // Starts the socket thread on `listener`. Requests go to `to_ui`, followed by `wake_ui()`;
  // `in_flight` (shared with the UI side) says whether outcomes are still awaited, which keeps
  // the UI woken on `outcome_tick`. Only peers running as `own_uid` are served.
  static std::expected<std::unique_ptr<EndpointServer>, std::string> start(
      Listener listener, base::Sender<Inbound> to_ui, std::function<void()> wake_ui,
      std::shared_ptr<const std::atomic<std::size_t>> in_flight, ServerLimits limits = {},
      uid_t own_uid = ::geteuid());

  // Takes no new connection from now on: the socket's path is removed and the listener closed
  // before this returns, so a start meanwhile finds nobody there. The connections already open
  // are served on until the server stops.
  void stop_accepting();

  // Stops the thread, closes every connection (after writing out what answers already wait for
  // them) and removes the socket.
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return m_listener.path; }

  struct Impl;

 private:
  EndpointServer() = default;

  Listener m_listener;
  std::unique_ptr<Impl> m_impl;
  std::thread m_thread;
};

}  // namespace zorv_actions::endpoint
