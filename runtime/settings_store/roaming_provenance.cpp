/*
 * Reads the roaming provenance file into records. Field tables describe the nested records to the
 * JSON codec, from the source up to the whole document. load gathers the bytes under a size cap,
 * hands the text to the codec and sorts failures into missing file, read error and bad content.
 */
#include "settings_store/roaming_provenance.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "settings_store/paths.hpp"

namespace settings_store::roaming_provenance {

namespace json = base::json;

// Unlike the lists further down, device and revision are not marked as defaulted.
constexpr json::Field kSourceFields[] = {
    json::field<&RoamingSource::device>("device"),
    json::field<&RoamingSource::revision>("revision"),
};
const json::RecordDesc& json_desc(json::Tag<RoamingSource>) {
  static constexpr json::RecordDesc desc{"RoamingSource", kSourceFields};
  return desc;
}
constexpr json::Field kSettingFields[] = {
    json::field<&RoamingSetting::name>("name"),
    json::field<&RoamingSetting::source>("source"),
    json::field<&RoamingSetting::differs_on>("differs_on", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<RoamingSetting>) {
  static constexpr json::RecordDesc desc{"RoamingSetting", kSettingFields};
  return desc;
}
constexpr json::Field kWifiFields[] = {
    json::field<&RoamingWifiProfile::network>("network"),
    json::field<&RoamingWifiProfile::security>("security"),
    json::field<&RoamingWifiProfile::source>("source"),
    json::field<&RoamingWifiProfile::differs_on>("differs_on", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<RoamingWifiProfile>) {
  static constexpr json::RecordDesc desc{"RoamingWifiProfile", kWifiFields};
  return desc;
}
constexpr json::Field kProvenanceFields[] = {
    json::field<&RoamingProvenance::settings>("settings", json::Presence::defaulted),
    json::field<&RoamingProvenance::wifi_profiles>("wifi_profiles", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<RoamingProvenance>) {
  static constexpr json::RecordDesc desc{"RoamingProvenance", kProvenanceFields};
  return desc;
}

std::expected<RoamingProvenance, ProvenanceError> RoamingProvenance::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, because building the message below could change errno.
    const int err = errno;
    const auto kind = err == ENOENT ? ProvenanceError::Kind::NotFound : ProvenanceError::Kind::Io;
    return std::unexpected(ProvenanceError{kind, fmt::format("could not read {}: {}", path.string(), std::strerror(err))});
  }
  std::string text;
  std::array<char, 8192> chunk{};
  // The last read normally comes up short and fails, so gcount decides whether its bytes still
  // count. A file of 10000 bytes gives 8192, then a failed read with 1808 that are appended, then
  // a read with none that ends the loop.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // Stopping only once the limit is passed keeps memory bounded to about one extra chunk while
    // leaving the text too long to be accepted.
    if (text.size() > json::kMaxPayloadBytes) break;  // from_text refuses it with its size
  }
  // Reaching the end of the file sets the fail bit too, so only bad() marks a real read error
  // here.
  if (in.bad()) return std::unexpected(ProvenanceError{ProvenanceError::Kind::Io, fmt::format("could not read {}", path.string())});
  auto parsed = json::from_text<RoamingProvenance>(text);
  if (!parsed) return std::unexpected(ProvenanceError{ProvenanceError::Kind::InvalidData, parsed.error().to_string()});
  return *parsed;
}

std::optional<std::filesystem::path> path() { return config_path("roaming-provenance.json"); }

}  // namespace settings_store::roaming_provenance
