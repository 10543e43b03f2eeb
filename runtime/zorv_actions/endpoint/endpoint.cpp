#include "zorv_actions/endpoint/endpoint.hpp"

#include <algorithm>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/log.hpp"

namespace zorv_actions::endpoint {

namespace {

using Clock = std::chrono::steady_clock;

Status status_for(const ActionError& error) {
  switch (error.kind) {
    case ActionError::Kind::Refused:
    case ActionError::Kind::InvalidArgument:
      return Status::refused;
    default:
      return Status::failed;
  }
}

std::string_view outcome_status_name(FinalOutcome::Kind kind) {
  switch (kind) {
    case FinalOutcome::Kind::succeeded:
      return status_name(Status::succeeded);
    case FinalOutcome::Kind::failed:
      return status_name(Status::failed);
    case FinalOutcome::Kind::cancelled:
      return status_name(Status::cancelled);
    case FinalOutcome::Kind::refused:
      return status_name(Status::refused);
  }
  return status_name(Status::failed);
}

void send_outcome(const Reply& reply, const FinalOutcome& outcome) {
  const Status status = *status_from_name(outcome_status_name(outcome.kind));
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  extra["message"] = outcome.message;
  if (!outcome.code.empty()) extra["code"] = outcome.code;
  reply.send(status, extra);
}

// Undoes the executor hooks when an invocation is over, whatever way it ends.
struct ExecutorHooks {
  executor::Executor& exec;
  ~ExecutorHooks() {
    exec.set_operation_sink({});
    exec.set_resolver({});
  }
};

}  // namespace

ActionEndpoint::ActionEndpoint(EndpointOptions options)
    : ActionEndpoint(std::move(options), base::channel<Inbound>()) {}

ActionEndpoint::ActionEndpoint(EndpointOptions options, std::pair<base::Sender<Inbound>, base::Receiver<Inbound>> channel)
    : m_options(std::move(options)),
      m_to_ui(std::move(channel.first)),
      m_from_socket(std::move(channel.second)),
      m_in_flight(std::make_shared<std::atomic<std::size_t>>(0)) {
  std::random_device device;
  for (auto& b : m_salt) b = static_cast<std::uint8_t>(device());
}

ActionEndpoint::~ActionEndpoint() { stop(); }

std::expected<void, std::string> ActionEndpoint::listen(const std::filesystem::path& socket_path,
                                                        std::function<void()> wake_ui) {
  auto listener = bind_listener(socket_path);
  if (!listener) return std::unexpected(listener.error());
  return listen_on(std::move(*listener), std::move(wake_ui));
}

std::expected<void, std::string> ActionEndpoint::listen_on(Listener listener, std::function<void()> wake_ui,
                                                           uid_t own_uid) {
  if (m_server) return std::unexpected(std::string("the endpoint is already listening"));
  auto server =
      EndpointServer::start(std::move(listener), m_to_ui, std::move(wake_ui), m_in_flight, m_options.limits, own_uid);
  if (!server) return std::unexpected(server.error());
  m_server = std::move(*server);
  return {};
}

void ActionEndpoint::stop() { m_server.reset(); }

void ActionEndpoint::step_down() {
  m_ending = true;
  if (!m_server) return;
  m_server->stop_accepting();
  release_instance_lock(m_server->path());
}

void ActionEndpoint::end_waiting(std::string_view message) {
  m_ending = true;
  while (auto inbound = m_from_socket.try_recv()) {
    if (!inbound->reply.connected()) continue;
    inbound->reply.send(Status::failed, nlohmann::ordered_json{{"message", kEnding}, {"code", kEndingCode}});
  }
  // A request held for a question had nothing started: it is told the program ends, as one that
  // came too late is.
  for (const Held& held : m_held) {
    if (!held.inbound.reply.connected()) continue;
    held.inbound.reply.send(Status::failed, nlohmann::ordered_json{{"message", kEnding}, {"code", kEndingCode}});
  }
  m_held.clear();
  for (const Waiting& w : m_waiting) {
    if (w.answered || !w.reply) continue;
    w.reply->send(Status::failed, nlohmann::ordered_json{{"message", message}, {"code", kEndedCode}});
  }
  m_waiting.clear();
  count_in_flight();
}

RequestId ActionEndpoint::next_request_id() {
  RequestId id{};
  std::memcpy(id.data(), m_salt.data(), m_salt.size());
  const std::uint64_t n = ++m_counter;
  std::memcpy(id.data() + m_salt.size(), &n, sizeof n);
  return id;
}

bool ActionEndpoint::serve_pending(EndpointRoot& root, host::ActionHost& host) {
  bool changed = false;
  while (auto inbound = m_from_socket.try_recv()) changed = handle(root, host, std::move(*inbound)) || changed;
  changed = judge_held(root, host) || changed;
  return collect_outcomes(root) || changed;
}

bool ActionEndpoint::handle(EndpointRoot& root, host::ActionHost& host, Inbound inbound) {
  // A client that left before its turn needs no answer and should cause no effect.
  if (!inbound.reply.connected()) return false;
  if (m_ending) {
    // With its code, so that a start handing over to this program tries again, and finds none.
    inbound.reply.send(Status::failed, nlohmann::ordered_json{{"message", kEnding}, {"code", kEndingCode}});
    return false;
  }
  const bool reads_only =
      std::holds_alternative<ListRequest>(inbound.request) || std::holds_alternative<SearchRequest>(inbound.request);
  try {
    std::visit(
        [&](const auto& request) {
          using T = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<T, ListRequest>) {
            list(root, request, inbound);
          } else if constexpr (std::is_same_v<T, SearchRequest>) {
            search(root, request, inbound.reply);
          } else if constexpr (std::is_same_v<T, OpenRequest>) {
            open(root, host, request, inbound);
          } else {
            invoke(root, host, request, inbound);
          }
        },
        inbound.request);
  } catch (const std::exception& e) {
    // Nothing an outside request does may end the application.
    base::log::warn("action endpoint request failed", {.op = "action_endpoint_request", .error = e.what()});
    inbound.reply.send_message(Status::failed, fmt::format("the request failed: {}", e.what()));
  }
  return !reads_only;
}

