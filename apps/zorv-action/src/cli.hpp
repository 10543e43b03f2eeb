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
};

[[nodiscard]] std::string usage();

// The command line without the program name; the error is a usage message.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args);

// An argument value: JSON when the text is JSON (numbers, true, false, objects...), else the text.
[[nodiscard]] nlohmann::json parse_value(std::string_view text);

// The exit status for the final answer of a request.
[[nodiscard]] int exit_status_for(const nlohmann::json& final_answer);

// One answer line for people (newline included); `request` is what was asked.
[[nodiscard]] std::string format_answer(const nlohmann::json& request, const nlohmann::json& answer);

// Connects, sends the command's request and prints every answer; answers the exit status.
int run(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace zorv_action
