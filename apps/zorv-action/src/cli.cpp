/*
 * Turns command-line words into one JSON request, sends it to the application's socket and renders
 * the answers with an exit status. Parsing touches no socket, so the argument values it puts in
 * the request are provisional. When an invocation has arguments, `run` first lists the resource on
 * the same connection and rereads the typed texts by the kinds declared there. Answers are printed
 * as they arrive, and the last one decides the exit status. In the text form, ids, titles and
 * messages pass through `printable` before they reach the terminal.
 */
#include "cli.hpp"

#include <fmt/format.h>

#include <ostream>
#include <vector>

#include "zorv_actions/endpoint/client.hpp"
#include "zorv_actions/endpoint/protocol.hpp"

namespace zorv_action {

namespace {

namespace ep = zorv_actions::endpoint;
using nlohmann::json;

// A missing key, a value of another type and an `object` that is not a JSON object all give an
// empty string, because `find` on a non-object returns `end()`. Callers can therefore test for
// emptiness without handling JSON type errors.
std::string text_of(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Control bytes would garble a terminal; ids keep them only in the JSON form.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where `char` is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 0x20`
    // test. The cast keeps them out of the escape branch, so accented titles print unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // An escape byte 0x1b becomes the four visible characters `\x1b`.
      out += fmt::format("\\x{:02x}", u);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Writes a resource before its children, so the output keeps the listing's order and the
// indentation alone shows the nesting.
void format_tree(const json& resource, int depth, std::string& out) {
  // The empty string padded to `depth * 2` columns is the indentation: depth 0 adds nothing, depth
  // 2 adds four spaces.
  out += fmt::format("{:{}}{}  {}\n", "", depth * 2, printable(text_of(resource, "id")),
                     printable(text_of(resource, "title")));
  if (auto it = resource.find("children"); it != resource.end() && it->is_array()) {
    for (const auto& child : *it) format_tree(child, depth + 1, out);
  }
}

// The detailed form of one resource: its own line, its actions with their parameters, then its
// direct children by id and title only. It does not recurse; `format_tree` does that.
void format_resource(const json& resource, std::string& out) {
  out += fmt::format("{}  {} ({})\n", printable(text_of(resource, "id")), printable(text_of(resource, "title")),
                     printable(text_of(resource, "kind")));
  const json actions = resource.value("actions", json::array());
  if (!actions.empty()) out += "actions:\n";
  for (const auto& a : actions) {
    // Both marks can appear on one action. They are what tells the user that `--confirm` will be
    // needed.
    std::string marks;
    if (a.value("destructive", false)) marks += " [destructive]";
    if (a.value("privileged", false)) marks += " [privileged]";
    out += fmt::format("  {}  {}{}\n", printable(text_of(a, "id")), printable(text_of(a, "title")), marks);
    for (const auto& p : a.value("params", json::array())) {
      // `detail` grows from the kind to something like `choice, required, one of a|b`. It is
      // escaped once, when printed, which covers the joined values too.
      std::string detail = text_of(p, "kind");
      if (p.value("required", false)) detail += ", required";
      if (auto values = p.find("allowed_values"); values != p.end() && values->is_array()) {
        std::vector<std::string> names;
        // Values that are not strings are shown as JSON, since `get<std::string>` would throw on
        // them: "a" and 5 print as `a|5`.
        for (const auto& v : *values) names.push_back(v.is_string() ? v.get<std::string>() : v.dump());
        detail += fmt::format(", one of {}", fmt::join(names, "|"));
      }
      out += fmt::format("      {}=  {} ({})\n", printable(text_of(p, "name")), printable(text_of(p, "title")),
                         printable(detail));
    }
  }
  const json children = resource.value("children", json::array());
  if (!children.empty()) out += "children:\n";
  for (const auto& child : children) {
    out += fmt::format("  {}  {}\n", printable(text_of(child, "id")), printable(text_of(child, "title")));
  }
}

std::string format_results(const json& results) {
  if (results.empty()) return "no results\n";
  std::string out;
  for (const auto& r : results) {
    // Only the printed form loses the prefix. `parse_command_line` puts it back for `open`, so a
    // handle copied from this output names the same result.
    const std::string id = text_of(r, "id");
    // What `open` takes: the address, without the search's framing bytes.
    const std::string handle = id.starts_with(ep::kActionResultPrefix) ? id.substr(ep::kActionResultPrefix.size()) : id;
    out += fmt::format("{}  {}\n", printable(text_of(r, "title")), printable(handle));
    if (const std::string subtitle = text_of(r, "subtitle"); !subtitle.empty()) {
      out += fmt::format("    {}\n", printable(subtitle));
    }
  }
  return out;
}

}  // namespace

std::string usage() {
  return "usage: zorv-action [--json] [--socket PATH] COMMAND\n"
         "  list [RESOURCE_ID]                                   the catalogue, or one resource\n"
         "  invoke RESOURCE_ID ACTION_ID [name=value ...] [--confirm]\n"
         "                                                       run an action and wait for its outcome\n"
         "  search QUERY                                         search the application's settings\n"
         "  open RESULT_ID                                       open a search result\n"
         "Values are read as the action declares: a choice or text as typed (or a JSON string\n"
         "\"80\"), a number, true/false or list as JSON; a name the action lacks as JSON, else text.\n"
         "--confirm is needed to run a destructive or privileged action.\n"
         "Exit status: 0 success, 1 failed or refused, 2 usage or connection error.\n";
}

json parse_value(std::string_view text) {
  // The `false` turns off exceptions: text that is not JSON comes back as a discarded value
  // instead. So `0.3` gives a number, `loud` gives the text, and an empty text gives an empty
  // string.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return json(std::string(text));
  return value;
}

json argument_value(const json* param, std::string_view text) {
  // A repeated parameter takes a list, so its whole text is read as JSON whatever its kind;
  // otherwise `["a","b"]` for a repeated choice would be sent as one string.
  if (param == nullptr || !param->is_object() || param->value("repeated", false)) return parse_value(text);
  const std::string kind = text_of(*param, "kind");
  // For a choice or a text, `80` must stay the text "80"; `parse_value` would make it a number.
  if (kind != "choice" && kind != "text") return parse_value(text);
  // Scripts written when every value was read as JSON quote their texts; the quotes still go.
  if (json literal = json::parse(text, nullptr, false); !literal.is_discarded() && literal.is_string()) {
    // Only a string literal is unwrapped. `true` or `[1]` is valid JSON too, but falls through and
    // is sent as typed.
    return literal;
  }
  return json(std::string(text));
}

json declared_arguments(const json& listing, std::string_view action_id,
                        const std::vector<std::pair<std::string, std::string>>& typed) {
  // Points into `listing`, so nothing is copied. If it stays null, every value is read by
  // `parse_value`, just as on the command line.
  const json* action = nullptr;
  if (auto resources = listing.find("resources"); resources != listing.end() && resources->is_array()) {
    for (const auto& resource : *resources) {
      if (auto actions = resource.find("actions"); actions != resource.end() && actions->is_array()) {
        for (const auto& a : *actions) {
          // Members that are not objects are skipped. The search ends after the first resource
          // that has the action; within one resource the last match counts.
          if (a.is_object() && text_of(a, "id") == action_id) action = &a;
        }
      }
      if (action != nullptr) break;
    }
  }
  json arguments = json::object();
  for (const auto& [name, text] : typed) {
    const json* declared = nullptr;
    if (action != nullptr) {
      if (auto params = action->find("params"); params != action->end() && params->is_array()) {
        for (const auto& p : *params) {
          if (p.is_object() && text_of(p, "name") == name) declared = &p;
        }
      }
    }
    // A name the action does not declare is still sent, so the endpoint can refuse it by name
    // rather than have it dropped here.
    arguments[name] = argument_value(declared, text);
  }
  return arguments;
}

// Options are sorted out first and may stand anywhere among the words; what is left is the verb
// and its operands. Nothing is sent or looked up here, so a bad line fails before any connection
// is made.
std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args) {
  Command command;
  bool confirm = false;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--json") {
      command.json_output = true;
    } else if (arg == "--confirm") {
      confirm = true;
    } else if (arg == "--socket") {
      // The next word is taken as the path even when it starts with dashes.
      if (i + 1 >= args.size()) return std::unexpected(std::string("--socket needs a path"));
      command.socket = std::filesystem::path(std::string(args[++i]));
    } else if (arg == "-h" || arg == "--help") {
      // An empty error stands for a request for help: `main` then prints the usage without an
      // error line.
      return std::unexpected(std::string());
    } else if (arg.starts_with("--")) {
      // Two dashes make an option. A word with a single dash, other than `-h`, is kept, so `search
      // -5` searches for `-5`.
      return std::unexpected(fmt::format("unknown option {}", arg));
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return std::unexpected(std::string("no command given"));
  const std::string_view verb = words[0];
  // A view into `words`, which must not change from here on. The emptiness check above makes
  // `begin() + 1` valid.
  const std::span<const std::string_view> rest(words.begin() + 1, words.end());
  if (confirm && verb != "invoke") return std::unexpected(std::string("--confirm goes with invoke only"));

  if (verb == "list") {
    if (rest.size() > 1) return std::unexpected(std::string("list takes at most one resource id"));
    command.request = {{"op", "list"}};
    if (!rest.empty()) command.request["resource"] = std::string(rest[0]);
  } else if (verb == "invoke") {
    if (rest.size() < 2) return std::unexpected(std::string("invoke needs a resource id and an action id"));
    json arguments = json::object();
    for (const auto word : rest.subspan(2)) {
      // The first `=` splits the word, so a value may contain more: `a=b=c` gives name `a` and
      // value `b=c`. An empty value is accepted, an empty name is not.
      const auto eq = word.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        return std::unexpected(fmt::format("argument {} is not name=value", word));
      }
      const std::string name(word.substr(0, eq));
      // The check has to come before the assignment, which would silently replace the earlier
      // value.
      if (arguments.contains(name)) return std::unexpected(fmt::format("argument {} is given twice", name));
      // Read without knowing the parameter's kind. The text is kept beside it because the JSON
      // form cannot give back what was typed.
      arguments[name] = parse_value(word.substr(eq + 1));
      command.typed_arguments.emplace_back(name, std::string(word.substr(eq + 1)));
    }
    command.request = {{"op", "invoke"},
                       {"resource", std::string(rest[0])},
                       {"action", std::string(rest[1])},
                       {"args", std::move(arguments)}};
    if (confirm) command.request["confirm"] = true;
  } else if (verb == "search") {
    if (rest.size() != 1) return std::unexpected(std::string("search takes one query (quote it)"));
    command.request = {{"op", "search"}, {"query", std::string(rest[0])}};
  } else if (verb == "open") {
    if (rest.size() != 1) return std::unexpected(std::string("open takes one result id"));
    std::string id(rest[0]);
    // `search` prints ids without their framing bytes; both forms are taken.
    if (!id.starts_with(ep::kActionResultPrefix)) id = std::string(ep::kActionResultPrefix) + id;
    command.request = {{"op", "open"}, {"result", std::move(id)}};
  } else {
    return std::unexpected(fmt::format("unknown command {}", verb));
  }
  return command;
}

int exit_status_for(const json& answer) {
  // A missing or unknown status name counts as a failure, so a script does not take an answer this
  // client cannot read for a success.
  const auto status = ep::status_from_name(text_of(answer, "status"));
  if (!status) return kExitFailed;
  switch (*status) {
    case ep::Status::ok:
    case ep::Status::handled:
    case ep::Status::succeeded:
      return kExitOk;
    default:
      return kExitFailed;
  }
}

std::string format_answer(const json& request, const json& answer) {
  const std::string status = text_of(answer, "status");
  const std::string op = text_of(request, "op");
  // Lists and search results get their own layout only on `ok`. A failed one falls through to the
  // status line below, so its message is shown.
  if (status == "ok" && op == "list") {
    std::string out;
    const json resources = answer.value("resources", json::array());
    for (const auto& r : resources) {
      // The request decides the layout: one named resource is shown with its actions, the whole
      // catalogue as a tree.
      if (request.contains("resource")) {
        format_resource(r, out);
      } else {
        format_tree(r, 0, out);
      }
    }
    return out;
  }
  if (status == "ok" && op == "search") return format_results(answer.value("results", json::array()));
  std::string label = status;
  for (auto& c : label) {
    // Only the status is reworded, `a_b` to `a b`; the message keeps its underscores.
    if (c == '_') c = ' ';
  }
  const std::string message = text_of(answer, "message");
  if (message.empty()) return label + "\n";
  return fmt::format("{}: {}\n", label, printable(message));
}

// Not reaching the application gives `kExitUsage`; an answer that refuses or fails gives
// `kExitFailed`. Answers go to `out` and connection errors to `err`, so `--json` output stays
// parseable.
int run(const Command& command, std::ostream& out, std::ostream& err) {
  std::filesystem::path socket;
  if (command.socket) {
    socket = *command.socket;
  } else {
    auto path = ep::default_socket_path();
    if (!path) {
      err << "zorv-action: " << path.error() << "\n";
      return kExitUsage;
    }
    socket = std::move(*path);
  }
  auto client = ep::EndpointClient::connect(socket);
  if (!client) {
    err << "zorv-action: " << client.error() << " (is the application running?)\n";
    return kExitUsage;
  }
  // A copy, because `command` is const and the arguments may be replaced below.
  json request = command.request;
  // Without arguments there is nothing to reread, so the extra round trip is skipped.
  if (text_of(request, "op") == "invoke" && !command.typed_arguments.empty()) {
    // The listing says what each parameter holds. Without it (an unknown resource, an older
    // application) the values go as read without it, and the endpoint answers them.
    const json list_request = {{"op", "list"}, {"resource", request["resource"]}};
    auto listing = client->call(list_request, command.timeout);
    if (!listing) {
      err << "zorv-action: " << listing.error() << "\n";
      return kExitUsage;
    }
    // Refused at the door (too many connections, another user): the application said why and
    // closes the connection; the request itself can no longer be sent. The close may reach this
    // side only after the line, so the line itself says so.
    if (text_of(*listing, "status") != "ok" &&
        (ep::refused_at_the_door(text_of(*listing, "message")) || client->closed_within(std::chrono::milliseconds(0)))) {
      if (command.json_output) {
        out << listing->dump() << "\n";
      } else {
        out << format_answer(request, *listing);
      }
      // The refusal stands as the answer to the whole command; going on would replace its reason
      // with a connection error.
      return exit_status_for(*listing);
    }
    if (text_of(*listing, "status") == "ok") {
      // Replaces the provisional arguments as a whole. With any other status they are sent as
      // parsed.
      request["args"] = declared_arguments(*listing, text_of(request, "action"), command.typed_arguments);
    }
  }
  // The callback prints every answer, progress included, while `call` returns the final one. With
  // `--json` the received line is printed as it came, not serialised again.
  auto final = client->call(request, command.timeout, [&](const json& answer, std::string_view line) {
    if (command.json_output) {
      out << line << "\n";
    } else {
      out << format_answer(request, answer);
    }
    // Shows a `running` line at once, even through a pipe, instead of together with the outcome.
    out.flush();
  });
  if (!final) {
    err << "zorv-action: " << final.error() << "\n";
    return kExitUsage;
  }
  return exit_status_for(*final);
}

}  // namespace zorv_action