void ActionEndpoint::list(EndpointRoot& root, const ListRequest& request, const Inbound& inbound, bool asked) {
  const Reply& reply = inbound.reply;
  if (!asked && hold_for_reading(root, request, inbound, request.resource_id.value_or(std::string()))) return;
  auto resources = nlohmann::ordered_json::array();
  if (request.resource_id) {
    auto found = root.resolve_resource(*request.resource_id);
    if (!found) {
      // An item of a listing not back yet is listed once it is, as it is invoked then.
      if (!asked && hold_for_question(root, request, inbound, *request.resource_id, {})) return;
      const auto refused = root.refusal(*request.resource_id, {});
      reply.send_message(Status::failed,
                         refused ? *refused : ActionError::unknown_resource(*request.resource_id).to_string());
      return;
    }
    resources.push_back(resource_json(*found));
  } else {
    for (const auto& r : root.resources()) resources.push_back(resource_json(r));
  }
  reply.send(Status::ok, nlohmann::ordered_json{{"resources", std::move(resources)}});
}

void ActionEndpoint::search(EndpointRoot& root, const SearchRequest& request, const Reply& reply) {
  auto results = nlohmann::ordered_json::array();
  for (const auto& r : root.search(request.query, std::min(request.limit, kMaxSearchResults))) {
    if (results.size() >= kMaxSearchResults) break;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["provider"] = r.provider;
    entry["id"] = r.id;
    entry["title"] = r.title;
    if (r.subtitle) entry["subtitle"] = *r.subtitle;
    if (r.icon) entry["icon"] = *r.icon;
    results.push_back(std::move(entry));
  }
  reply.send(Status::ok, nlohmann::ordered_json{{"results", std::move(results)}});
}

void ActionEndpoint::open(EndpointRoot& root, host::ActionHost& host, const OpenRequest& request,
                          const Inbound& inbound) {
  const auto address = result_address(request.result_id);
  if (!address) {
    inbound.reply.send_message(Status::failed, "not the id of a search result that opens an action");
    return;
  }
  auto opened = root.open_result(*address);
  if (!opened) {
    inbound.reply.send_message(Status::failed, "no search provider opens this result");
    return;
  }
  m_opened = true;
  // Opening runs the answered resource's action, as the desktop's search does.
  InvokeRequest run{door::ActionAddress{opened->id, address->action_id}};
  invoke(root, host, run, inbound, std::move(opened));
}

bool ActionEndpoint::hold_for_question(EndpointRoot& root, std::variant<InvokeRequest, ListRequest> request,
                                       const Inbound& inbound, std::string_view resource_id, std::string_view action_id) {
  if (!root.ask_before_refusal(resource_id, action_id)) return false;
  m_held.push_back(Held{std::move(request), inbound, Clock::now() + kAskLimit, std::string(resource_id),
                        std::string(action_id)});
  return true;
}

