/*
 * Lists Bluetooth devices and runs discovery, pairing, connecting and the adapter's power switch
 * on a simulated adapter kept in the device's "bluetooth" section. The free functions forward to
 * the backend in a process-wide slot. Readings take a copy of the section; changes to one device
 * go through a shared helper that requires a powered adapter and a known path. Apart from pair,
 * operations on a device also need the caller's snapshot to list it. Pairing spans several
 * separate accesses to the section, and it talks to a concurrent cancel through flags stored on
 * the device.
 */
#include "os_actions/bluez.hpp"

#include <algorithm>
#include <thread>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::bluez {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;
using Result = std::expected<void, std::string>;

constexpr const char* kSection = "bluetooth";
// The simulated device has one adapter.
constexpr std::string_view kSimulatedAdapter = "/org/bluez/hci0";

BackendSlot<BluezService>& slot() {
  static auto& s = *new BackendSlot<BluezService>([] { return std::make_shared<SimulatedBluez>(); });
  return s;
}

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Makes the list usable for changes: a missing or non-array "devices" member is replaced by an
// empty array. It therefore belongs in updates; the readers fall back to an empty list without
// writing one.
Json& devices_of(Json& section) {
  Json& list = section["devices"];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Runs a change on one known device of a powered adapter.
Result change_device(const std::optional<sim_device::Device>& handle, std::string_view path,
                     const std::function<Result(Json& section, Json::array_t& list, size_t index)>& change) {
  // The delay is spent before the update starts, so the section is not held for its length.
  sim_device::answer_delay(handle, kSection);
  auto device = sim_device::device_or_env(handle);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    // Power is checked before the path, so with the adapter off even an unknown path answers
    // kAdapterOff.
    if (!member_or(section, "powered", false)) return fail(kAdapterOff);
    // The underlying array is handed on, and not a Json value, so that forget can erase by
    // iterator.
    auto& list = devices_of(section).get_ref<Json::array_t&>();
    for (size_t i = 0; i < list.size(); ++i) {
      // Returning at once keeps the loop valid when the change erases the entry. With duplicate
      // paths only the first is changed.
      if (list[i].at("path").get<std::string>() == path) return change(section, list, i);
    }
    return fail(kUnknownDevice);
  });
}

// The same for a device the caller's reading lists; it must still be in the file as well.
Result change_listed_device(const std::optional<sim_device::Device>& handle, const BluezSnapshot& listed,
                            std::string_view path,
                            const std::function<Result(Json& section, Json::array_t& list, size_t index)>& change) {
  // A path missing from the caller's snapshot fails here, before any delay or access to the
  // device.
  if (!listed.find(path)) return fail(kUnknownDevice);
  return change_device(handle, path, change);
}

// The section comes back by value, so what a caller derives from it belongs to one moment and does
// not follow later changes.
std::expected<Json, std::string> read_section(const std::optional<sim_device::Device>& handle) {
  sim_device::answer_delay(handle, kSection);
  auto device = sim_device::device_or_env(handle);
  if (!device) return std::unexpected(device.error());
  return device->section(kSection);
}

// Sets "powered" or "scanning" together with the side effects of each, in one update, so that no
// reader sees the flag without them.
Result set_flag(const std::optional<sim_device::Device>& handle, const char* key, bool value) {
  sim_device::answer_delay(handle, kSection);
  auto device = sim_device::device_or_env(handle);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    // Only starting discovery needs power; stopping it with the adapter off succeeds.
    if (std::string_view(key) == "scanning" && value && !member_or(section, "powered", false)) return fail(kAdapterOff);
    section[key] = value;
    // Discovery finds the devices that were waiting in range of the adapter.
    if (std::string_view(key) == "scanning" && value) {
      // With two entries in "nearby" and one in "devices", a scan leaves three in "devices" and
      // none in "nearby".
      Json& nearby = section["nearby"];
      if (nearby.is_array()) {
        for (Json& d : nearby) devices_of(section).push_back(std::move(d));
      }
      // The entries have been moved from, so the list is emptied; otherwise the next scan would
      // append the hollow remains as devices.
      nearby = Json::array();
    }
    // Switching the adapter off drops every connection and stops discovery.
    if (std::string_view(key) == "powered" && !value) {
      section["scanning"] = false;
      // Devices stay listed and keep their pairing; only the connection is lost.
      for (Json& d : devices_of(section)) d["connected"] = false;
    }
    return {};
  });
}

