#pragma once
// Bluetooth: the adapter's power and discovery, and the devices it knows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace os_actions::bluez {

struct BluetoothDevice {
  std::string path;  // object path; identifies the device in every operation
  std::string address;
  std::string name;
  std::string icon;  // device-kind icon name, e.g. "audio-headphones"
  std::optional<std::int16_t> signal;   // dBm
  std::optional<std::uint8_t> battery;  // percent
  bool paired = false;
  bool trusted = false;
  bool connected = false;
};

// Pairing succeeded; the connection made right after it may still have failed.
struct PairResult {
  std::optional<std::string> connect_error;
};

// One reading of the service: its first adapter (in path order) and every device it knows, all
// from one answer, so a reading costs one wait on the service however much it reads.
struct BluezSnapshot {
  std::optional<std::string> adapter;
  bool powered = false;
  bool discovering = false;
  std::vector<BluetoothDevice> devices;

  // The device listed at exactly `path`; none when this reading does not list it.
  [[nodiscard]] const BluetoothDevice* find(std::string_view path) const;
};

// What a stop of discovery did: the program's own discovery ended, or the program ran none, and
// discovery another program started (if any) goes on.
enum class DiscoveryStop : std::uint8_t { stopped, none_of_ours };

// Error texts.
inline constexpr std::string_view kUnknownDevice = "Bluetooth device not found";
inline constexpr std::string_view kAdapterOff = "Bluetooth is turned off";
inline constexpr std::string_view kNotPaired = "Bluetooth device is not paired";
inline constexpr std::string_view kNotPairing = "Bluetooth device is not pairing";
inline constexpr std::string_view kPairingCanceled = "Authentication Canceled";
inline constexpr std::string_view kPageTimeout = "Page Timeout";

// The calls on one device take the reading their caller took just before (`listed`): the path
// reaches the service only when that reading lists it, and the call reads nothing more. A caller
// that reads before and after its call thus waits on a service that hangs once, not once per
// look-up. Pairing reads the list itself: it runs on its own, with no reading beside it.
class BluezService {
 public:
  virtual ~BluezService() = default;
  virtual std::expected<BluezSnapshot, std::string> snapshot() = 0;
  virtual std::expected<std::vector<BluetoothDevice>, std::string> devices() = 0;
  virtual std::expected<bool, std::string> is_powered() = 0;
  virtual std::expected<bool, std::string> is_scanning() = 0;
  virtual std::expected<void, std::string> set_powered(bool enabled) = 0;
  virtual std::expected<void, std::string> start_scan() = 0;
  // Stops only the discovery this program started.
  virtual std::expected<DiscoveryStop, std::string> stop_scan() = 0;
  virtual std::expected<PairResult, std::string> pair(std::string_view path) = 0;
  virtual std::expected<void, std::string> cancel_pairing(const BluezSnapshot& listed, std::string_view path) = 0;
  virtual std::expected<void, std::string> connect(const BluezSnapshot& listed, std::string_view path) = 0;
  virtual std::expected<void, std::string> disconnect(const BluezSnapshot& listed, std::string_view path) = 0;
  virtual std::expected<void, std::string> set_trusted(const BluezSnapshot& listed,
                                                       std::string_view path, bool trusted) = 0;
  virtual std::expected<void, std::string> set_alias(const BluezSnapshot& listed,
                                                     std::string_view path, std::string_view alias) = 0;
  virtual std::expected<void, std::string> forget(const BluezSnapshot& listed, std::string_view path) = 0;
};

// The simulated device's "bluetooth" section. Device operations need the adapter powered, and
// the device known by its exact path; each change persists. Starting discovery brings the
// section's "nearby" devices into the list. Pairing takes `pair_time`, during which
// `cancel_pairing` (from any thread or process) makes it fail; a device marked "in_range": false
// pairs but does not connect. Every call goes through the device's file lock, so calls from
// several threads at once see each other's changes whole. "answer_delay_ms" in the section makes
// every call wait that long before it answers (without holding the lock): a service that hangs.
// Discovery is this backend's own once it started it; discovery the section shows without that
// is another program's, and stopping leaves it running.
class SimulatedBluez final : public BluezService {
 public:
  static constexpr std::chrono::milliseconds kPairTime{1000};
  explicit SimulatedBluez(std::optional<sim_device::Device> device = std::nullopt,
                          std::chrono::milliseconds pair_time = kPairTime);
  std::expected<BluezSnapshot, std::string> snapshot() override;
  std::expected<std::vector<BluetoothDevice>, std::string> devices() override;
  std::expected<bool, std::string> is_powered() override;
  std::expected<bool, std::string> is_scanning() override;
  std::expected<void, std::string> set_powered(bool enabled) override;
  std::expected<void, std::string> start_scan() override;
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

 private:
  std::optional<sim_device::Device> m_device;
  std::chrono::milliseconds m_pair_time;
  std::atomic<bool> m_own_discovery{false};
};

std::shared_ptr<BluezService> backend();
void install(std::shared_ptr<BluezService> backend);

std::expected<BluezSnapshot, std::string> snapshot();
std::expected<std::vector<BluetoothDevice>, std::string> devices();
std::expected<bool, std::string> is_powered();
std::expected<bool, std::string> is_scanning();
std::expected<void, std::string> set_powered(bool enabled);
std::expected<void, std::string> start_scan();
std::expected<DiscoveryStop, std::string> stop_scan();
std::expected<PairResult, std::string> pair(std::string_view path);
std::expected<void, std::string> cancel_pairing(const BluezSnapshot& listed, std::string_view path);
std::expected<void, std::string> connect(const BluezSnapshot& listed, std::string_view path);
std::expected<void, std::string> disconnect(const BluezSnapshot& listed, std::string_view path);
std::expected<void, std::string> set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted);
std::expected<void, std::string> set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias);
std::expected<void, std::string> forget(const BluezSnapshot& listed, std::string_view path);

}  // namespace os_actions::bluez
