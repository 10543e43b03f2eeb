#pragma once
// Helpers for services backed by the simulated device: reading optional members leniently and
// turning a section of the wrong shape into an error value instead of an exception.
#include <exception>
#include <expected>
#include <optional>
#include <string>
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

}  // namespace sim_device