std::expected<std::vector<BluetoothDevice>, std::string> devices_in(const Json& section) {
  return sim_device::guarded([&]() -> std::expected<std::vector<BluetoothDevice>, std::string> {
    std::vector<BluetoothDevice> out;
    for (const Json& d : member_or(section, "devices", Json::array())) {
      // The path is the key for all later operations, so at() insists on it. The other fields have
      // fallbacks, and signal and battery may stay empty, which keeps "not reported" apart from 0.
      out.push_back(BluetoothDevice{
          .path = d.at("path").get<std::string>(),
          .address = member_or<std::string>(d, "address", ""),
          .name = member_or<std::string>(d, "name", ""),
          .icon = member_or<std::string>(d, "icon", ""),
          .signal = optional_member<std::int16_t>(d, "signal"),
          .battery = optional_member<std::uint8_t>(d, "battery"),
          .paired = member_or(d, "paired", false),
          .trusted = member_or(d, "trusted", false),
          .connected = member_or(d, "connected", false),
      });
    }
    return out;
  });
}

}  // namespace

SimulatedBluez::SimulatedBluez(std::optional<sim_device::Device> device, std::chrono::milliseconds pair_time)
    : m_device(std::move(device)), m_pair_time(pair_time) {}

// Power, discovery and devices come from a single reading. Calling is_powered, is_scanning and
// devices one after another could mix states from before and after a change.
std::expected<BluezSnapshot, std::string> SimulatedBluez::snapshot() {
  auto section = read_section(m_device);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<BluezSnapshot, std::string> {
    auto listed = devices_in(*section);
    if (!listed) return std::unexpected(listed.error());
    return BluezSnapshot{.adapter = std::string(kSimulatedAdapter),
                         .powered = member_or(*section, "powered", false),
                         .discovering = member_or(*section, "scanning", false),
                         .devices = std::move(*listed)};
  });
}

std::expected<std::vector<BluetoothDevice>, std::string> SimulatedBluez::devices() {
  auto section = read_section(m_device);
  if (!section) return std::unexpected(section.error());
  return devices_in(*section);
}

std::expected<bool, std::string> SimulatedBluez::is_powered() {
  auto section = read_section(m_device);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bool, std::string> { return member_or(*section, "powered", false); });
}

std::expected<bool, std::string> SimulatedBluez::is_scanning() {
  auto section = read_section(m_device);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bool, std::string> { return member_or(*section, "scanning", false); });
}

Result SimulatedBluez::set_powered(bool enabled) { return set_flag(m_device, "powered", enabled); }
Result SimulatedBluez::start_scan() {
  auto started = set_flag(m_device, "scanning", true);
  // Set only once the scan has really started, so a refused start leaves nothing for stop_scan to
  // stop.
  if (started) m_own_discovery = true;
  return started;
}

// Discovery that this object did not start is left running and answered with none_of_ours. If the
// write fails, the mark stays set and the stop can be tried again.
std::expected<DiscoveryStop, std::string> SimulatedBluez::stop_scan() {
  if (!m_own_discovery) return DiscoveryStop::none_of_ours;
  if (auto stopped = set_flag(m_device, "scanning", false); !stopped) return std::unexpected(stopped.error());
  m_own_discovery = false;
  return DiscoveryStop::stopped;
}

