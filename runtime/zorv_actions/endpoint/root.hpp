#pragma once
// What the endpoint needs of the application's root widget, seen from the action framework: its
// catalogue, its search providers and the routing of operation requests. The toolkit supplies the
// implementation over its widget interface (zorv_ui/action_endpoint); tests supply small fakes.
// Every call happens on the UI thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv_actions/door.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_actions/resource.hpp"

namespace zorv_actions::endpoint {

using RequestId = std::array<std::uint8_t, 16>;

// How the root answered a request it was handed.
struct RouteResult {
  enum class Kind : std::uint8_t { not_handled, failed, started, handled };
  Kind kind = Kind::not_handled;
  std::string message;  // failed only
};

// The final report on a started request.
struct FinalOutcome {
  // refused: a started typed action that found the request was not one it takes.
  enum class Kind : std::uint8_t { succeeded, failed, cancelled, refused };
  Kind kind = Kind::succeeded;
  std::string code;
  std::string message;
};

struct SearchResult {
  std::string provider;
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::uint32_t> icon;
};

class EndpointRoot {
 public:
  virtual ~EndpointRoot() = default;
  // The whole catalogue.
  virtual std::vector<resource::Resource> resources() = 0;
  // One resource by id; none when nothing has it.
  virtual std::optional<resource::Resource> resolve_resource(std::string_view id) = 0;
  // Why a request for action `action_id` of resource `id`, which it does not publish, is refused
  // (the service behind it is absent, say); `action_id` is empty when the resource itself is
  // missing. None when a missing action or resource is simply missing.
  virtual std::optional<std::string> refusal(std::string_view id, std::string_view action_id) {
    (void)id;
    (void)action_id;
    return std::nullopt;
  }
  // Asked for a resource or an action the root does not hold: what that stands on may have
  // changed since it was last asked (a service absent at start that has come up since, a listing
  // read before the item came). Asks it again now, once, and answers true while that question
  // runs, the request then waiting for its answer (`still_asking`) before it is judged again.
  // False when there is nothing to ask.
  virtual bool ask_before_refusal(std::string_view id, std::string_view action_id) {
    (void)id;
    (void)action_id;
    return false;
  }
  // Asked before a request naming resource `id` (empty: the whole catalogue) is answered: a root
  // that lists the resource from a reading made elsewhere (a file read on a worker) starts one and
  // answers true, the request then waiting for it (`still_asking`) before it is answered from what
  // was read. False: answered at once.
  virtual bool read_before_answer(std::string_view id) {
    (void)id;
    return false;
  }
  virtual bool still_asking(std::string_view id, std::string_view action_id) {
    (void)id;
    (void)action_id;
    return false;
  }
  // At most `limit` results of every search provider of the root, provider by provider.
  virtual std::vector<SearchResult> search(std::string_view query, std::size_t limit) = 0;
  // The resource a search result's address opens, asked of the providers in turn.
  virtual std::optional<resource::Resource> open_result(const door::ActionAddress& address) = 0;
  // Hands an encoded operation to the root, as request `id`.
  virtual RouteResult start_operation(const RequestId& id, const executor::Operation& operation) = 0;
  // The outcome of a started request; none while it still runs.
  virtual std::optional<FinalOutcome> outcome(const RequestId& id, bool cancel) = 0;
};

}  // namespace zorv_actions::endpoint
