#pragma once
// The local action endpoint over the toolkit: the root widget as the endpoint sees it, and the UI
// loop that serves the endpoint on every pass.
//
// A launched program gets it through `run_with_actions`: the application object owns the
// endpoint, and its UI loop serves it on every pass.
#include <filesystem>
#include <optional>

#include "zorv_actions/endpoint/endpoint.hpp"
#include "zorv_actions/endpoint/resource_resolution.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/launch/launch.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::action_endpoint {

// The root widget through the widget interface: `resources`, `resolve_resource`,
// `search_providers`, `start_resource_operation_with_document` and `operation_failure`.
class WidgetRoot final : public zorv_actions::endpoint::EndpointRoot {
 public:
  explicit WidgetRoot(widget::Widget& root) : m_root(root) {}

  std::vector<zorv_actions::resource::Resource> resources() override;
  std::optional<zorv_actions::resource::Resource> resolve_resource(std::string_view id) override;
  std::optional<std::string> refusal(std::string_view id, std::string_view action_id) override {
    return m_root.request_refusal(id, action_id);
  }
  bool ask_before_refusal(std::string_view id, std::string_view action_id) override {
    return m_root.ask_before_refusal(id, action_id);
  }
  bool read_before_answer(std::string_view id) override { return m_root.read_before_answer(id); }
  bool still_asking(std::string_view id, std::string_view action_id) override {
    return m_root.asking_before_refusal(id, action_id);
  }
  std::vector<zorv_actions::endpoint::SearchResult> search(std::string_view query, std::size_t limit) override;
  std::optional<zorv_actions::resource::Resource> open_result(const zorv_actions::door::ActionAddress& address) override;
  zorv_actions::endpoint::RouteResult start_operation(const zorv_actions::endpoint::RequestId& id,
                                                     const zorv_actions::executor::Operation& operation) override;
  std::optional<zorv_actions::endpoint::FinalOutcome> outcome(const zorv_actions::endpoint::RequestId& id,
                                                              bool cancel) override;

 private:
  widget::Widget& m_root;
};

// The request as the widget tree receives it from an outside caller.
[[nodiscard]] widget::OperationRequest operation_request(const zorv_actions::endpoint::RequestId& id,
                                                         const zorv_actions::executor::Operation& operation);

// Serves the endpoint's pending requests against `root` (UI thread); true when the loop owes a
// pass (`ActionEndpoint::serve_pending`).
bool serve_pending(zorv_actions::endpoint::ActionEndpoint& endpoint, widget::Widget& root,
                   zorv_actions::host::ActionHost& host);

// Runs `loop` until the backend asks to quit, serving `endpoint` (one besides the application's
// own, which the loop serves itself) before each pass (so a request
// takes effect in that pass's sync) and after it (so an outcome the pass produced goes out at
// once). Shuts the loop's wake-ups down at the end, as `EventLoop::run` does.
void run_serving(launch::EventLoop& loop, launch::Backend& backend, zorv_actions::endpoint::ActionEndpoint& endpoint,
                 zorv_actions::host::ActionHost& host);

// `launch::run_with_backend` with the application's local action endpoint listening on
// `socket_path` (by default the user's runtime folder), for a program whose `register_actions`
// set `App::publish_actions`. This process must hold the socket's instance lock (it takes it
// when free); a socket that cannot be set up, or one another process holds, is a failed start
// (status 1, the reason on standard error). Without a runtime folder the program runs
// unreachable. Answers the exit status.
int run_with_actions(launch::LaunchDescriptor& descriptor, launch::Backend& backend,
                     std::optional<std::filesystem::path> socket_path = std::nullopt);

}  // namespace zorv_ui::action_endpoint
