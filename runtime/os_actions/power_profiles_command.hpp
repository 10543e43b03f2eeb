#pragma once
// The power-profile service reached through its command-line client: `get`, `list` and
// `set <name>`, each run with a plain argument list, a time limit and an output cap. A call can
// take up to its time limit, so callers keep it off the UI thread.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/programs.hpp"
#include "os_actions/power.hpp"

namespace os_actions::power {

inline constexpr std::string_view kProfilesClient = "powerprofilesctl";
inline constexpr std::chrono::milliseconds kProfilesClientTimeout{5000};

class CommandPowerProfiles final : public PowerProfileService {
 public:
  // `program` by its path; by default the one the table of programs gives the client.
  explicit CommandPowerProfiles(std::string program = programs::path(kProfilesClient),
                                std::chrono::milliseconds timeout = kProfilesClientTimeout);
  std::expected<PowerProfile, std::string> active() override;
  std::expected<std::vector<PowerProfile>, std::string> available() override;
  std::expected<void, std::string> set_active(PowerProfile profile) override;

 private:
  std::expected<std::string, std::string> run(const std::vector<std::string>& args) const;

  std::string m_program;
  std::chrono::milliseconds m_timeout;
};

// The profiles a `list` output names, in its order: each unindented "name:" line, the active one
// marked "* "; names the service does not define are skipped.
[[nodiscard]] std::vector<PowerProfile> parse_profile_list(std::string_view output);

}  // namespace os_actions::power
