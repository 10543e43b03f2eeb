/*
 * Adapts the root widget to the interface the action endpoint works against, and ties that
 * endpoint into a program's start and its UI loop. Lookups and searches copy results out of the
 * widget tree, while operations are translated into widget requests and the answers mapped back to
 * the endpoint's own kinds. An operation goes in through start_operation, and outcome asks for its
 * end under the same id. At start the socket path is settled first, then the instance lock is
 * taken, and only then does the endpoint listen.
 */
#include "zorv_ui/action_endpoint/widget_root.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "zorv_actions/endpoint/local_socket.hpp"
#include "zorv_ui/search/search_provider.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace zorv_ui::action_endpoint {

namespace ep = zorv_actions::endpoint;
using zorv_actions::resource::Resource;

std::vector<Resource> WidgetRoot::resources() {
  std::vector<Resource> out;
  for (const auto& r : m_root.resources()) {
    // Null entries are skipped. The cast makes the copy hold just the Resource part of whatever
    // the tree holds, so the list does not refer back to the widgets.
    if (r) out.push_back(static_cast<const Resource&>(*r));
  }
  return out;
}

std::optional<Resource> WidgetRoot::resolve_resource(std::string_view id) {
  auto resolved = m_root.resolve_resource(id);
  if (!resolved) return std::nullopt;
  return resolved->resource;
}

std::vector<ep::SearchResult> WidgetRoot::search(std::string_view query, std::size_t limit) {
  std::vector<ep::SearchResult> out;
  for (const auto& provider : m_root.search_providers()) {
    // This test also guards the subtraction below: both sizes are unsigned, so limit - out.size()
    // would wrap around if out were already larger. With a limit of 10 and 7 results from the
    // first provider, the second is asked for 3; once 10 are in, the remaining providers are not
    // queried.
    if (!provider || out.size() >= limit) continue;
    for (auto& entry : provider->query_limited(query, limit - out.size())) {
      out.push_back(ep::SearchResult{std::move(entry.provider_name), std::move(entry.id), std::move(entry.title),
                                     std::move(entry.subtitle), entry.icon});
    }
  }
  return out;
}

std::optional<Resource> WidgetRoot::open_result(const zorv_actions::door::ActionAddress& address) {
  for (const auto& provider : m_root.search_providers()) {
    if (!provider) continue;
    // The first provider that can open the address wins, so the order of search_providers decides
    // between two that could.
    if (auto resource = provider->open(address)) return *resource;
  }
  return std::nullopt;
}

widget::OperationRequest operation_request(const ep::RequestId& id, const zorv_actions::executor::Operation& op) {
  widget::OperationRequest request;
  request.id = id;
  request.body.mode = op.mode;
  request.body.kind = op.request.operation_type;
  request.body.payload = op.request.payload;
  const auto& caller = op.context.caller;
  // The origin is "local" for an in-process caller, "unix:uid=1000" for an outside caller whose
  // uid is 1000, and plain "unix" when the uid is not known.
  request.body.context.origin = caller.is_in_process() ? std::string("local")
                                : caller.uid            ? fmt::format("unix:uid={}", *caller.uid)
                                                        : std::string("unix");
  // Left unset for in-process callers even if they carry a uid, so a peer uid in the request means
  // that it came from outside.
  if (!caller.is_in_process() && caller.uid) request.body.context.peer_uid = *caller.uid;
  request.body.context.action_resource = op.address.resource_id;
  request.body.context.action_id = op.address.action_id;
  return request;
}

ep::RouteResult WidgetRoot::start_operation(const ep::RequestId& id, const zorv_actions::executor::Operation& op) {
  const auto answer = m_root.start_resource_operation_with_document(operation_request(id, op));
  // Each answer type maps to one route kind, and whatever is not Failed, Started or Handled counts
  // as not handled. Only a failure carries text along.
  return std::visit(
      [](const auto& a) -> ep::RouteResult {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, widget::Failed>) {
          return {ep::RouteResult::Kind::failed, a.message};
        } else if constexpr (std::is_same_v<T, widget::Started>) {
          return {ep::RouteResult::Kind::started, {}};
        } else if constexpr (std::is_same_v<T, widget::Handled>) {
          return {ep::RouteResult::Kind::handled, {}};
        } else {
          return {ep::RouteResult::Kind::not_handled, {}};
        }
      },
      answer);
}

