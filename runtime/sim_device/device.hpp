#pragma once
// The simulated device: the live state that the operating-system services report on a machine
// without the desktop's services. Everything lives in one JSON file with one top-level member
// per service ("time", "network", "bluetooth", "battery", "printing", "audio", "displays", "users"), so a
// service reads and changes only its own section and a new service adds a section of its own.
//
// The file is created from the built-in default device by the first change, or on a thread of its
// own once a reading found it missing. A file that does not parse is renamed to
// "<name>.invalid-<unix seconds>" and the default takes its place, in the same way. Either is a
// change and waits for the device's lock. A reading never writes: one that finds the file missing
// waits for that seeding within the lock's limit and then reads the seeded file, or fails as not
// read (kNotReadMissing) when the lock's holder kept it that long; on the interface thread, which
// waits for no other program, it fails so at once. One that finds the file unparseable fails as
// not read at once (kNotReadUnparseable). Any other read error fails the call, so a change is
// never written over a file that could not be read.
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

// What a reading fails with while the file is missing (and its seeding did not end within the
// lock's limit) or does not parse: nothing of the device is known then. The file is seeded (or
// kept aside and seeded) on a thread of its own meanwhile, or by the next change.
inline constexpr std::string_view kNotReadMissing = "the simulated device is not read yet: its file is missing";
inline constexpr std::string_view kNotReadUnparseable =
    "the simulated device is not read: its file does not parse, and is kept aside at the next change";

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
// base::kSharedFileLockLimit (less within a base::LockWaitScope) and then fails with "<file name>
// is in use by another program". Readings take no lock (every change replaces the file whole),
// so no holder delays the reading of a file that is there, and they may be made on the interface
// thread; off it, the reading of a missing file waits for its seeding, and so for the lock.
class Device {
 public:
  explicit Device(std::filesystem::path path);

  // A device on the path the environment names (see state_path_from_env).
  static std::expected<Device, std::string> from_env();

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  // The whole state; not read while the file is missing or does not parse (see above).
  [[nodiscard]] std::expected<Json, std::string> read() const;

  // One top-level section (an object for the built-in services).
  [[nodiscard]] std::expected<Json, std::string> section(std::string_view name) const;

  // Seeds the file when it is missing, or keeps it aside and seeds it when it does not parse; a
  // readable file is left as it is. A change: it waits for the lock as `update` does.
  std::expected<void, std::string> seed() const;
  // The same on a thread of its own, when the file needs it, as a reading that finds it so has it
  // done; never waits. A reading that comes before it ended waits for it (see above).
  void seed_in_background() const;

  // Read-change-write of one section, seeding the file first when needed. The change may refuse
  // (its error is returned and nothing is written); otherwise the whole file is replaced
  // atomically.
  using Change = std::function<std::expected<void, std::string>(Json& section)>;
  std::expected<void, std::string> update(std::string_view name, const Change& change) const;

 private:
  std::filesystem::path m_path;
};

}  // namespace sim_device