bool ActionEndpoint::hold_for_reading(EndpointRoot& root, std::variant<InvokeRequest, ListRequest> request,
                                      const Inbound& inbound, std::string_view resource_id) {
  if (!root.read_before_answer(resource_id)) return false;
  m_held.push_back(Held{std::move(request), inbound, Clock::now() + kAskLimit, std::string(resource_id), {}});
  return true;
}

bool ActionEndpoint::judge_held(EndpointRoot& root, host::ActionHost& host) {
  if (m_held.empty() || m_ending) return false;
  const auto now = Clock::now();
  std::vector<Held> due;
  for (auto it = m_held.begin(); it != m_held.end();) {
    const bool gone = !it->inbound.reply.connected();
    if (gone || now >= it->deadline || !root.still_asking(it->resource_id, it->action_id)) {
      if (!gone) due.push_back(std::move(*it));
      it = m_held.erase(it);
    } else {
      ++it;
    }
  }
  bool invoked = false;
  for (const Held& held : due) {
    try {
      if (const auto* listing = std::get_if<ListRequest>(&held.request)) {
        list(root, *listing, held.inbound, /*asked=*/true);
      } else {
        invoked = true;
        invoke(root, host, std::get<InvokeRequest>(held.request), held.inbound, std::nullopt, /*asked=*/true);
      }
    } catch (const std::exception& e) {
      base::log::warn("action endpoint request failed", {.op = "action_endpoint_request", .error = e.what()});
      held.inbound.reply.send_message(Status::failed, fmt::format("the request failed: {}", e.what()));
    }
  }
  return invoked;
}

void ActionEndpoint::invoke(EndpointRoot& root, host::ActionHost& host, const InvokeRequest& request,
                            const Inbound& inbound, std::optional<resource::Resource> opened, bool asked) {
  const Reply& reply = inbound.reply;
  if (m_in_flight->load() + m_held.size() >= m_options.max_in_flight) {
    reply.send_message(Status::refused, kTooManyWaiting);
    return;
  }
  // What the resource is listed from is read first when the root reads it elsewhere: the request
  // is answered from the resource as it is now.
  if (!asked && !opened && hold_for_reading(root, request, inbound, request.address.resource_id)) return;
  executor::Executor& exec = host.executor();
  ExecutorHooks hooks{exec};
  // The first look-up is kept, so the executor runs the very spec checked below (and
  // the root builds the resource once, not twice).
  std::optional<resource::Resource> looked_up = std::move(opened);
  exec.set_resolver([&root, &looked_up](std::string_view id) -> std::optional<resource::Resource> {
    if (looked_up && looked_up->id == id) return looked_up;
    looked_up = root.resolve_resource(id);
    return looked_up;
  });
  const auto ctx = context::ActionContext{.caller = context::Caller::external(inbound.uid)};

  // The endpoint's own checks need the action spec before anything runs.
  auto found = exec.find(request.address.resource_id);
  // A resource or action the root does not hold may be in what it is asked again first (a
  // service absent at start, a listing read before the item came): the request waits for that.
  if (!found) {
    const auto refused = root.refusal(request.address.resource_id, {});
    if (!asked && hold_for_question(root, request, inbound, request.address.resource_id, {})) return;
    reply.send_message(Status::failed,
                       refused ? *refused : ActionError::unknown_resource(request.address.resource_id).to_string());
    return;
  }
  const resource::ActionSpec* spec = found->find_action(request.address.action_id);
  if (!spec) {
    if (!asked && hold_for_question(root, request, inbound, request.address.resource_id, request.address.action_id)) return;
    if (auto refused = root.refusal(request.address.resource_id, request.address.action_id)) {
      reply.send_message(Status::failed, *refused);
      return;
    }
    // The resource may have been built while what publishes the action was still being set up,
    // which ended before the root was asked for a refusal: it is read once more before the
    // action is called missing.
    looked_up.reset();
    found = exec.find(request.address.resource_id);
    if (found) spec = found->find_action(request.address.action_id);
  }
  if (!spec) {
    reply.send_message(Status::failed,
                       ActionError::missing_action(request.address.resource_id, request.address.action_id).to_string());
    return;
  }
  if (spec->operation_type && *spec->operation_type == executor::kControlInvokeType) {
    reply.send_message(Status::refused, kControlRefused);
    return;
  }
  if ((spec->is_destructive || spec->is_privileged) && !request.confirm) {
    reply.send_message(Status::refused, kConfirmRequired);
    return;
  }

  const RequestId id = next_request_id();
  std::optional<RouteResult> routed;
  exec.set_operation_sink([&](const executor::Operation& op) -> std::expected<void, ActionError> {
    // An encoder may still produce a control request; it never reaches the root from outside.
    if (op.request.operation_type == executor::kControlInvokeType) {
      return std::unexpected(ActionError::refused(std::string(kControlRefused)));
    }
    routed = root.start_operation(id, op);
    return {};
  });
  auto result = exec.invoke(ctx, request.address, ActionArgs(request.args), m_document);
  if (!result) {
    reply.send_message(status_for(result.error()), result.error().to_string());
    return;
  }
  if (result->typed && result->pending) {
    reply.send(Status::running);
    m_waiting.push_back(Waiting{id, reply, Clock::now() + m_options.outcome_timeout, false, {}, std::move(result->pending)});
    count_in_flight();
    return;
  }
  if (result->typed && !result->message.empty()) {
    reply.send_message(Status::handled, result->message);
    return;
  }
  if (result->typed || !routed) {
    reply.send(Status::handled);
    return;
  }
  switch (routed->kind) {
    case RouteResult::Kind::not_handled:
      reply.send_message(Status::not_handled, kNotHandled);
      return;
    case RouteResult::Kind::failed:
      reply.send_message(Status::failed, routed->message);
      return;
    case RouteResult::Kind::handled:
      reply.send(Status::handled);
      return;
    case RouteResult::Kind::started:
      break;
  }
  reply.send(Status::running);
  m_waiting.push_back(Waiting{id, reply, Clock::now() + m_options.outcome_timeout});
  count_in_flight();
}