std::optional<ep::FinalOutcome> WidgetRoot::outcome(const ep::RequestId& id, bool cancel) {
  // Despite its name, this call reports successes and cancellations as well as failures. An empty
  // answer means that the root has no outcome to give for this id, and it is passed on as such.
  auto o = m_root.operation_failure(id, cancel);
  if (!o) return std::nullopt;
  ep::FinalOutcome out;
  switch (o->kind) {
    case widget::OperationOutcome::Kind::succeeded:
      out.kind = ep::FinalOutcome::Kind::succeeded;
      break;
    case widget::OperationOutcome::Kind::failed:
      out.kind = ep::FinalOutcome::Kind::failed;
      break;
    case widget::OperationOutcome::Kind::cancelled:
      out.kind = ep::FinalOutcome::Kind::cancelled;
      break;
  }
  out.code = std::move(o->code);
  out.message = std::move(o->message);
  return out;
}

bool serve_pending(ep::ActionEndpoint& endpoint, widget::Widget& root, zorv_actions::host::ActionHost& host) {
  // The adapter holds nothing but a reference to the root, so one is made per call; it is gone
  // when the call returns.
  WidgetRoot adapter(root);
  return endpoint.serve_pending(adapter, host);
}

void run_serving(launch::EventLoop& loop, launch::Backend& backend, ep::ActionEndpoint& endpoint,
                 zorv_actions::host::ActionHost& host) {
  while (!backend.should_quit()) {
    if (serve_pending(endpoint, loop.root(), host)) loop.waker().notify();
    loop.run_once();
    if (serve_pending(endpoint, loop.root(), host)) loop.waker().notify();
    // Checked again because the pass itself may have led to the quit; waiting first would hold up
    // the end of the loop until something woke it.
    if (backend.should_quit()) break;
    loop.wait();
  }
  loop.waker().shut_down();
}

int run_with_actions(launch::LaunchDescriptor& d, launch::Backend& backend,
                     std::optional<std::filesystem::path> socket_path) {
  return launch::run_prepared(d, backend, [&socket_path](app::App& app) -> std::expected<void, std::string> {
    // Only a program that registered its actions and asked for them to be published is reachable.
    if (!app.publish_actions) return {};
    // A path given by the caller skips the lookup. Failing to find a default one is only logged,
    // and the empty return lets the program start without an endpoint.
    if (!socket_path) {
      auto path = ep::default_socket_path();
      if (!path) {
        base::log::warn("action endpoint not started", {.op = "action_endpoint_start", .error = path.error()});
        return {};
      }
      socket_path = std::move(*path);
    }
    // Taken already by a start that checked for a running instance; another process holding it
    // serves this socket, and this one must neither take its socket for stale nor run unreachable.
    const auto held = ep::hold_instance_lock(*socket_path);
    // Two different refusals: the lock attempt itself failed, or it worked and found the lock held
    // elsewhere. Both must return before listen touches the socket.
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected(fmt::format("another process already serves {}", socket_path->string()));
    // Made before the loop, on the waker the loop then takes (the current one), so requests that
    // arrive while the program still builds its window wait for the loop's first pass.
    const wake::WakeHandle wake = wake::WakeHandle::create();
    // A request only pokes the loop: a list or a search is answered without a pass, which would
    // lay out and draw the whole window for nothing.
    if (auto ok = app.endpoint().listen(*socket_path, [wake] { wake.poke(); }); !ok) {
      return std::unexpected(fmt::format("the action endpoint did not start: {}", ok.error()));
    }
    return {};
  });
}

}  // namespace zorv_ui::action_endpoint
