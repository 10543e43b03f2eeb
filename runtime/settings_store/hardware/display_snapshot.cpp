#include "settings_store/hardware/display_snapshot.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/log.hpp"
#include "sim_device/access.hpp"

namespace settings_store::hardware {
namespace {

using sim_device::Json;
using sim_device::member_or;

// A mode is [width, height, refresh_mhz] or {"width", "height", "refresh_mhz"}.
OutputMode mode_from(const Json& j) {
  if (j.is_array()) {
    if (j.size() != 3) throw std::runtime_error("an output mode needs three numbers");
    return OutputMode{j[0].get<std::uint32_t>(), j[1].get<std::uint32_t>(), j[2].get<std::uint32_t>()};
  }
  return OutputMode{j.at("width").get<std::uint32_t>(), j.at("height").get<std::uint32_t>(),
                    j.at("refresh_mhz").get<std::uint32_t>()};
}

OutputDescriptor output_from(const Json& o) {
  OutputDescriptor out;
  out.connector = o.at("connector").get<std::string>();
  out.name = member_or<std::string>(o, "name", "");
  out.internal = member_or(o, "internal", false);
  out.leading = member_or(o, "leading", false);
  out.card = member_or<std::string>(o, "card", "");
  for (const Json& m : member_or(o, "modes", Json::array())) out.modes.push_back(mode_from(m));
  if (auto it = o.find("current_mode"); it != o.end() && !it->is_null()) out.current_mode = mode_from(*it);
  for (const Json& p : member_or(o, "color_profiles", Json::array())) {
    if (p.is_string()) {
      out.color_profiles.push_back(p.get<std::string>());
      continue;
    }
    auto id = p.at("id").get<std::string>();
    if (auto d = sim_device::optional_member<std::string>(p, "description")) out.color_profile_descriptions[id] = *d;
    out.color_profiles.push_back(std::move(id));
  }
  out.hdr_available = member_or(o, "hdr_available", false);
  out.hdr_reported = member_or(o, "hdr_reported", false);
  out.vrr_available = member_or(o, "vrr_available", false);
  out.vrr_reported = member_or(o, "vrr_reported", false);
  return out;
}

// The name a person sees before any qualifier: every built-in panel shares one, the others show
// their own name, or their connector when they have none.
std::string shown_name(const OutputDescriptor& o) { return o.internal ? std::string("\x01built-in") : (o.name.empty() ? o.connector : o.name); }

}  // namespace

void assign_qualifiers(std::vector<OutputDescriptor>& outputs) {
  std::set<std::string> cards;
  for (const auto& o : outputs) cards.insert(o.card);
  const bool several_cards = cards.size() > 1;
  auto card_of = [&](const OutputDescriptor& o) {
    return several_cards && !o.card.empty() ? std::optional<std::string>(o.card) : std::nullopt;
  };
  std::map<std::pair<std::string, std::optional<std::string>>, std::size_t> shown;
  for (const auto& o : outputs) ++shown[{shown_name(o), card_of(o)}];
  for (auto& o : outputs) {
    // Two monitors of one model on one card would still read the same: only the connector is unique.
    o.m_card_qualifier = shown[{shown_name(o), card_of(o)}] > 1 ? std::optional<std::string>(o.connector) : card_of(o);
  }
}

bool OutputDescriptor::supports_mode(const OutputMode& mode) const {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

const OutputMode* OutputDescriptor::mode_by_label(std::string_view label) const {
  auto it = std::find_if(modes.begin(), modes.end(), [&](const OutputMode& m) { return m.label() == label; });
  return it == modes.end() ? nullptr : &*it;
}

bool OutputDescriptor::has_color_profile(std::string_view id) const {
  return std::find(color_profiles.begin(), color_profiles.end(), id) != color_profiles.end();
}

std::optional<DisplayHardwareSnapshot> DisplayHardwareSnapshot::load() {
  auto device = sim_device::Device::from_env();
  if (!device) return std::nullopt;
  return load_from(*device);
}

std::optional<DisplayHardwareSnapshot> DisplayHardwareSnapshot::load_from(const sim_device::Device& device) {
  auto snapshot = [&]() -> std::expected<DisplayHardwareSnapshot, std::string> {
    auto section = device.section("displays");
    if (!section) return std::unexpected(section.error());
    return sim_device::guarded([&]() -> std::expected<DisplayHardwareSnapshot, std::string> {
      DisplayHardwareSnapshot s;
      s.live_capabilities = member_or(*section, "live_capabilities", false);
      for (const Json& o : member_or(*section, "outputs", Json::array())) s.outputs.push_back(output_from(o));
      return s;
    });
  }();
  if (!snapshot) {
    base::log::warn("display hardware snapshot unavailable", {.op = "display_snapshot_load", .error = snapshot.error()});
    return std::nullopt;
  }
  assign_qualifiers(snapshot->outputs);
  return std::move(*snapshot);
}

const OutputDescriptor* DisplayHardwareSnapshot::output(std::string_view connector) const {
  auto it = std::find_if(outputs.begin(), outputs.end(), [&](const OutputDescriptor& o) { return o.connector == connector; });
  return it == outputs.end() ? nullptr : &*it;
}

std::optional<std::filesystem::path> display_snapshot_path() {
  auto path = sim_device::state_path_from_env();
  if (!path) return std::nullopt;
  return std::move(*path);
}

}  // namespace settings_store::hardware
