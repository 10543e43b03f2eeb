#pragma once
// The line protocol of the local action endpoint. A client writes one JSON object per line and
// reads one or more JSON answer lines back; every answer carries a "status", and "running" is the
// only status that another line follows.
//
//   {"op":"list"}                                        whole catalogue
//   {"op":"list","resource":"settings.section:sound"}     one resource
//   {"op":"invoke","resource":"...","action":"...","args":{...},"confirm":true}
//   {"op":"search","query":"vpn"}                         ("limit" optional, at most 256)
//   {"op":"open","result":"<id of a search result>"}
//
// Parsing is strict: an unknown member, a member of the wrong type or nesting deeper than
// `kMaxDepth` is an error, so a typo never silently turns into a different request.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorv_actions/door.hpp"
#include "zorv_actions/resource.hpp"

namespace zorv_actions::endpoint {

// Longest request line; a longer one is answered with an error and the connection is closed.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
// Deepest nesting of arrays and objects a request may hold.
inline constexpr int kMaxDepth = 32;
// Most results a search answers.
inline constexpr std::size_t kMaxSearchResults = 256;

struct ListRequest {
  std::optional<std::string> resource_id;  // none: the whole catalogue
  friend bool operator==(const ListRequest&, const ListRequest&) = default;
};

struct InvokeRequest {
  door::ActionAddress address;
  nlohmann::json args = nlohmann::json::object();
  bool confirm = false;  // the caller explicitly asks to run a destructive or privileged action
  friend bool operator==(const InvokeRequest&, const InvokeRequest&) = default;
};

struct SearchRequest {
  std::string query;
  std::size_t limit = kMaxSearchResults;
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

struct OpenRequest {
  std::string result_id;
  friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

using Request = std::variant<ListRequest, InvokeRequest, SearchRequest, OpenRequest>;

// One request line (without its newline); the error is a sentence for the client.
[[nodiscard]] std::expected<Request, std::string> parse_request(std::string_view line);

// ---- answers ----

enum class Status : std::uint8_t {
  ok,           // list, search: the answer is in the line
  running,      // the operation started; its outcome follows on another line
  handled,      // finished at once
  succeeded,    // the outcome of a started operation
  failed,       // refused by the application or failed, with a message
  cancelled,    // the operation was cancelled
  refused,      // the endpoint's own policy refused the request
  not_handled,  // nothing in the application takes this request
  error,        // the request itself was malformed
};

[[nodiscard]] std::string_view status_name(Status status);
[[nodiscard]] std::optional<Status> status_from_name(std::string_view name);
// Every status but `running` ends the answer to a request.
[[nodiscard]] constexpr bool is_final(Status status) { return status != Status::running; }

// One answer line, newline included: {"status":..., <extra members>}.
[[nodiscard]] std::string answer_line(Status status, const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
[[nodiscard]] std::string message_line(Status status, std::string_view message);

// The messages of a connection refused at the door. The endpoint writes one and closes the
// connection without reading a request from it, so a client that reads one sends nothing more,
// however soon after the line the close reaches it.
inline constexpr std::string_view kTooManyConnections = "too many connections; try again later";
inline constexpr std::string_view kOtherUserRefused = "connections are accepted only from the same user";
[[nodiscard]] constexpr bool refused_at_the_door(std::string_view message) {
  return message == kTooManyConnections || message == kOtherUserRefused;
}

// A resource as the endpoint lists it: id, kind, title, icon, actions and children.
[[nodiscard]] nlohmann::ordered_json resource_json(const resource::Resource& resource);

// The prefix the desktop search puts before an action address in a result id.
inline constexpr std::string_view kActionResultPrefix = "\x01" "action\x1f";
// The action address a search result opens, when its id carries one.
[[nodiscard]] std::optional<door::ActionAddress> result_address(std::string_view result_id);

}  // namespace zorv_actions::endpoint
