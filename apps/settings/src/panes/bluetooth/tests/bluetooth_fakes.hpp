#pragma once
// A Bluetooth backend for the pane's tests: a device list and adapter flags it changes as the
// service would, errors a test sets per operation, and a record of every call made.
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "panes/bluetooth/bluetooth_pane.hpp"

namespace bluetooth_test {

using panes::bluetooth::BluetoothDevice;
using panes::bluetooth::Done;

inline constexpr const char* kHeadset = "/org/bluez/hci0/dev_AA_01";
inline constexpr const char* kMouse = "/org/bluez/hci0/dev_BB_02";

inline BluetoothDevice headset() {
  return {.path = kHeadset, .address = "AA:01", .name = "Headset", .icon = "audio-headset", .signal = -50,
          .battery = 80, .paired = true, .trusted = true, .connected = true};
}
inline BluetoothDevice mouse() {
  return {.path = kMouse, .address = "BB:02", .name = "Mouse", .icon = "input-mouse", .paired = false};
}

class FakeBluez final : public panes::bluetooth::BluezBackend {
 public:
  // State and scripted answers; a test sets them before handing the backend to a pane.
  mutable std::vector<BluetoothDevice> list = {headset(), mouse()};
  mutable bool powered_flag = true;
  mutable bool scanning_flag = false;
  // Whether the discovery running is one this backend started.
  mutable bool own_discovery = false;
  // An operation's name mapped to the error it fails with.
  std::map<std::string, std::string> errors;
  std::optional<std::string> connect_error_after_pair;
  // When set, pairing waits for it before it answers.
  std::optional<std::shared_future<void>> pair_gate;
  // When set, every call but pairing waits for it first: a service that stopped answering.
  std::optional<std::shared_future<void>> call_gate;
  // When set, the next reading takes what it reads at once, then waits for this before it
  // answers: a reading that began before whatever happens meanwhile.
  mutable std::optional<std::shared_future<void>> hold_next_answer;

  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // How many readings have taken what they read.
  [[nodiscard]] int readings() const {
    std::lock_guard lock(m_mutex);
    return m_readings;
  }
  // The device's name as the service lists it now; none when it lists no such device.
  [[nodiscard]] std::optional<std::string> name_of(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    for (const auto& d : list) {
      if (d.path == path) return d.name;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool called(std::string_view name) const {
    for (const auto& c : calls()) {
      if (c.starts_with(name)) return true;
    }
    return false;
  }

  // One reading: fails as `devices` does (or as "read" is set to), one wait on the gate.
  std::expected<panes::bluetooth::BluezSnapshot, std::string> read() const override {
    hold();
    if (auto e = fails("read")) return std::unexpected(*e);
    if (auto e = fails("devices")) return std::unexpected(*e);
    std::optional<std::shared_future<void>> answer_gate;
    panes::bluetooth::BluezSnapshot read;
    {
      std::lock_guard lock(m_mutex);
      read = {.adapter = "/org/bluez/hci0", .powered = powered_flag, .discovering = scanning_flag, .devices = list};
      answer_gate.swap(hold_next_answer);
      ++m_readings;
    }
    if (answer_gate) answer_gate->wait();
    return read;
  }
  std::expected<std::vector<BluetoothDevice>, std::string> devices() const override {
    hold();
    if (auto e = fails("devices")) return std::unexpected(*e);
    std::lock_guard lock(m_mutex);
    return list;
  }
  std::expected<bool, std::string> is_powered() const override {
    hold();
    if (auto e = fails("is_powered")) return std::unexpected(*e);
    return powered_flag;
  }
  std::expected<bool, std::string> is_scanning() const override {
    hold();
    if (auto e = fails("is_scanning")) return std::unexpected(*e);
    return scanning_flag;
  }
  Done set_powered(bool enabled) const override {
    return change("set_powered " + std::to_string(enabled), [&] { powered_flag = enabled; });
  }
  Done start_scan() const override {
    return change("start_scan", [&] {
      scanning_flag = true;
      own_discovery = true;
    });
  }
  // Stops only the discovery this backend started; discovery set on `scanning_flag` by a test is
  // another program's.
  std::expected<panes::bluetooth::DiscoveryStop, std::string> stop_scan() const override {
    bool ours = false;
    auto done = change("stop_scan", [&] {
      ours = own_discovery;
      if (ours) scanning_flag = false;
      own_discovery = false;
    });
    if (!done) return std::unexpected(done.error());
    return ours ? panes::bluetooth::DiscoveryStop::stopped : panes::bluetooth::DiscoveryStop::none_of_ours;
  }
  std::expected<panes::bluetooth::PairResult, std::string> pair(std::string_view path) const override {
    if (pair_gate) pair_gate->wait();
    // As BlueZ does: a pairing whose connection went through leaves the device connected.
    const auto paired = [&] {
      device(path).paired = true;
      if (!connect_error_after_pair) device(path).connected = true;
    };
    if (auto done = change("pair " + std::string(path), paired); !done) {
      return std::unexpected(done.error());
    }
    return panes::bluetooth::PairResult{connect_error_after_pair};
  }
  Done cancel_pairing(const panes::bluetooth::BluezSnapshot&, std::string_view path) const override {
    return change("cancel_pairing " + std::string(path), [] {});
  }
  Done connect(const panes::bluetooth::BluezSnapshot&, std::string_view path) const override {
    return change("connect " + std::string(path), [&] { device(path).connected = true; });
  }
  Done disconnect(const panes::bluetooth::BluezSnapshot&, std::string_view path) const override {
    return change("disconnect " + std::string(path), [&] { device(path).connected = false; });
  }
  Done set_trusted(const panes::bluetooth::BluezSnapshot&, std::string_view path, bool trusted) const override {
    return change("set_trusted " + std::string(path), [&] { device(path).trusted = trusted; });
  }
  Done set_alias(const panes::bluetooth::BluezSnapshot&, std::string_view path, std::string_view alias) const override {
    return change("set_alias " + std::string(path) + " " + std::string(alias), [&] { device(path).name = alias; });
  }
  Done forget(const panes::bluetooth::BluezSnapshot&, std::string_view path) const override {
    return change("forget " + std::string(path),
                  [&] { std::erase_if(list, [&](const BluetoothDevice& d) { return d.path == path; }); });
  }

 private:
  void hold() const {
    if (call_gate) call_gate->wait();
  }
  std::optional<std::string> fails(const std::string& name) const {
    auto it = errors.find(name);
    if (it == errors.end()) return std::nullopt;
    return it->second;
  }
  template <class Apply>
  Done change(std::string call, Apply apply) const {
    const std::string name = call.substr(0, call.find(' '));
    if (name != "pair") hold();
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    if (auto e = fails(name)) return std::unexpected(*e);
    apply();
    return {};
  }
  BluetoothDevice& device(std::string_view path) const {
    for (auto& d : list) {
      if (d.path == path) return d;
    }
    static BluetoothDevice nowhere;
    return nowhere;
  }
  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_calls;
  mutable int m_readings = 0;
};

}  // namespace bluetooth_test
