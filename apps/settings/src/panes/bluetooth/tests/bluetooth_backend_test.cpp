/*
 * Tries the backend choice over the four combinations of simulated device and answering daemon,
 * with a counting lambda as the command runner. The count shows whether the choice asked the
 * daemon at all, and a chosen backend is then read through the same lambda.
 */
#include "panes/bluetooth/bluetooth_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bluetooth_backend_test {

// BlueZ through busctl is taken only on a machine whose daemon answers, and never over a
// simulated device named for the run.
TEST(LaunchBackends, BluetoothIsTheMachinesOnlyWhenBlueZAnswersAndNoSimulatedDeviceIsNamed) {
  // The lambda ignores its arguments, so this one reply must serve the later power reading too:
  // hence Powered is true.
  constexpr std::string_view kObjects =
      R"({"type":"a{oa{sa{sv}}}","data":[{"/org/bluez/hci0":{"org.bluez.Adapter1":{"Powered":{"type":"b","data":true}}}}]})";
  struct Case {
    bool simulated_device;
    bool daemon_answers;
    bool machine;
    std::size_t runs;
  };
  const Case cases[] = {
      {false, true, true, 1},
      {false, false, false, 1},
      {true, true, false, 0},
      {true, false, false, 0},
  };
  for (const auto& c : cases) {
    std::size_t runs = 0;
    auto run = [&](std::string_view, const std::vector<std::string>&, std::chrono::milliseconds) {
      ++runs;
      bounded_command::Output out;
      if (c.daemon_answers) {
        out.stdout_bytes = std::string(kObjects);
      } else {
        // A daemon that does not answer is a command that ran and exited with 1, so the Result
        // still holds an Output.
        out.stderr_bytes = "Call failed: The name org.bluez was not provided by any .service files\n";
        out.status.code = 1;
      }
      return bounded_command::Result(std::move(out));
    };
    auto backend = settings_app::machine_bluetooth_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine) << c.simulated_device << c.daemon_answers;
    // Compared before is_powered(), since any call the backend makes through the lambda raises the
    // same count.
    EXPECT_EQ(runs, c.runs) << c.simulated_device << c.daemon_answers;
    if (backend) {
      auto powered = backend->is_powered();
      ASSERT_TRUE(powered) << powered.error();
      EXPECT_TRUE(*powered) << "the backend reads through the runner it was chosen with";
    }
  }
}

}  // namespace bluetooth_backend_test
