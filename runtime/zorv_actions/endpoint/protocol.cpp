/*
 * Translates between the endpoint's JSON lines and its typed requests and answers. An incoming
 * line passes `parse_request`, which checks the raw text first, parses it, and picks a parser by
 * the "op" field; that parser rejects unknown fields before it reads the known ones. Outgoing
 * answers are built as ordered JSON, so members appear in the order they were added, and
 * `answer_line` closes each with a newline. Bad requests are returned as error text rather than
 * thrown, and nothing is kept between calls.
 */
#include "zorv_actions/endpoint/protocol.hpp"

#include "base/json/depth.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

namespace zorv_actions::endpoint {

namespace {

using Json = nlohmann::json;

// The position of each name must equal the numeric value of its `Status`, because `status_name`
// and `status_from_name` convert by index alone. A status added or moved in the enum needs the
// same change here.
constexpr std::array<std::string_view, 9> kStatusNames = {
    "ok", "running", "handled", "succeeded", "failed", "cancelled", "refused", "not_handled", "error",
};

// The indent of -1 keeps the value on one line, and JSON escapes newlines inside strings, so the
// one that `answer_line` appends is the only one. Without replacement, invalid UTF-8 would make
// the dump throw.
std::string dump(const nlohmann::ordered_json& value) {
  // Replacement keeps a line writable whatever bytes an id holds.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Refuses members outside `allowed`.
std::expected<void, std::string> only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
  // A misspelt field is reported instead of ignored: {"op":"list","resorce":"x"} fails by name
  // rather than passing as a list without a resource.
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const auto name : allowed) known = known || it.key() == name;
    if (!known) return std::unexpected(fmt::format("unknown field \"{}\"", it.key()));
  }
  return {};
}

// An explicit null is refused as not being a string, while an empty string is accepted and left
// for later code to judge.
std::expected<std::string, std::string> required_string(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(fmt::format("missing field \"{}\"", name));
  if (!it->is_string()) return std::unexpected(fmt::format("field \"{}\" must be a string", name));
  return it->get<std::string>();
}

// The two layers tell different things: the outer one carries an error, the inner one is empty
// when the field is absent. A field that is present with a wrong type, null included, is an error
// and does not count as absent.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view name) {
  if (!object.contains(name)) return std::optional<std::string>{};
  auto value = required_string(object, name);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

std::expected<Request, std::string> parse_list(const Json& object) {
  if (auto ok = only_members(object, {"op", "resource"}); !ok) return std::unexpected(ok.error());
  auto resource = optional_string(object, "resource");
  if (!resource) return std::unexpected(resource.error());
  return ListRequest{std::move(*resource)};
}

std::expected<Request, std::string> parse_invoke(const Json& object) {
  if (auto ok = only_members(object, {"op", "resource", "action", "args", "confirm"}); !ok) {
    return std::unexpected(ok.error());
  }
  auto resource = required_string(object, "resource");
  if (!resource) return std::unexpected(resource.error());
  auto action = required_string(object, "action");
  if (!action) return std::unexpected(action.error());
  InvokeRequest request;
  request.address = door::ActionAddress{std::move(*resource), std::move(*action)};
  // When "args" is absent, `request.args` keeps its default. The contents are not checked against
  // the action's parameters here.
  if (auto it = object.find("args"); it != object.end()) {
    if (!it->is_object()) return std::unexpected(std::string("field \"args\" must be an object"));
    request.args = *it;
  }
  if (auto it = object.find("confirm"); it != object.end()) {
    // Only a real JSON boolean counts, so "true" in quotes or the number 1 cannot pass as consent
    // to a destructive or privileged action.
    if (!it->is_boolean()) return std::unexpected(std::string("field \"confirm\" must be true or false"));
    request.confirm = it->get<bool>();
  }
  return request;
}

std::expected<Request, std::string> parse_search(const Json& object) {
  if (auto ok = only_members(object, {"op", "query", "limit"}); !ok) return std::unexpected(ok.error());
  auto query = required_string(object, "query");
  if (!query) return std::unexpected(query.error());
  SearchRequest request{std::move(*query)};
  if (auto it = object.find("limit"); it != object.end()) {
    // The JSON reader stores whole numbers from 0 up as unsigned, so -1, 2.0 and "5" are all
    // refused, while 0 passes.
    if (!it->is_number_unsigned()) return std::unexpected(std::string("field \"limit\" must be a whole number"));
    // A limit that is too large is lowered to the maximum instead of refused, and the comparison
    // is made in 64 bits before the value is stored.
    request.limit = std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxSearchResults);
  }
  return request;
}

// The result id is taken as it comes; whether it names an action is decided separately by
// `result_address`.
std::expected<Request, std::string> parse_open(const Json& object) {
  if (auto ok = only_members(object, {"op", "result"}); !ok) return std::unexpected(ok.error());
  auto result = required_string(object, "result");
  if (!result) return std::unexpected(result.error());
  return OpenRequest{std::move(*result)};
}

std::string_view effect_name(std::uint8_t effect_class) {
  switch (effect_class) {
    case resource::kEffectPreference:
      return "preference";
    case resource::kEffectOperation:
      return "operation";
    case resource::kEffectNavigation:
      return "navigation";
    default:
      return "unknown";
  }
}

