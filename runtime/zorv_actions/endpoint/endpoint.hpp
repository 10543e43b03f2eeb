#pragma once
// The local action endpoint: other programs of the same user list the catalogue, invoke actions
// by address and search the application's search providers over a Unix socket.
//
// The socket is served on a thread of its own (`EndpointServer`); everything that touches the
// application happens in `serve_pending`, which the UI loop calls on every iteration:
//
//   ActionEndpoint endpoint;
//   endpoint.listen(*default_socket_path(), [wake] { wake.poke(); });
//   ... in the loop:  if (endpoint.serve_pending(root, host)) { the pass syncs and draws }
//
// Policy for outside callers, on top of the executor's own (same user only, no control actions):
// an action marked destructive or privileged runs only when the request carries "confirm": true.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "zorv_actions/endpoint/inbound.hpp"
#include "zorv_actions/endpoint/root.hpp"
#include "zorv_actions/endpoint/server.hpp"
#include "zorv_actions/host.hpp"

namespace zorv_actions::endpoint {

inline constexpr std::string_view kConfirmRequired =
    "this action is destructive or privileged; repeat the request with confirm to run it";
inline constexpr std::string_view kControlRefused = "control actions are accepted only from the application itself";
// The longest a request waits for a question asked again before it is refused.
inline constexpr std::chrono::seconds kAskLimit{15};
inline constexpr std::string_view kTooManyWaiting = "too many operations are waiting for their outcome; try again later";
inline constexpr std::string_view kNotHandled = "nothing in the application takes this request";
inline constexpr std::string_view kNoOutcomeCode = "outcome_timeout";
inline constexpr std::string_view kEnding = "the application is ending; ask again to reach the one that starts next";
inline constexpr std::string_view kEndingCode = "ending";
inline constexpr std::string_view kEndedCode = "ended";

struct EndpointOptions {
  // How long a client is kept waiting for the outcome of a started operation. The operation
  // itself is not abandoned: its outcome is still collected so the application can finish it.
  std::chrono::milliseconds outcome_timeout{60'000};
  // Started operations whose outcome is awaited, at most.
  std::size_t max_in_flight = 32;
  ServerLimits limits{};
};

class ActionEndpoint {
 public:
  explicit ActionEndpoint(EndpointOptions options = {});
  ~ActionEndpoint();
  ActionEndpoint(const ActionEndpoint&) = delete;
  ActionEndpoint& operator=(const ActionEndpoint&) = delete;

  // Binds the socket at `socket_path` and starts serving it; `wake_ui` must make the UI loop
  // call `serve_pending` soon (it is called from the socket thread).
  std::expected<void, std::string> listen(const std::filesystem::path& socket_path, std::function<void()> wake_ui);
  // The same on a socket the caller bound (tests bind one with other modes).
  std::expected<void, std::string> listen_on(Listener listener, std::function<void()> wake_ui,
                                             uid_t own_uid = ::geteuid());
  // Stops serving and removes the socket; requests already handed over are dropped.
  void stop();
  // The end of the run: this process stops being the instance at once. No new connection is
  // taken (the socket's path goes), the instance lock beside the socket is let go, so a start
  // meanwhile becomes the instance, and a request that still comes on a connection already open
  // is refused. The requests already waiting keep their place and get their outcomes as
  // `serve_pending` collects them.
  void step_down();
  [[nodiscard]] bool is_listening() const { return m_server != nullptr; }
  // The end of the grace given to the requests still waiting: each outside caller still waiting
  // for an outcome is answered failed with `message` (the work may still be carried out after
  // this program ended), rather than seeing its connection closed with no answer. Requests that
  // came and were never taken are refused as `step_down` refuses them.
  void end_waiting(std::string_view message);

  // The document typed actions are resolved against; without one they fail.
  void set_document(collab_doc::Document* document) { m_document = document; }

  // UI thread: answers every request handed over since the last call and collects the outcomes
  // of started operations. Installs its own resolver and sink on the host's executor for the
  // duration of each invocation. True when the application may have changed, so its loop owes a
  // pass: something was opened or invoked, an outcome came in, or a request was withdrawn. A
  // list or a search changes nothing and asks for no pass.
  bool serve_pending(EndpointRoot& root, host::ActionHost& host);

