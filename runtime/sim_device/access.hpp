#pragma once
// Helpers for services backed by the simulated device: reading optional members leniently and
// turning a section of the wrong shape into an error value instead of an exception.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "sim_device/device.hpp"

namespace sim_device {

// The device given, or the one the environment names.
inline std::expected<Device, std::string> device_or_env(const std::optional<Device>& device) {
  if (device) return *device;
  return Device::from_env();
}

// A member that may be missing or null.
template <class T>
std::optional<T> optional_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

// A member that takes a fallback when missing or null.
template <class T>
T member_or(const Json& object, const char* key, T fallback) {
  auto v = optional_member<T>(object, key);
  return v ? std::move(*v) : std::move(fallback);
}

// Runs a reader of the state; a member of the wrong type becomes an error text.
template <class F>
auto guarded(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("simulated device state is invalid: ") + e.what());
  }
}

// A service that answers slowly: "answer_delay_ms" in its section makes each call wait that long
// (ten minutes at most) before it answers, holding no lock, so the program can be watched coping
// with a service that hangs.
inline void answer_delay(const std::optional<Device>& given, std::string_view section_name) {
  constexpr std::int64_t kLongestMs = 600'000;
  auto device = device_or_env(given);
  if (!device) return;
  auto section = device->section(section_name);
  if (!section || !section->is_object()) return;
  const auto delay = section->find("answer_delay_ms");
  if (delay == section->end() || !delay->is_number_integer()) return;
  const auto ms = std::clamp<std::int64_t>(delay->get<std::int64_t>(), 0, kLongestMs);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace sim_device
