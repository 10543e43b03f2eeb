#pragma once
// Bluetooth on the machine's BlueZ daemon, reached on the system bus through busctl. Every call
// is one bounded busctl run with its argument list (never a shell); the options come before a
// "--", so no device path or alias can read as an option, and a device path reaches a command
// only when it names a device the daemon listed in the reading its caller took just before.
//
// Discovery lasts only as long as the bus connection that started it, so `start_scan` keeps a
// bluetoothctl child running; `stop_scan`, dropping the backend, or the program's end kills it
// (the child is tied to the program, so it goes with a crash too). Nobody reads the
// child's device lines (they go to /dev/null, so it never stalls on a full pipe and ends at its
// own time limit), and a watcher thread of the backend reaps it as soon as it ends.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bounded_command.hpp"
#include "os_actions/bluez.hpp"

namespace os_actions::bluez {

inline constexpr std::string_view kBusctl = "/usr/bin/busctl";
inline constexpr std::string_view kBluetoothctl = "/usr/bin/bluetoothctl";
inline constexpr std::chrono::milliseconds kBusCallTimeout{10'000};
// busctl waits up to 90 s for the person to confirm a pairing; the run gets a little more.
inline constexpr std::chrono::milliseconds kPairTimeout{100'000};
// bluetoothctl ends discovery itself after 120 s; the child is killed a little later at the latest.
inline constexpr std::chrono::milliseconds kScanTimeout{130'000};
inline constexpr std::string_view kNoAdapter = "no Bluetooth adapter";
inline constexpr std::string_view kUnreadableAnswer = "BlueZ gave an unreadable answer";

// Reads busctl's JSON form of GetManagedObjects ({"type":"a{oa{sa{sv}}}","data":[{...}]}).
[[nodiscard]] std::expected<BluezSnapshot, std::string> parse_managed_objects(std::string_view json);

// Runs one program to its end; tests record the runs and answer with recorded output.
using BusRunner = std::function<bounded_command::Result(std::string_view program, const std::vector<std::string>& args,
                                                        std::chrono::milliseconds timeout)>;
// Starts the discovery child; tests start a harmless stand-in.
using ScanStarter = std::function<std::expected<bounded_command::Spawned, bounded_command::Error>(
    std::string_view program, const std::vector<std::string>& args, std::chrono::milliseconds timeout)>;

class BusctlBluez final : public BluezService {
 public:
  struct Config {
    BusRunner run;
    ScanStarter start_scan;
  };
  // Empty members are the real busctl and bluetoothctl runs.
  explicit BusctlBluez(Config config = {});
  ~BusctlBluez() override;
  BusctlBluez(const BusctlBluez&) = delete;
  BusctlBluez& operator=(const BusctlBluez&) = delete;

  // One GetManagedObjects call.
  std::expected<BluezSnapshot, std::string> snapshot() override;

  std::expected<std::vector<BluetoothDevice>, std::string> devices() override;
  std::expected<bool, std::string> is_powered() override;
  std::expected<bool, std::string> is_scanning() override;
  std::expected<void, std::string> set_powered(bool enabled) override;
  std::expected<void, std::string> start_scan() override;
  // Ends the discovery child this backend started; none running, nothing is asked of BlueZ.
  std::expected<DiscoveryStop, std::string> stop_scan() override;
  std::expected<PairResult, std::string> pair(std::string_view path) override;
  std::expected<void, std::string> cancel_pairing(const BluezSnapshot& listed, std::string_view path) override;
  std::expected<void, std::string> connect(const BluezSnapshot& listed, std::string_view path) override;
  std::expected<void, std::string> disconnect(const BluezSnapshot& listed, std::string_view path) override;
  std::expected<void, std::string> set_trusted(const BluezSnapshot& listed,
                                               std::string_view path, bool trusted) override;
  std::expected<void, std::string> set_alias(const BluezSnapshot& listed,
                                             std::string_view path, std::string_view alias) override;
  std::expected<void, std::string> forget(const BluezSnapshot& listed, std::string_view path) override;

  // Whether the discovery child is still running (it ends by itself after its own time).
  [[nodiscard]] bool scan_child_running();

 private:
  std::expected<std::string, std::string> busctl(std::vector<std::string> args,
                                                 std::chrono::milliseconds timeout = kBusCallTimeout,
                                                 std::vector<std::string> options = {});
  std::expected<void, std::string> device_call(const BluezSnapshot& listed, std::string_view path,
                                              std::string_view method);
  std::expected<void, std::string> set_device_property(const BluezSnapshot& listed, std::string_view path,
                                                       std::string_view name, std::string_view type,
                                                       std::string value);

  void watch_scan();

  Config m_config;
  std::mutex m_scan_mutex;
  std::condition_variable m_scan_changed;
  std::optional<bounded_command::Spawned> m_scan;
  bool m_closing = false;
  // Started with the first discovery; lives until the backend is dropped.
  std::thread m_scan_watcher;
};

// The real discovery start: bounded, its output sent to /dev/null.
[[nodiscard]] ScanStarter bounded_scan_starter();
// True when BlueZ answers GetManagedObjects on the system bus.
[[nodiscard]] bool bluez_answers(const BusRunner& run);
// The real busctl run: bounded, output capped.
[[nodiscard]] BusRunner bounded_bus_runner();

}  // namespace os_actions::bluez
