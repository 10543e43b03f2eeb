/*
 * Drives BlueZ by running busctl once per bus operation and turning its JSON replies into
 * snapshots. Whole-service questions start from a fresh GetManagedObjects reading, while
 * operations on one device look the path up in the reading the caller passes and then make a
 * single call; pairing takes its own reading first. Discovery works differently: a long-running
 * bluetoothctl child is held in `m_scan`, which callers and the watcher thread share under
 * `m_scan_mutex`. The watcher starts with the first successful launch of a child, serves later
 * ones too, and is joined in the destructor. Failures come back as error texts in `std::expected`.
 */
#include "os_actions/bluez_busctl.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os_actions/command_error.hpp"
#include "sim_device/access.hpp"

namespace os_actions::bluez {
namespace {

using sim_device::Json;
using Result = std::expected<void, std::string>;

constexpr std::string_view kService = "org.bluez";
constexpr std::string_view kAdapterInterface = "org.bluez.Adapter1";
constexpr std::string_view kDeviceInterface = "org.bluez.Device1";
constexpr std::string_view kBatteryInterface = "org.bluez.Battery1";

// One property's value out of busctl's {"type": …, "data": …} pair.
template <class T>
std::optional<T> property(const Json& interface, const char* name) {
  // A missing property, an entry without "data" and a value of the wrong JSON type all give
  // nullopt, so one odd property costs only its own field and not the whole reading.
  auto it = interface.find(name);
  if (it == interface.end() || !it->is_object()) return std::nullopt;
  auto data = it->find("data");
  if (data == it->end()) return std::nullopt;
  try {
    return data->get<T>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The returned pointer borrows from `object`, so it is valid only while the parsed reply lives.
const Json* interface_of(const Json& object, std::string_view name) {
  auto it = object.find(std::string(name));
  return it == object.end() || !it->is_object() ? nullptr : &*it;
}

// "/org/bluez/hci0/dev_X" gives "/org/bluez/hci0". A path with no slash, or with only the leading
// one, comes back unchanged instead of empty.
std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || slash == 0 ? path : path.substr(0, slash));
}

bounded_command::Result run_bounded(std::string_view program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) {
  return bounded_command::run(program, args, std::nullopt, bounded_command::kDefaultOutputCap, timeout);
}

std::expected<bounded_command::Spawned, bounded_command::Error> spawn_bounded(std::string_view program,
                                                                              const std::vector<std::string>& args,
                                                                              std::chrono::milliseconds timeout) {
  // Discovery lasts as long as its child: the child ends with the program, however it ends.
  return bounded_command::Spawned::start(program, args, std::nullopt, bounded_command::kDefaultOutputCap, timeout, {},
                                         bounded_command::Streams::discarded,
                                         bounded_command::Lifetime::tied_to_program);
}

const std::vector<std::string> kManagedObjects{"call", std::string(kService), "/", "org.freedesktop.DBus.ObjectManager",
                                               "GetManagedObjects"};

// Options {"--timeout=90"} with args {"call", ...} become --system --json=short --timeout=90 --
// call .... Both vectors are taken by value, so moving out of `args` leaves a shared list such as
// `kManagedObjects` intact.
std::vector<std::string> bus_argv(std::vector<std::string> options, std::vector<std::string> args) {
  std::vector<std::string> argv{"--system", "--json=short"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("--");
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return argv;
}

}  // namespace

// Only a broken envelope is an error. An empty object list parses to a snapshot with no adapter
// and no devices, and missing properties fall back to defaults.
std::expected<BluezSnapshot, std::string> parse_managed_objects(std::string_view json) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // tests.
  const Json reply = Json::parse(json, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::unexpected(std::string(kUnreadableAnswer));
  auto data = reply.find("data");
  // "data" holds the method's return values, and the first is the dictionary of objects. The
  // emptiness test must come before `[0]`, because indexing past the end of a const array is
  // undefined.
  if (data == reply.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) {
    return std::unexpected(std::string(kUnreadableAnswer));
  }
  // Path order, whatever order busctl wrote them in.
  std::map<std::string, const Json*> objects;
  // The map stores pointers into `reply`, which outlives it in this function.
  const Json& listed = (*data)[0];
  for (auto it = listed.begin(); it != listed.end(); ++it) {
    if (it->is_object()) objects.emplace(it.key(), &*it);
  }
  BluezSnapshot out;
  for (const auto& [path, object] : objects) {
    // The first adapter in string order wins, so hci0 comes before hci1, but hci10 would come
    // before hci2. Later adapters are skipped, though devices under them are still listed.
    if (const Json* adapter = interface_of(*object, kAdapterInterface); adapter && !out.adapter) {
      out.adapter = path;
      out.powered = property<bool>(*adapter, "Powered").value_or(false);
      out.discovering = property<bool>(*adapter, "Discovering").value_or(false);
    }
    const Json* device = interface_of(*object, kDeviceInterface);
    if (!device) continue;
    BluetoothDevice d;
    d.path = path;
    d.address = property<std::string>(*device, "Address").value_or("");
    // The address stands in when there is no alias, so the name is empty only if the alias is
    // itself empty or both are missing.
    d.name = property<std::string>(*device, "Alias").value_or(d.address);
    d.icon = property<std::string>(*device, "Icon").value_or("");
    d.signal = property<std::int16_t>(*device, "RSSI");
    d.paired = property<bool>(*device, "Paired").value_or(false);
    d.trusted = property<bool>(*device, "Trusted").value_or(false);
    d.connected = property<bool>(*device, "Connected").value_or(false);
    // Battery level sits in a separate interface on the same object; without it `battery` stays
    // empty, which differs from 0 percent.
    if (const Json* battery = interface_of(*object, kBatteryInterface)) {
      d.battery = property<std::uint8_t>(*battery, "Percentage");
    }
    out.devices.push_back(std::move(d));
  }
  return out;
}

BusRunner bounded_bus_runner() { return &run_bounded; }
ScanStarter bounded_scan_starter() { return &spawn_bounded; }

// Needs a clean exit and a parseable reply. A daemon without any adapter still counts as
// answering.
bool bluez_answers(const BusRunner& run) {
  auto out = run(kBusctl, bus_argv({}, kManagedObjects), kBusCallTimeout);
  return out && out->status.success() && parse_managed_objects(out->stdout_bytes).has_value();
}

BusctlBluez::BusctlBluez(Config config) : m_config(std::move(config)) {
  if (!m_config.run) m_config.run = bounded_bus_runner();
  if (!m_config.start_scan) m_config.start_scan = &spawn_bounded;
}

// The discovery child goes with the backend (Spawned kills what it started when dropped).
BusctlBluez::~BusctlBluez() {
  {
    // The flag changes under the mutex so the watcher cannot test it and then miss the
    // notification before it starts waiting. The lock is released before the join, since the
    // watcher needs it to wake and leave its loop.
    std::lock_guard lock(m_scan_mutex);
    m_closing = true;
  }
  m_scan_changed.notify_all();
  if (m_scan_watcher.joinable()) m_scan_watcher.join();
}

// Polls the discovery child while there is one, so it is reaped (and its time limit enforced)
// whether or not anybody asks about discovery. Polling under the lock that `stop_scan` takes
// means a kill never meets a child that was already reaped.
void BusctlBluez::watch_scan() {
  constexpr std::chrono::milliseconds kPollInterval{200};
  std::unique_lock lock(m_scan_mutex);
  while (!m_closing) {
    try {
      // Resetting on exit is what makes the next `stop_scan` report that no discovery of ours is
      // running.
      if (m_scan && m_scan->try_wait()) m_scan.reset();
    } catch (const std::exception& e) {
      // An exception leaving the thread function would terminate the program, so it is logged here
      // and the child is dropped; the loop then waits for the next one.
      base::log::warn("bluetooth discovery watch failed", {.op = "scan_watch", .error = e.what()});
      m_scan.reset();
    }
    if (m_scan) {
      m_scan_changed.wait_for(lock, kPollInterval);
    } else {
      // With no child there is nothing to poll, so the thread sleeps until `start_scan` or the
      // destructor notifies. A spurious wake-up just goes round the loop again.
      m_scan_changed.wait(lock);
    }
  }
}

// Returns the run's standard output. A run that failed outright and one that exited with an error
// status both become an error text here, so callers check only one result.
std::expected<std::string, std::string> BusctlBluez::busctl(std::vector<std::string> args,
                                                            std::chrono::milliseconds timeout,
                                                            std::vector<std::string> options) {
  auto out = m_config.run(kBusctl, bus_argv(std::move(options), std::move(args)), timeout);
  if (!out || !out->status.success()) return std::unexpected(command_error_text(kBusctl, out));
  return std::move(out->stdout_bytes);
}

std::expected<BluezSnapshot, std::string> BusctlBluez::snapshot() {
  auto out = busctl(kManagedObjects);
  if (!out) return std::unexpected(out.error());
  return parse_managed_objects(*out);
}

// A missing adapter is no error here, unlike in `is_powered` and `is_scanning`; the list is simply
// whatever the reading holds.
std::expected<std::vector<BluetoothDevice>, std::string> BusctlBluez::devices() {
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  return std::move(now->devices);
}

std::expected<bool, std::string> BusctlBluez::is_powered() {
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  if (!now->adapter) return std::unexpected(std::string(kNoAdapter));
  return now->powered;
}

// Reports the adapter's own state, so it is also true while another program discovers.
// `scan_child_running` answers only for this backend's child.
std::expected<bool, std::string> BusctlBluez::is_scanning() {
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  if (!now->adapter) return std::unexpected(std::string(kNoAdapter));
  return now->discovering;
}

Result BusctlBluez::set_powered(bool enabled) {
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  if (!now->adapter) return std::unexpected(std::string(kNoAdapter));
  // busctl takes a property value as a type signature followed by its text, here "b" and "true" or
  // "false".
  auto out = busctl({"set-property", std::string(kService), *now->adapter, std::string(kAdapterInterface), "Powered",
                     "b", enabled ? "true" : "false"});
  if (!out) return std::unexpected(out.error());
  return {};
}

bool BusctlBluez::scan_child_running() {
  std::lock_guard lock(m_scan_mutex);
  // Polling first keeps a child that has just exited from being reported as running until the
  // watcher's next round, up to 200 ms later.
  if (m_scan && m_scan->try_wait()) m_scan.reset();
  return m_scan.has_value();
}

Result BusctlBluez::start_scan() {
  // The reading is taken before the lock, so a slow bus call, which may last 10 s, does not hold
  // up `stop_scan` or the watcher.
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  if (!now->adapter) return std::unexpected(std::string(kNoAdapter));
  if (!now->powered) return std::unexpected(std::string(kAdapterOff));
  std::lock_guard lock(m_scan_mutex);
  // Clearing an ended child first means the kill below only meets one that has not been reaped.
  if (m_scan && m_scan->try_wait()) m_scan.reset();
  // A child that still runs while the adapter does not discover (switched off and on, or stopped
  // by another program) holds nothing: a new one starts discovery again.
  if (m_scan && now->discovering) return {};
  if (m_scan) m_scan->kill();
  m_scan.reset();
  auto child = m_config.start_scan(kBluetoothctl, {"--timeout", "120", "scan", "on"}, kScanTimeout);
  if (!child) return std::unexpected(child.error().text());
  // The child is stored before the watcher is created. The new thread blocks on the mutex held
  // here, so its first look already finds the child. Success means the child was launched; whether
  // the adapter discovers shows in a later snapshot.
  m_scan.emplace(std::move(*child));
  if (!m_scan_watcher.joinable()) {
    try {
      m_scan_watcher = std::thread([this] { watch_scan(); });
    } catch (const std::system_error& e) {
      // Without a watcher nothing would reap the child: discovery is not started.
      m_scan.reset();
      return std::unexpected(fmt::format("could not watch Bluetooth discovery: {}", e.what()));
    }
  }
  // Wakes a watcher left over from an earlier discovery, which would otherwise sleep on without
  // polling the new child.
  m_scan_changed.notify_all();
  return {};
}

std::expected<DiscoveryStop, std::string> BusctlBluez::stop_scan() {
  std::optional<bounded_command::Spawned> child;
  {
    std::lock_guard lock(m_scan_mutex);
    if (m_scan && m_scan->try_wait()) m_scan.reset();
    // Swapping under the lock makes this call the child's sole owner, so the kill can run after
    // the lock is released. A child that had already ended was cleared just above and gives
    // `none_of_ours`.
    child.swap(m_scan);
  }
  // Discovery another program runs is its own: nothing asks BlueZ to stop it.
  if (!child) return DiscoveryStop::none_of_ours;
  child->kill();
  return DiscoveryStop::stopped;
}

// An unlisted path returns `kUnknownDevice` without running busctl. The call uses the default 10 s
// limit.
Result BusctlBluez::device_call(const BluezSnapshot& listed, std::string_view path, std::string_view method) {
  const BluetoothDevice* device = listed.find(path);
  if (!device) return std::unexpected(std::string(kUnknownDevice));
  auto out = busctl({"call", std::string(kService), device->path, std::string(kDeviceInterface), std::string(method)});
  if (!out) return std::unexpected(out.error());
  return {};
}

// `type` is the D-Bus signature that tells busctl how to read `value`: "b" for a boolean, "s" for
// a string.
Result BusctlBluez::set_device_property(const BluezSnapshot& listed, std::string_view path, std::string_view name,
                                        std::string_view type, std::string value) {
  const BluetoothDevice* device = listed.find(path);
  if (!device) return std::unexpected(std::string(kUnknownDevice));
  auto out = busctl({"set-property", std::string(kService), device->path, std::string(kDeviceInterface),
                     std::string(name), std::string(type), std::move(value)});
  if (!out) return std::unexpected(out.error());
  return {};
}

// Blocks its caller for long: the limits of the reading, the pairing and the connection add up to
// 10 + 100 + 10 = 120 s. It holds no lock of this class meanwhile, so `cancel_pairing` can run
// from another thread.
std::expected<PairResult, std::string> BusctlBluez::pair(std::string_view path) {
  auto now = snapshot();
  if (!now) return std::unexpected(now.error());
  const BluetoothDevice* listed = now->find(path);
  if (!listed) return std::unexpected(std::string(kUnknownDevice));
  const std::string device = listed->path;
  // busctl's own 90 s limit ends before the 100 s limit on the run, leaving it time to report the
  // failure itself.
  auto paired = busctl({"call", std::string(kService), device, std::string(kDeviceInterface), "Pair"}, kPairTimeout,
                       {"--timeout=90"});
  if (!paired) return std::unexpected(paired.error());
  auto connected = busctl({"call", std::string(kService), device, std::string(kDeviceInterface), "Connect"});
  // The device is already paired at this point, so a failed connection travels inside a successful
  // result rather than as an error.
  if (!connected) return PairResult{connected.error()};
  return PairResult{};
}

Result BusctlBluez::cancel_pairing(const BluezSnapshot& listed, std::string_view path) {
  return device_call(listed, path, "CancelPairing");
}
Result BusctlBluez::connect(const BluezSnapshot& listed, std::string_view path) {
  return device_call(listed, path, "Connect");
}
Result BusctlBluez::disconnect(const BluezSnapshot& listed, std::string_view path) {
  return device_call(listed, path, "Disconnect");
}

Result BusctlBluez::set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) {
  return set_device_property(listed, path, "Trusted", "b", trusted ? "true" : "false");
}

Result BusctlBluez::set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) {
  return set_device_property(listed, path, "Alias", "s", std::string(alias));
}

Result BusctlBluez::forget(const BluezSnapshot& listed, std::string_view path) {
  const BluetoothDevice* device = listed.find(path);
  if (!device) return std::unexpected(std::string(kUnknownDevice));
  // RemoveDevice belongs to the adapter and takes the device as an object path ("o"). The adapter
  // comes from the device's own path, so a device under hci1 is removed there even when the
  // snapshot's adapter is hci0.
  auto out = busctl({"call", std::string(kService), parent_of(device->path), std::string(kAdapterInterface),
                     "RemoveDevice", "o", device->path});
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace os_actions::bluez
