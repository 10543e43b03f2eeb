/*
 * Checks how the network and modem backends are chosen, without running any real command. Each
 * test walks a table of cases and hands the chooser a fake command runner that counts its calls,
 * checks the arguments and time limit, and returns a prepared answer. A non-null backend means the
 * machine's own service was chosen; null leaves the simulated device.
 */
#include "panes/network/network_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pane_support/backend_choice.hpp"

namespace network_backend_test {

// NetworkManager is used only when nmcli says it runs and no simulated device is named; a
// service that does not answer within the probe's limit leaves the simulated device.
TEST(ChooseBackends, NetworkManagerOnlyWhenItRunsAndNoSimulatedDevice) {
  using Kind = bounded_command::Error::Kind;
  struct Case {
    bool simulated_device;
    bounded_command::Result answer;
    bool machine;
    std::size_t runs;
  };
  // Builds the result of a command that ran to its end. A non-zero code is still a value here,
  // unlike the std::unexpected cases, where there is no output at all.
  const auto said = [](std::string text, int code = 0) {
    bounded_command::Output out;
    out.stdout_bytes = std::move(text);
    out.status.code = code;
    return bounded_command::Result(std::move(out));
  };
  // "starting" also exits with 0 yet must give null, so the exit code alone does not decide. With
  // a simulated device even "running" gives null, after 0 runs.
  const Case cases[] = {
      {false, said("running\n"), true, 1},
      {false, said("starting\n"), false, 1},
      {false, said("", 8), false, 1},
      {false, std::unexpected(bounded_command::Error(Kind::timed_out, "nmcli timed out")), false, 1},
      {false, std::unexpected(bounded_command::Error(Kind::start_failed, "could not start nmcli")), false, 1},
      {true, said("running\n"), false, 0},
  };
  for (const auto& c : cases) {
    std::size_t runs = 0;
    std::chrono::milliseconds limit{};
    const os_actions::network::CommandRunner run = [&](std::string_view, const std::vector<std::string>& args,
                                                       const base::SecretBuffer*, std::chrono::milliseconds timeout) {
      ++runs;
      limit = timeout;
      EXPECT_EQ(args, (std::vector<std::string>{"-t", "-f", "RUNNING", "general"}));
      return c.answer;
    };
    auto backend = settings_app::machine_network_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine) << runs;
    EXPECT_EQ(runs, c.runs);
    // Without a run the limit is still its initial zero, which would pass the check while proving
    // nothing.
    if (runs) {
      EXPECT_LE(limit, settings_app::backend_choice::kProbeCommandLimit);
    }
  }
}

TEST(ChooseBackends, ModemManagerOnlyWhenMmcliAnswersAndNoSimulatedDevice) {
  const struct {
    bool simulated_device;
    int exit_code;
    bool machine;
    std::size_t runs;
  } cases[] = {{false, 0, true, 1}, {false, 1, false, 1}, {true, 0, false, 0}};
  for (const auto& c : cases) {
    std::size_t runs = 0;
    const os_actions::network::CommandRunner run = [&](std::string_view program, const std::vector<std::string>& args,
                                                       const base::SecretBuffer*, std::chrono::milliseconds timeout) {
      ++runs;
      EXPECT_EQ(program, os_actions::modem::kMmcli);
      EXPECT_EQ(args, (std::vector<std::string>{"-J", "-L"}));
      EXPECT_LE(timeout, settings_app::backend_choice::kProbeCommandLimit);
      bounded_command::Output out;
      // The same empty list is returned in each case, so only the exit code differs: 0 gives a
      // backend even with no modem listed, 1 gives null.
      out.stdout_bytes = R"({"modem-list":[]})";
      out.status.code = c.exit_code;
      return bounded_command::Result(std::move(out));
    };
    auto backend = settings_app::machine_modem_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine);
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace network_backend_test
