#pragma once
// zorv-action: the command-line client of an application's local action endpoint.
//
//   zorv-action list [RESOURCE_ID]
//   zorv-action invoke RESOURCE_ID ACTION_ID [name=value ...] [--confirm]
//   zorv-action search QUERY
//   zorv-action open RESULT_ID
//
// Exit status: 0 success, 1 a failed or refused request, 2 a usage or connection error.
#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv_action {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  nlohmann::json request;  // the request line to send
  bool json_output = false;
  std::optional<std::filesystem::path> socket;  // none: the user's default socket
  std::chrono::milliseconds timeout{120'000};
  // An invocation's arguments as typed, in order. Before sending, `run` reads each as the kind
  // the action declares; `request` holds them read without the listing.
  std::vector<std::pair<std::string, std::string>> typed_arguments;
};

[[nodiscard]] std::string usage();

// The command line without the program name; the error is a usage message.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args);

// An argument value: JSON when the text is JSON (numbers, true, false, objects...), else the text.
[[nodiscard]] nlohmann::json parse_value(std::string_view text);

// An argument value read as the parameter declares it (`param` is one member of an action's
// "params" in a listing, or null when the action declares no such name): a choice or a text is
// the typed text, or the text of a JSON string literal ("\"80\"" gives 80 as text); numbers,
// booleans, lists and undeclared names are read by `parse_value`.
[[nodiscard]] nlohmann::json argument_value(const nlohmann::json* param, std::string_view text);

// The "args" of an invocation of `action_id`, read against the answer to `list RESOURCE`.
[[nodiscard]] nlohmann::json declared_arguments(const nlohmann::json& listing, std::string_view action_id,
                                                const std::vector<std::pair<std::string, std::string>>& typed);

// The exit status for the final answer of a request.
[[nodiscard]] int exit_status_for(const nlohmann::json& final_answer);

// One answer line for people (newline included); `request` is what was asked.
[[nodiscard]] std::string format_answer(const nlohmann::json& request, const nlohmann::json& answer);

// Connects, sends the command's request and prints every answer; answers the exit status.
int run(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace zorv_action
