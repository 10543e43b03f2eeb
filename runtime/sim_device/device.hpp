#pragma once
// The simulated device: the live state that the operating-system services report on a machine
// without the desktop's services. Everything lives in one JSON file with one top-level member
// per service ("time", "network", "bluetooth", "battery", "printing", "audio", "displays", "users"), so a
// service reads and changes only its own section and a new service adds a section of its own.
//
// The file is created from the built-in default device on first use. A file that does not parse
// is renamed to "<name>.invalid-<unix seconds>" and the default takes its place; any other read
// error fails the call, so a change is never written over a file that could not be read.
// A section missing from an older file is taken from the default device. To extend the device,
// add members to the default (default_device.cpp) and read them with a fallback
// (sim_device/access.hpp), since files written earlier lack them.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim_device {

using Json = nlohmann::ordered_json;

// Environment variable that names the state file instead of the user's state directory.
inline constexpr const char* kPathEnv = "ZORV_SIM_DEVICE";

// What every reader of the simulated device meets when none is named.
inline constexpr std::string_view kNoDeviceNamed = "no simulated device is named";

// The state file: $ZORV_SIM_DEVICE when set and not empty. Otherwise there is none: the program
// then runs on the machine's own services, and fails with kNoDeviceNamed (the default file of
// `make run` is named by tools/run.sh, not here).
std::expected<std::filesystem::path, std::string> state_path_from_env();

// The built-in device: a laptop with Wi-Fi, one wired interface, two audio outputs, one input,
// two displays, two Bluetooth devices, a printer with a job, a battery with charge caps and a
// launcher registry holding the on-screen keyboard.
const Json& default_state();

// Handle on one state file. Cheap to copy; every call reads the file anew, so two handles on the
// same path (or another process) see each other's changes. Changes are serialised by a lock on
// "<state file>.lock", across threads and processes alike; a change waits for it at most
// base::kSharedFileLockLimit and then fails with "<file name> is in use by another program".
// Readings take no lock (every change replaces the file whole), so no holder delays them.
class Device {
 public:
  explicit Device(std::filesystem::path path);

  // A device on the path the environment names (see state_path_from_env).
  static std::expected<Device, std::string> from_env();

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  // The whole state, seeding the file from the default first when needed.
  [[nodiscard]] std::expected<Json, std::string> read() const;

  // One top-level section (an object for the built-in services).
  [[nodiscard]] std::expected<Json, std::string> section(std::string_view name) const;

  // Read-change-write of one section. The change may refuse (its error is returned and nothing
  // is written); otherwise the whole file is replaced atomically.
  using Change = std::function<std::expected<void, std::string>(Json& section)>;
  std::expected<void, std::string> update(std::string_view name, const Change& change) const;

 private:
  std::filesystem::path m_path;
};

}  // namespace sim_device
