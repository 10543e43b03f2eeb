#pragma once
// The time service of a running system through timedatectl (systemd-timedated): the zone and the
// two NTP flags from `timedatectl show`, changes through `set-timezone` and `set-ntp`. Every call
// runs the program with plain arguments, a time limit and an output cap; a zone is checked for
// its form and against the machine's zone list before it is handed over.
#include <chrono>
#include <functional>

#include "base/bounded_command.hpp"
#include "base/programs.hpp"
#include "os_actions/time.hpp"

namespace os_actions::time {

inline constexpr std::chrono::seconds kTimedatectlTimeout{5};

class TimedatectlTime final : public TimeService {
 public:
  // Runs the program with the arguments; tests hand in fixture outputs.
  using Runner = std::function<bounded_command::Result(const std::vector<std::string>& args)>;

  // Without a runner, timedatectl from the table of programs under the time limit.
  explicit TimedatectlTime(Runner runner = {}, ZoneTables tables = {});
  std::expected<TimeSyncStatus, std::string> get_time_sync_status() override;
  std::expected<bool, std::string> get_ntp() override;
  std::expected<void, std::string> set_ntp(bool enabled) override;
  std::expected<std::vector<std::string>, std::string> list_timezones() override;
  std::expected<void, std::string> set_timezone(std::string_view zone) override;

  // `program` (by default the path the table of programs gives timedatectl) under the time limit.
  [[nodiscard]] static Runner system_runner(std::string program = programs::path("timedatectl"),
                                            std::chrono::milliseconds timeout = kTimedatectlTimeout);

 private:
  std::expected<std::string, std::string> run(const std::vector<std::string>& args);

  Runner m_runner;
  ZoneTables m_tables;
};

// Reads the three lines `timedatectl show -p Timezone -p NTP -p NTPSynchronized --value` prints;
// an empty or missing line leaves its field unreported.
[[nodiscard]] TimeSyncStatus parse_timedatectl_show(std::string_view text);

// True when the time service answers on this machine.
[[nodiscard]] bool timedatectl_answers(const TimedatectlTime::Runner& runner);

}  // namespace os_actions::time
