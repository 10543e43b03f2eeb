#include "settings_store/hardware/display_config.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "sim_device/access.hpp"

namespace settings_store::hardware {
namespace {

using sim_device::Json;
using sim_device::member_or;

// The scales the desktop offers; anything else is a typo or a corrupted layout.
constexpr double kScales[] = {1.0, 1.25, 1.5, 1.75, 2.0};
constexpr std::string_view kTransformNames[] = {"normal", "rotate90", "rotate180", "rotate270"};

Json mode_json(const OutputMode& m) { return Json::array({m.width, m.height, m.refresh_mhz}); }

OutputMode mode_of(const Json& j) {
  if (j.is_array()) {
    if (j.size() != 3) throw std::runtime_error("an output mode needs three numbers");
    return OutputMode{j[0].get<std::uint32_t>(), j[1].get<std::uint32_t>(), j[2].get<std::uint32_t>()};
  }
  return OutputMode{j.at("width").get<std::uint32_t>(), j.at("height").get<std::uint32_t>(),
                    j.at("refresh_mhz").get<std::uint32_t>()};
}

OutputTransform transform_of(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kTransformNames); ++i) {
    if (kTransformNames[i] == name) return static_cast<OutputTransform>(i);
  }
  return OutputTransform::normal;
}

OutputConfig config_of(const Json& o) {
  OutputConfig c;
  c.mirror_target = sim_device::optional_member<std::string>(o, "mirror_target");
  c.color_profile = sim_device::optional_member<std::string>(o, "color_profile");
  if (auto it = o.find("mode"); it != o.end() && !it->is_null()) c.mode = mode_of(*it);
  c.scale = member_or(o, "scale", 1.0);
  c.x = member_or<std::int32_t>(o, "x", 0);
  c.y = member_or<std::int32_t>(o, "y", 0);
  c.enabled = member_or(o, "enabled", true);
  c.primary = member_or(o, "primary", false);
  c.hdr = member_or(o, "hdr", false);
  c.vrr = member_or(o, "vrr", false);
  c.transform = transform_of(member_or<std::string>(o, "transform", "normal"));
  return c;
}

}  // namespace

Json DisplayConfig::to_json() const {
  Json out = Json::object();
  for (const auto& [connector, c] : outputs) {
    Json o = Json::object();
    o["enabled"] = c.enabled;
    o["primary"] = c.primary;
    o["x"] = c.x;
    o["y"] = c.y;
    o["scale"] = c.scale;
    o["transform"] = std::string(kTransformNames[static_cast<std::size_t>(c.transform)]);
    o["mode"] = c.mode ? mode_json(*c.mode) : Json(nullptr);
    o["mirror_target"] = c.mirror_target ? Json(*c.mirror_target) : Json(nullptr);
    o["color_profile"] = c.color_profile ? Json(*c.color_profile) : Json(nullptr);
    o["hdr"] = c.hdr;
    o["vrr"] = c.vrr;
    out[connector] = std::move(o);
  }
  return out;
}

DisplayConfig DisplayConfig::from_json(const Json& json) {
  DisplayConfig config;
  if (!json.is_object()) return config;
  for (const auto& [connector, o] : json.items()) {
    try {
      config.outputs[connector] = config_of(o);
    } catch (const std::exception& e) {
      base::log::warn("display layout entry ignored", {.op = "display_config_load", .error = e.what()});
    }
  }
  return config;
}

DisplayConfig DisplayConfig::load() {
  auto device = sim_device::Device::from_env();
  if (!device) return {};
  return load_from(*device);
}

DisplayConfig DisplayConfig::load_from(const sim_device::Device& device) {
  auto section = device.section("displays");
  if (!section) {
    base::log::warn("display layout unavailable", {.op = "display_config_load", .error = section.error()});
    return {};
  }
  auto it = section->find("layout");
  if (it == section->end()) return {};
  return from_json(*it);
}

std::expected<void, std::string> DisplayConfig::validate_for(std::span<const OutputDescriptor> connected) const {
  auto find = [&](std::string_view connector) -> const OutputDescriptor* {
    auto it = std::find_if(connected.begin(), connected.end(),
                           [&](const OutputDescriptor& o) { return o.connector == connector; });
    return it == connected.end() ? nullptr : &*it;
  };
  std::size_t showing = 0;
  std::size_t enabled = 0;
  std::size_t primaries = 0;
  for (const auto& [connector, c] : outputs) {
    const OutputDescriptor* out = find(connector);
    if (!out) continue;
    if (std::find(std::begin(kScales), std::end(kScales), c.scale) == std::end(kScales)) {
      return std::unexpected(fmt::format("scale {} is not offered for {}", c.scale, connector));
    }
    if (c.x < -kMaxPosition || c.x > kMaxPosition || c.y < -kMaxPosition || c.y > kMaxPosition) {
      return std::unexpected(fmt::format("position {},{} of {} is outside the layout", c.x, c.y, connector));
    }
    if (c.mode && out->modes.empty()) {
      return std::unexpected(fmt::format("{} reports no modes, so mode {} cannot be checked", connector, c.mode->label()));
    }
    if (c.mode && !out->supports_mode(*c.mode)) {
      return std::unexpected(fmt::format("mode {} is not supported by {}", c.mode->label(), connector));
    }
    if (c.hdr && !out->hdr_available) return std::unexpected(fmt::format("HDR is not available on {}", connector));
    if (c.vrr && !out->vrr_available) {
      return std::unexpected(fmt::format("variable refresh rate is not available on {}", connector));
    }
    if (c.color_profile && !out->has_color_profile(*c.color_profile)) {
      return std::unexpected(fmt::format("colour profile {} is not available on {}", *c.color_profile, connector));
    }
    if (c.mirror_target) {
      if (*c.mirror_target == connector) return std::unexpected(fmt::format("{} cannot mirror itself", connector));
      if (!find(*c.mirror_target)) {
        return std::unexpected(fmt::format("{} mirrors {}, which is not connected", connector, *c.mirror_target));
      }
      auto target = outputs.find(*c.mirror_target);
      if (target != outputs.end() && target->second.mirror_target) {
        return std::unexpected(fmt::format("{} mirrors {}, which mirrors another output", connector, *c.mirror_target));
      }
      if (target != outputs.end() && !target->second.enabled) {
        return std::unexpected(fmt::format("{} mirrors {}, which is disabled", connector, *c.mirror_target));
      }
    }
    if (c.primary) {
      if (!c.enabled) return std::unexpected(fmt::format("the primary output {} is disabled", connector));
      ++primaries;
    }
    if (c.enabled) ++enabled;
    if (c.enabled && !c.mirror_target) ++showing;
  }
  if (primaries > 1) return std::unexpected(std::string("more than one output is primary"));
  if (enabled > 0 && primaries == 0) return std::unexpected(std::string("no enabled output is primary"));
  // Outputs without a configuration are used by the compositor as it sees fit.
  const bool unconfigured = std::any_of(connected.begin(), connected.end(),
                                        [&](const OutputDescriptor& o) { return !outputs.contains(o.connector); });
  if (!connected.empty() && showing == 0 && !unconfigured) {
    return std::unexpected(std::string("no output would show the desktop"));
  }
  return {};
}

}  // namespace settings_store::hardware