// A value matching no case falls through to the last line and is reported as text.
std::string_view param_kind_name(params::ParamKind kind) {
  switch (kind) {
    case params::ParamKind::Choice:
      return "choice";
    case params::ParamKind::FreeText:
      return "text";
    case params::ParamKind::Number:
      return "number";
    case params::ParamKind::Boolean:
      return "boolean";
  }
  return "text";
}

nlohmann::ordered_json param_json(const params::ActionParam& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = p.name;
  out["title"] = p.title;
  if (p.description) out["description"] = *p.description;
  out["kind"] = param_kind_name(p.kind);
  out["required"] = p.required;
  out["repeated"] = p.repeated;
  // Optional members are left out when there is nothing to say, rather than written as null or an
  // empty list, so a client must test for their presence.
  if (!p.allowed_values.empty()) out["allowed_values"] = p.allowed_values;
  // The schema goes through text to become the ordered JSON type used for answers.
  if (p.schema) out["schema"] = nlohmann::ordered_json::parse(p.schema->dump(), nullptr, false);
  return out;
}

nlohmann::ordered_json action_json(const resource::ActionSpec& spec) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = spec.id;
  out["title"] = spec.title;
  if (spec.operation_type) out["operation_type"] = *spec.operation_type;
  out["effect"] = effect_name(spec.effect_class);
  // Both flags are written even when false, so a client can tell from the listing which actions
  // will need "confirm": true.
  out["destructive"] = spec.is_destructive;
  out["privileged"] = spec.is_privileged;
  auto params = nlohmann::ordered_json::array();
  for (const auto& p : spec.params) params.push_back(param_json(p));
  out["params"] = std::move(params);
  return out;
}

}  // namespace

// The order of the checks matters: length, NUL bytes and nesting are judged on the raw text, so
// the parser never sees a line that breaks those limits. A line of exactly `kMaxLineBytes` still
// passes.
std::expected<Request, std::string> parse_request(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::unexpected(std::string("request line is too long"));
  // The JSON reader takes a NUL for the end of its input: whatever follows one would be dropped
  // unseen, and the line answered as if it were only its first part.
  if (line.find('\0') != std::string_view::npos) return std::unexpected(std::string("request line holds a NUL byte"));
  // The parser and everything that later walks the value recurse per level.
  if (base::json::nests_deeper_than(line, kMaxDepth)) {
    return std::unexpected(fmt::format("request nests deeper than {} levels", kMaxDepth));
  }
  // With exceptions switched off, bad input gives a discarded value, which must be tested before
  // anything else is asked of it.
  Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded()) return std::unexpected(std::string("request is not valid JSON"));
  if (!object.is_object()) return std::unexpected(std::string("request must be a JSON object"));
  auto op = required_string(object, "op");
  if (!op) return std::unexpected(op.error());
  if (*op == "list") return parse_list(object);
  if (*op == "invoke") return parse_invoke(object);
  if (*op == "search") return parse_search(object);
  if (*op == "open") return parse_open(object);
  return std::unexpected(fmt::format("unknown op \"{}\"", *op));
}

// `at` throws for a value beyond the table instead of reading past its end.
std::string_view status_name(Status status) { return kStatusNames.at(static_cast<std::size_t>(status)); }

std::optional<Status> status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<Status>(i);
  }
  return std::nullopt;
}

// Members of `extra` follow the status, so "failed" with a message of "x" gives
// {"status":"failed","message":"x"} and a newline. An `extra` member called "status" would replace
// the value set here, so callers should not use that key. Anything but an object is ignored.
std::string answer_line(Status status, const nlohmann::ordered_json& extra) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["status"] = status_name(status);
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) line[it.key()] = it.value();
  }
  std::string text = dump(line);
  text.push_back('\n');
  return text;
}

std::string message_line(Status status, std::string_view message) {
  // The inner pair starts with a string, so the library reads the braces as an object with one
  // member and not as an array.
  return answer_line(status, nlohmann::ordered_json{{"message", message}});
}

// Calls itself for each child, so the answer nests as deep as the resource tree. "actions" and
// "children" are present even when empty, unlike "icon".
nlohmann::ordered_json resource_json(const resource::Resource& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = r.id;
  out["kind"] = r.kind;
  out["title"] = r.title;
  if (r.icon) out["icon"] = *r.icon;
  auto actions = nlohmann::ordered_json::array();
  for (const auto& spec : r.actions) actions.push_back(action_json(spec));
  out["actions"] = std::move(actions);
  auto children = nlohmann::ordered_json::array();
  for (const auto& child : r.children) children.push_back(resource_json(child));
  out["children"] = std::move(children);
  return out;
}

// An empty result covers both an id without the prefix and one whose remainder `decode` does not
// accept; callers cannot tell the two apart. An id that is only the prefix hands `decode` an empty
// string.
std::optional<door::ActionAddress> result_address(std::string_view result_id) {
  if (!result_id.starts_with(kActionResultPrefix)) return std::nullopt;
  return door::ActionAddress::decode(result_id.substr(kActionResultPrefix.size()));
}

}  // namespace zorv_actions::endpoint
