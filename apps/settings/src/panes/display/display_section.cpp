/*
 * Builds the tree of actions that the Displays section publishes, and the bindings through which
 * the pane uses them. Small builders turn an action id into a specification with a parameter
 * shape, tags and a body; displays_section_from collects these for the desktop, for each listed
 * output and for the staged transaction. Apart from bind_display_action, which searches the full
 * live section, the binders wrap a single specification from the same builders in a small resource
 * and bind to that. Published and bound actions therefore cannot drift apart. No state is kept
 * between calls.
 */
#include "panes/display/display_section.hpp"

#include <algorithm>
#include <array>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "actions/spec_builders.hpp"
#include "panes/display/display_labels.hpp"
#include "records/display_operation.hpp"

namespace actions {
namespace {

using records::DisplayOperation;
namespace display_labels = panes::display;

constexpr std::string_view kOnOffDescription = "On or off on this device";
constexpr std::string_view kLevelDescription = "A value from 0 to 1";
constexpr std::string_view kChoiceDescription = "Choose a value available on this device";

constexpr std::array<std::string_view, 3> kHardwareTags = {"device-local", "display", "hardware"};
constexpr std::array<std::string_view, 3> kLiveOutputTags = {"device-local", "display", "live-output"};
constexpr std::array<std::string_view, 3> kTransactionTags = {"device-local", "display", "transaction"};

// Limits the outputs listed and also the neighbours each one is compared with, since both come
// from the same shortened span.
constexpr std::size_t kMaxOutputs = 256;
// Applied in two ways: output_item cuts a longer mode list to its first 128 entries, while
// display_output_choice_spec refuses a longer list altogether.
constexpr std::size_t kDisplayMaxChoices = 128;

enum class Param : std::uint8_t { on_off, level, choice };

// Common path for every action that takes a value. The Param case picks the shape and its
// description together. `allowed` matters for choices; toggles and levels leave it empty.
ActionSpec display_spec(std::string_view id, std::string_view title, Param param,
                        std::span<const std::string_view> tags, Body body, std::vector<std::string> allowed = {}) {
  // The on/off case is the starting value, so a new Param enumerator without its own branch would
  // be published as a toggle. The variable may share its name with the scope `shape`, because a
  // name before :: is not looked up among variables.
  const ParamShape* shape = &shape::kDeviceToggle;
  std::string_view description = kOnOffDescription;
  if (param == Param::level) {
    shape = &shape::kUnitNumber;
    description = kLevelDescription;
  } else if (param == Param::choice) {
    shape = &shape::kDeviceChoice;
    description = kChoiceDescription;
  }
  std::vector<ActionParam> params;
  params.push_back(make_param(*shape, std::move(allowed)));
  return input_spec_strings(id, title, description, kEffectOperation, DisplayOperation::kTypeId, std::move(params),
                            std::move(body))
      .with_contract(device_local_contract(tags));
}

// An id that matches no branch yields the scale action, not an error. Callers must therefore pass
// an id from kSectionActions or check it first, as the binders below do.
ActionSpec section_action(std::string_view id) {
  if (id == "auto_brightness") {
    return display_spec(id, "Set automatic brightness", Param::on_off, kHardwareTags, body::display_auto_brightness());
  }
  if (id == "night_light") {
    return display_spec(id, "Set Night Light", Param::on_off, kHardwareTags, body::display_night_light());
  }
  if (id == "night_light_temperature") {
    return display_spec(id, "Set Night Light warmth", Param::choice, kHardwareTags,
                        body::display_night_light_temperature(), display_labels::labels_of(display_labels::kNightLightLabels));
  }
  if (id == "brightness") {
    return display_spec(id, "Set brightness", Param::level, kHardwareTags, body::display_brightness());
  }
  return display_spec("scale", "Set display scale", Param::choice, kHardwareTags, body::display_scale(),
                      display_labels::labels_of(display_labels::kScaleLabels));
}
// This order is the order of publication. An id added here also needs a branch in section_action,
// or it would appear as a second "scale".
constexpr std::array<std::string_view, 5> kSectionActions = {"auto_brightness", "night_light",
                                                             "night_light_temperature", "brightness", "scale"};

// As in section_action, the last case is the fallback: an unknown id gives the "vrr" toggle, so
// the id has to be checked before the call.
ActionSpec output_toggle(std::string_view id, const std::string& connector) {
  if (id == "enabled") {
    return display_spec(id, "Set display enabled", Param::on_off, kLiveOutputTags, body::display_output_enabled(connector));
  }
  if (id == "primary") {
    return display_spec(id, "Set primary display", Param::on_off, kLiveOutputTags, body::display_output_primary(connector));
  }
  if (id == "hdr") return display_spec(id, "Set HDR", Param::on_off, kLiveOutputTags, body::display_output_hdr(connector));
  return display_spec("vrr", "Set variable refresh rate", Param::on_off, kLiveOutputTags,
                      body::display_output_vrr(connector));
}

std::string_view choice_title(std::string_view id) {
  if (id == "scale") return "Set output scale";
  if (id == "position") return "Set output position";
  if (id == "mirror") return "Set output mirroring";
  if (id == "mode") return "Set resolution and refresh rate";
  if (id == "transform") return "Set display orientation";
  return "Set colour profile";
}

// Only for the six ids `output_choice_from_action` knows.
ActionSpec output_choice(std::string_view id, const std::string& connector, std::vector<std::string> allowed) {
  // The fallback merely unwraps the optional. An unknown id would get mismatched parts: its own
  // id, the title "Set colour profile" and a body that changes the scale.
  const auto which = body::output_choice_from_action(id).value_or(body::OutputChoice::scale);
  return display_spec(id, choice_title(id), Param::choice, kLiveOutputTags,
                      body::display_output_choice(connector, which), std::move(allowed));
}

// An action without a parameter: the complete operation is stored here, not built from a value the
// user supplies.
struct DisplayFixedAction {
  std::string_view id;
  std::string_view title;
  DisplayOperation operation;
};
const std::array<DisplayFixedAction, 3> kTransactionActions = {{
    {"apply", "Apply staged display changes", DisplayOperation{DisplayOperation::Apply{}}},
    {"confirm", "Keep display changes", DisplayOperation{DisplayOperation::Confirm{}}},
    {"revert", "Revert display changes", DisplayOperation{DisplayOperation::Revert{}}},
}};

// A failed build becomes nullopt and its error is dropped; displays_section_from then leaves that
// action out and keeps the rest.
std::optional<ActionSpec> fixed_spec(const DisplayFixedAction& a) {
  auto spec = operation_spec_base(std::string(a.id), std::string(a.title), kEffectOperation, DisplayOperation::kTypeId,
                                  a.operation);
  if (!spec) return std::nullopt;
  return std::move(*spec).with_contract(device_local_contract(kTransactionTags));
}

Resource empty_display_section() {
  return Resource(std::string(kDisplaysSectionId), std::string(kSectionKind), std::string(kDisplaysSectionTitle));
}

// Connector "DP-1" gives "settings.display-output:DP-1". The part up to the colon must match the
// prefix in the pane's registration.
std::string item_id(std::string_view connector) {
  std::string out(kDisplayOutputItem);
  out += ':';
  out += connector;
  return out;
}

// `all` includes `o` itself. An output without a name is titled with its connector, so the title
// is not blank merely because the name is missing.
Resource output_item(const settings_store::hardware::OutputDescriptor& o,
                     std::span<const settings_store::hardware::OutputDescriptor> all) {
  Resource item(item_id(o.connector), std::string(kDisplayOutputItem), o.name.empty() ? o.connector : o.name);
  // Both lists begin with a neutral entry, so a lone output still has one choice in each. With
  // three outputs, mirrors holds 1 + 2 = 3 labels, and positions holds 1 plus two per direction.
  std::vector<std::string> positions{std::string(display_labels::kAutomaticPosition)};
  std::vector<std::string> mirrors{std::string(display_labels::kExtendWorkspace)};
  for (const auto& other : all) {
    // Connectors are compared, not names, so a second monitor of the same name on another
    // connector is still offered as a neighbour.
    if (other.connector == o.connector) continue;
    // The names the Displays pane shows, so that a chosen label names the output the pane finds.
    const std::string name = display_labels::display_name_of(other);
    for (auto direction : display_labels::kDirections) positions.push_back(display_labels::position_label(direction, name));
    mirrors.push_back(display_labels::mirror_label(name));
  }
  std::vector<std::string> modes;
  for (std::size_t i = 0; i < std::min(o.modes.size(), kDisplayMaxChoices); ++i) modes.push_back(o.modes[i].label());

  item.actions.push_back(output_toggle("enabled", o.connector));
  item.actions.push_back(output_choice("scale", o.connector, display_labels::labels_of(display_labels::kScaleLabels)));
  item.actions.push_back(output_choice("position", o.connector, std::move(positions)));
  item.actions.push_back(output_choice("mirror", o.connector, std::move(mirrors)));
  item.actions.push_back(output_toggle("primary", o.connector));
  item.actions.push_back(output_choice("mode", o.connector, std::move(modes)));
  item.actions.push_back(output_choice("transform", o.connector, display_labels::transform_labels()));
  // These two toggles depend on what the snapshot reports for the output; the other actions are
  // added for every output.
  if (o.hdr_available) item.actions.push_back(output_toggle("hdr", o.connector));
  if (o.vrr_available) item.actions.push_back(output_toggle("vrr", o.connector));
  item.actions.push_back(output_choice("color-profile", o.connector, display_labels::profile_labels(o, display_labels::kMaxProfileChoices)));
  return item;
}

}  // namespace

// Gives a binder a section with the published id but just one action, without reading the
// hardware.
Resource displays_section_with(ActionSpec spec) { return empty_display_section().with_action(std::move(spec)); }

Resource display_output_resource(std::string_view connector, ActionSpec spec) {
  return Resource(item_id(connector), std::string(kDisplayOutputItem), std::string(connector))
      .with_action(std::move(spec));
}

Resource displays_section() { return displays_section_from(settings_store::hardware::DisplayHardwareSnapshot::load()); }

// Without a snapshot the section has no children, but its own actions remain: the five
// desktop-wide ones first, then the transaction ones.
Resource displays_section_from(const std::optional<settings_store::hardware::DisplayHardwareSnapshot>& snapshot) {
  Resource section = empty_display_section();
  for (auto id : kSectionActions) section.actions.push_back(section_action(id));
  if (snapshot) {
    const std::size_t n = std::min(snapshot->outputs.size(), kMaxOutputs);
    // The span borrows the snapshot's storage and is used only within this block. Passing it as
    // the neighbour list too keeps labels from naming an unlisted output: of 300 outputs, 256 are
    // listed and only those are offered as neighbours.
    const std::span<const settings_store::hardware::OutputDescriptor> first(snapshot->outputs.data(), n);
    for (const auto& o : first) section.children.push_back(output_item(o, first));
  }
  for (const auto& a : kTransactionActions) {
    if (auto spec = fixed_spec(a)) section.actions.push_back(std::move(*spec));
  }
  return section;
}

// ---- Binders -----------------------------------------------------------------------------

std::optional<ActionBinding<bool>> display_toggle_specs(std::string_view action_id) {
  // This check must come first, because section_action would answer any other id with the scale
  // action.
  if (action_id != "auto_brightness" && action_id != "night_light") return std::nullopt;
  return dropped(bind_toggle(displays_section_with(section_action(action_id)), action_id));
}

std::optional<ActionBinding<double>> brightness_spec(std::string_view action_id) {
  if (action_id != "brightness") return std::nullopt;
  return dropped(bind_number(displays_section_with(section_action(action_id)), action_id));
}

std::optional<ActionBinding<std::string>> night_light_warmth_spec(std::string_view action_id) {
  if (action_id != "night_light_temperature") return std::nullopt;
  return dropped(bind_choice(displays_section_with(section_action(action_id)), action_id));
}

// Loads a fresh hardware snapshot on each call, since the transaction actions are added only while
// the full section is built.
std::optional<UnitBinding> bind_display_action(std::string_view action_id) {
  return bind_unit(displays_section(), action_id);
}

std::optional<ActionBinding<bool>> display_output_toggle_specs(std::string_view action_id, std::string_view connector) {
  if (action_id != "enabled" && action_id != "primary" && action_id != "hdr" && action_id != "vrr") return std::nullopt;
  // output_toggle takes a std::string reference, and a string_view does not convert to that
  // implicitly.
  const std::string c(connector);
  return dropped(bind_toggle(display_output_resource(connector, output_toggle(action_id, c)), action_id));
}

std::optional<ActionBinding<std::string>> display_output_choice_spec(std::string_view action_id,
                                                                     std::string_view connector,
                                                                     const std::vector<std::string>& display_labels) {
  // Ensures that the scale fallback in output_choice is not reached from here.
  if (!body::output_choice_from_action(action_id)) return std::nullopt;
  // A choice needs at least one label: 1 and 128 labels pass, 0 and 129 give nullopt.
  if (display_labels.empty() || display_labels.size() > kDisplayMaxChoices) return std::nullopt;
  const std::string c(connector);
  return dropped(bind_choice(display_output_resource(connector, output_choice(action_id, c, display_labels)), action_id));
}

}  // namespace actions