  // True once after an `open` request named a result some provider opens: the person asked
  // for the application, so its window comes to the front.
  [[nodiscard]] bool take_opened() { return std::exchange(m_opened, false); }

  // Started operations of outside callers whose outcome is still awaited (clients gone or not).
  [[nodiscard]] std::size_t in_flight() const { return m_in_flight->load(); }

  // A fresh request id, never reused by this endpoint.
  RequestId new_request_id() { return next_request_id(); }
  // A request the application started itself (a control's action) joins the same collection:
  // its outcome is asked for, without cancel, on every `serve_pending` until the root answers,
  // so what the root keeps for it is always released. `done` gets the outcome.
  void await_outcome(const RequestId& id, std::function<void(const FinalOutcome&)> done);
  // Requests of any caller whose outcome is still awaited.
  [[nodiscard]] std::size_t awaiting() const { return m_waiting.size(); }

  // For tests and owners that move requests themselves: the sending end the server uses.
  [[nodiscard]] base::Sender<Inbound> inbound_sender() const { return m_to_ui; }

 private:
  struct Waiting {
    RequestId id{};
    std::optional<Reply> reply;  // none for the application's own requests
    std::chrono::steady_clock::time_point deadline;
    bool answered = false;  // the client got its final line already (timeout) or left
    std::function<void(const FinalOutcome&)> done;
    // A typed action still running: its outcome is asked of it, not of the root.
    PendingOutcome pending;
  };

  ActionEndpoint(EndpointOptions options, std::pair<base::Sender<Inbound>, base::Receiver<Inbound>> channel);
  // True for a request that may change the application (see `serve_pending`).
  bool handle(EndpointRoot& root, host::ActionHost& host, Inbound inbound);
  // `asked`: as for `invoke`.
  void list(EndpointRoot& root, const ListRequest& request, const Inbound& inbound, bool asked = false);
  void search(EndpointRoot& root, const SearchRequest& request, const Reply& reply);
  void open(EndpointRoot& root, host::ActionHost& host, const OpenRequest& request, const Inbound& inbound);
  // `asked`: what a refusal stands on was asked again for this request already.
  void invoke(EndpointRoot& root, host::ActionHost& host, const InvokeRequest& request, const Inbound& inbound,
              std::optional<resource::Resource> opened = std::nullopt, bool asked = false);
  // A request about to be refused whose refusal is being asked again: held, with no answer, until
  // that question ends (or `kAskLimit` passed), then made once more. A listing of one resource is
  // held as an invocation is: the resource may be in what is being asked.
  struct Held {
    std::variant<InvokeRequest, ListRequest> request;
    Inbound inbound;
    std::chrono::steady_clock::time_point deadline;
    std::string resource_id;
    std::string action_id;
  };
  bool hold_for_question(EndpointRoot& root, std::variant<InvokeRequest, ListRequest> request, const Inbound& inbound,
                         std::string_view resource_id, std::string_view action_id);
  // A request naming a resource the root lists from a reading made elsewhere: held, with no answer,
  // until that reading ends (or `kAskLimit` passed), then made once more.
  bool hold_for_reading(EndpointRoot& root, std::variant<InvokeRequest, ListRequest> request, const Inbound& inbound,
                        std::string_view resource_id);
  // Makes again the held requests whose question ended; true when it invoked any.
  bool judge_held(EndpointRoot& root, host::ActionHost& host);
  // True when an outcome came in or a request was withdrawn.
  bool collect_outcomes(EndpointRoot& root);
  void count_in_flight();
  std::optional<FinalOutcome> pending_outcome(const PendingOutcome& pending);
  RequestId next_request_id();

  EndpointOptions m_options;
  base::Sender<Inbound> m_to_ui;
  base::Receiver<Inbound> m_from_socket;
  std::shared_ptr<std::atomic<std::size_t>> m_in_flight;
  std::vector<Waiting> m_waiting;
  std::vector<Held> m_held;
  collab_doc::Document* m_document = nullptr;
  std::unique_ptr<EndpointServer> m_server;
  std::uint64_t m_counter = 0;
  std::array<std::uint8_t, 8> m_salt{};
  bool m_opened = false;
  bool m_ending = false;
};

}  // namespace zorv_actions::endpoint
