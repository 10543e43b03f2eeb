#pragma once
// The roaming settings decisions published on this device: for each setting and each saved
// Wi-Fi profile that roams between the person's devices, which device's revision won and on
// which devices the value differs. The settings sync writes the file; Settings only shows it.
//
//   {"settings": [{"name": "Appearance · Theme", "source": {"device": "Laptop", "revision": 4},
//                  "differs_on": ["Phone"]}],
//    "wifi_profiles": [{"network": "Home", "security": "WPA3", "source": {...}, "differs_on": []}]}
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace settings_store::roaming_provenance {

struct RoamingSource {
  std::string device;
  std::uint64_t revision = 0;
  bool operator==(const RoamingSource&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RoamingSource>);

struct RoamingSetting {
  std::string name;
  RoamingSource source;
  std::vector<std::string> differs_on;
  bool operator==(const RoamingSetting&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RoamingSetting>);

// Only what identifies the profile: its secrets never leave the sealed envelope it roams in.
struct RoamingWifiProfile {
  std::string network;
  std::string security;
  RoamingSource source;
  std::vector<std::string> differs_on;
  bool operator==(const RoamingWifiProfile&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RoamingWifiProfile>);

struct ProvenanceError {
  enum class Kind : std::uint8_t { NotFound, Io, InvalidData };
  Kind kind = Kind::Io;
  std::string message;
  [[nodiscard]] const std::string& text() const { return message; }
};

struct RoamingProvenance {
  std::vector<RoamingSetting> settings;
  std::vector<RoamingWifiProfile> wifi_profiles;
  bool operator==(const RoamingProvenance&) const = default;

  // Reads the file (at most 1 MiB).
  [[nodiscard]] static std::expected<RoamingProvenance, ProvenanceError> load(const std::filesystem::path& path);
};
const base::json::RecordDesc& json_desc(base::json::Tag<RoamingProvenance>);

// <config dir>/zorv/roaming-provenance.json; none without a configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> path();

}  // namespace settings_store::roaming_provenance