void ActionEndpoint::await_outcome(const RequestId& id, std::function<void(const FinalOutcome&)> done) {
  // Nobody waits on a line, so there is nothing to time out or cancel: only the answer matters.
  m_waiting.push_back(Waiting{id, std::nullopt, Clock::time_point::max(), true, std::move(done)});
}

std::optional<FinalOutcome> ActionEndpoint::pending_outcome(const PendingOutcome& pending) {
  if (m_document == nullptr) return FinalOutcome{FinalOutcome::Kind::failed, "", "typed action needs a document"};
  // Work under way is not withdrawn when its caller leaves: it ends with what it did.
  auto ended = pending(*m_document);
  if (!ended) return std::nullopt;
  if (!*ended) {
    const bool refused = status_for(ended->error()) == Status::refused;
    return FinalOutcome{refused ? FinalOutcome::Kind::refused : FinalOutcome::Kind::failed, "", ended->error().to_string()};
  }
  return FinalOutcome{FinalOutcome::Kind::succeeded, "", std::move(**ended)};
}

void ActionEndpoint::count_in_flight() {
  // Only outside requests count against the bound outside callers are held to.
  m_in_flight->store(static_cast<std::size_t>(
      std::count_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.reply.has_value(); })));
}

bool ActionEndpoint::collect_outcomes(EndpointRoot& root) {
  bool changed = false;
  const auto now = Clock::now();
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    Waiting& w = *it;
    const bool gone = !w.answered && !w.reply->connected();
    const bool late = !w.answered && now >= w.deadline;
    // Asked once with cancel when the client leaves or gives up; later only looked at, so the
    // root still gets to report, and clear, what it started.
    std::optional<FinalOutcome> outcome;
    try {
      outcome = w.pending ? pending_outcome(w.pending) : root.outcome(w.id, gone || late);
    } catch (const std::exception& e) {
      outcome = FinalOutcome{FinalOutcome::Kind::failed, "", fmt::format("the outcome could not be read: {}", e.what())};
    }
    if (gone || late || outcome) changed = true;
    if (outcome) {
      if (!w.answered) send_outcome(*w.reply, *outcome);
      auto done = std::move(w.done);
      it = m_waiting.erase(it);
      if (done) done(*outcome);
      continue;
    }
    if (late) {
      w.reply->send(Status::failed,
                   nlohmann::ordered_json{{"message", fmt::format("no outcome within {} s; the operation may still be running",
                                                                  m_options.outcome_timeout.count() / 1000)},
                                          {"code", kNoOutcomeCode}});
    }
    if (gone || late) w.answered = true;
    ++it;
  }
  count_in_flight();
  return changed;
}

}  // namespace zorv_actions::endpoint
