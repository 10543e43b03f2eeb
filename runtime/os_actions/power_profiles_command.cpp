/*
 * Queries and changes the power profile by running a client program and reading its text output.
 * The three public methods go through run, which applies the time limit and output cap and reduces
 * a timeout, a failed start, a signal or a bad exit status to one error string. Only output from a
 * successful exit is then parsed, and names are matched through profile_from_name, so unknown text
 * never becomes a profile.
 */
#include "os_actions/power_profiles_command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/text.hpp"

namespace os_actions::power {
namespace {

// The client prints a few lines; anything far larger is not its output.
constexpr std::size_t kOutputCap = 64 * 1024;

}  // namespace

std::vector<PowerProfile> parse_profile_list(std::string_view output) {
  std::vector<PowerProfile> out;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack a newline. Without the npos test, end + 1 would wrap to 0 and that
    // line would be parsed again without end.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    // Profile lines are "* name:" or "  name:"; their details are indented further.
    if (line.starts_with("* ") || line.starts_with("  ")) line.remove_prefix(2);
    // "* balanced:" has by now become "balanced:" and passes, while a detail line indented by four
    // spaces still starts with a blank and is dropped. The closing colon is required as well,
    // which rejects other unindented text.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || !line.ends_with(':')) continue;
    line.remove_suffix(1);
    const auto profile = profile_from_name(line);
    if (profile && std::find(out.begin(), out.end(), *profile) == out.end()) out.push_back(*profile);
  }
  return out;
}

CommandPowerProfiles::CommandPowerProfiles(std::string program, std::chrono::milliseconds timeout)
    : m_program(std::move(program)), m_timeout(timeout) {}

// The argument list must not be empty, because the failure messages quote its first element.
std::expected<std::string, std::string> CommandPowerProfiles::run(const std::vector<std::string>& args) const {
  auto out = bounded_command::run(m_program, args, std::nullopt, kOutputCap, m_timeout);
  if (!out) {
    if (out.error().kind() == bounded_command::Error::Kind::timed_out) {
      const auto ms = m_timeout.count();
      // Whole seconds read as seconds and anything else stays exact: 5000 gives "5 seconds", 1500
      // gives "1500 ms".
      return std::unexpected(ms % 1000 == 0
                                 ? fmt::format("power-profile service did not answer within {} seconds", ms / 1000)
                                 : fmt::format("power-profile service did not answer within {} ms", ms));
    }
    return std::unexpected(out.error().text());
  }
  if (!out->status.success()) {
    const std::string_view why = base::text::trim_ascii(out->stderr_bytes, base::text::kBlanksAndLineEnds);
    // Death by signal is tested before the error output is used, so the signal is named even if
    // the client wrote something first.
    if (out->status.signal != 0) {
      return std::unexpected(fmt::format("{} {} ended by signal {}", kProfilesClient, args.front(), out->status.signal));
    }
    return std::unexpected(why.empty() ? fmt::format("{} {} failed with status {}", kProfilesClient, args.front(),
                                                     out->status.code)
                                       : std::string(why));
  }
  return std::move(out->stdout_bytes);
}

std::expected<PowerProfile, std::string> CommandPowerProfiles::active() {
  auto out = run({"get"});
  if (!out) return std::unexpected(out.error());
  // The name is a view into the output string, so that string has to stay alive until the name has
  // been matched or copied into the error. Trimming removes the line end that would defeat the
  // exact match.
  const std::string_view name = base::text::trim_ascii(*out, base::text::kBlanksAndLineEnds);
  if (auto profile = profile_from_name(name)) return *profile;
  return std::unexpected(fmt::format("unknown power profile \"{}\"", name));
}

std::expected<std::vector<PowerProfile>, std::string> CommandPowerProfiles::available() {
  auto out = run({"list"});
  if (!out) return std::unexpected(out.error());
  return parse_profile_list(*out);
}

std::expected<void, std::string> CommandPowerProfiles::set_active(PowerProfile profile) {
  // Only the service's own names reach the argument list.
  auto out = run({"set", std::string(profile_name(profile))});
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace os_actions::power