// Works in three steps: mark the device as pairing, wait out the pairing time while watching for a
// cancel, then settle the result in a second update. The adapter or the device may be gone by
// then, in which case that update's error is returned.
std::expected<PairResult, std::string> SimulatedBluez::pair(std::string_view path) {
  auto started = change_device(m_device, path, [](Json&, Json::array_t& list, size_t i) -> Result {
    list[i]["pairing"] = true;
    // Clears a cancel left from an earlier attempt, which would otherwise end this one at once.
    list[i]["pairing_canceled"] = false;
    return {};
  });
  if (!started) return std::unexpected(started.error());

  // The lock is let go while pairing runs, so that a cancel can get in.
  constexpr std::chrono::milliseconds kStep{20};
  // The steady clock keeps the wait right when the system time is changed. With a pairing time of
  // zero the loop is skipped and the result is settled directly.
  const auto until = std::chrono::steady_clock::now() + m_pair_time;
  bool canceled = false;
  while (!canceled && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kStep);
    auto section = read_section(m_device);
    // A failed reading does not end the pairing; the deadline still bounds the loop.
    if (!section) continue;
    for (const Json& d : member_or(*section, "devices", Json::array())) {
      // value() throws on anything but an object, hence the check before it.
      if (d.is_object() && d.value("path", "") == path) canceled = member_or(d, "pairing_canceled", false);
    }
  }

  std::optional<std::string> connect_error;
  auto done = change_device(m_device, path, [&](Json&, Json::array_t& list, size_t i) -> Result {
    Json& d = list[i];
    // Looks once more, inside the update, for a cancel that arrived after the loop's last reading.
    canceled = canceled || member_or(d, "pairing_canceled", false);
    // Both marks go before the outcome is decided, so a canceled attempt does not leave the device
    // looking as if it were still pairing.
    d.erase("pairing");
    d.erase("pairing_canceled");
    if (canceled) return {};
    d["paired"] = true;
    // Pairing stands even when the connection fails: an out-of-range device ends up paired, and
    // the result is a success that carries the connection error.
    if (member_or(d, "in_range", true)) {
      d["connected"] = true;
    } else {
      connect_error = std::string(kPageTimeout);
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  if (canceled) return std::unexpected(std::string(kPairingCanceled));
  return PairResult{std::move(connect_error)};
}

// Only leaves a mark and returns; the waiting pair call finds it on a later reading, or in its
// final update, and then answers kPairingCanceled.
Result SimulatedBluez::cancel_pairing(const BluezSnapshot& listed, std::string_view path) {
  return change_listed_device(m_device, listed, path, [](Json&, Json::array_t& list, size_t i) -> Result {
    if (!member_or(list[i], "pairing", false)) return fail(kNotPairing);
    list[i]["pairing_canceled"] = true;
    return {};
  });
}

Result SimulatedBluez::connect(const BluezSnapshot& listed, std::string_view path) {
  return change_listed_device(m_device, listed, path, [](Json&, Json::array_t& list, size_t i) -> Result {
    // Pairing is checked first, so a device both unpaired and out of range answers kNotPaired.
    if (!member_or(list[i], "paired", false)) return fail(kNotPaired);
    if (!member_or(list[i], "in_range", true)) return fail(kPageTimeout);
    list[i]["connected"] = true;
    return {};
  });
}

// Disconnecting a device that is not connected succeeds and changes nothing.
Result SimulatedBluez::disconnect(const BluezSnapshot& listed, std::string_view path) {
  return change_listed_device(m_device, listed, path, [](Json&, Json::array_t& list, size_t i) -> Result {
    list[i]["connected"] = false;
    return {};
  });
}

Result SimulatedBluez::set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) {
  return change_listed_device(m_device, listed, path, [&](Json&, Json::array_t& list, size_t i) -> Result {
    list[i]["trusted"] = trusted;
    return {};
  });
}

Result SimulatedBluez::set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) {
  return change_listed_device(m_device, listed, path, [&](Json&, Json::array_t& list, size_t i) -> Result {
    // As BlueZ does: an empty alias gives the device's own name back. The device's own name is
    // kept aside the first time an alias replaces it.
    Json& d = list[i];
    // If "Headset" is renamed "Work" and then "Home", own_name stays "Headset" because only the
    // first change stores it, and an empty alias brings "Headset" back.
    if (!d.contains("own_name")) d["own_name"] = member_or<std::string>(d, "name", "");
    d["name"] = alias.empty() ? d["own_name"].get<std::string>() : std::string(alias);
    return {};
  });
}

Result SimulatedBluez::forget(const BluezSnapshot& listed, std::string_view path) {
  return change_listed_device(m_device, listed, path, [](Json&, Json::array_t& list, size_t i) -> Result {
    // The whole entry goes, with its pairing, trust and alias. It is not put back in "nearby", so
    // a later scan does not find it again.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return {};
  });
}

// The pointer leads into this snapshot's own vector: it is valid only while the snapshot lives and
// its list is unchanged. Null means the path is not listed.
const BluetoothDevice* BluezSnapshot::find(std::string_view path) const {
  auto it = std::ranges::find_if(devices, [&](const BluetoothDevice& d) { return d.path == path; });
  return it == devices.end() ? nullptr : &*it;
}

std::shared_ptr<BluezService> backend() { return slot().get(); }
void install(std::shared_ptr<BluezService> b) { slot().install(std::move(b)); }

std::expected<BluezSnapshot, std::string> snapshot() { return backend()->snapshot(); }
std::expected<std::vector<BluetoothDevice>, std::string> devices() { return backend()->devices(); }
std::expected<bool, std::string> is_powered() { return backend()->is_powered(); }
std::expected<bool, std::string> is_scanning() { return backend()->is_scanning(); }
Result set_powered(bool enabled) { return backend()->set_powered(enabled); }
Result start_scan() { return backend()->start_scan(); }
std::expected<DiscoveryStop, std::string> stop_scan() { return backend()->stop_scan(); }
// The temporary handle lives until pair returns, so a backend replaced during the long wait is not
// destroyed under it.
std::expected<PairResult, std::string> pair(std::string_view path) { return backend()->pair(path); }
// The snapshot should come from the backend that is now installed, since its paths are looked up
// there again.
Result cancel_pairing(const BluezSnapshot& listed, std::string_view path) {
  return backend()->cancel_pairing(listed, path);
}
Result connect(const BluezSnapshot& listed, std::string_view path) {
  return backend()->connect(listed, path);
}
Result disconnect(const BluezSnapshot& listed, std::string_view path) {
  return backend()->disconnect(listed, path);
}
Result set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) {
  return backend()->set_trusted(listed, path, trusted);
}
Result set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) {
  return backend()->set_alias(listed, path, alias);
}
Result forget(const BluezSnapshot& listed, std::string_view path) {
  return backend()->forget(listed, path);
}

}  // namespace os_actions::bluez
