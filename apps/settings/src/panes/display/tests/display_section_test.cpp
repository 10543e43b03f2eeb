/*
 * Checks that the displays section offers the right actions for a given hardware snapshot and that
 * those actions encode into the right display operations. The section tests build snapshots from
 * synthetic outputs, pass them to the section builder and compare ids, counts and allowed values.
 * The binder tests ask for a single specification by action name, with no snapshot. Both routes
 * end in the same round trip: arguments are encoded to a payload, decoded back to an operation and
 * compared with the expected one.
 */
#include "panes/display/display_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/display_operation.hpp"

namespace display_section_test {

using records::DisplayOperation;
using settings_store::hardware::DisplayHardwareSnapshot;
using settings_store::hardware::OutputDescriptor;
using settings_store::hardware::OutputMode;

// Only "srgb" gets a description, so every output carries one described and one undescribed color
// profile, and the label fallback can be tested.
OutputDescriptor output(std::string connector, std::string name, bool hdr, bool vrr) {
  OutputDescriptor o;
  o.connector = std::move(connector);
  o.name = std::move(name);
  o.hdr_available = hdr;
  o.vrr_available = vrr;
  o.modes = {OutputMode{1920, 1080, 60000}};
  o.color_profiles = {"srgb", "unnamed"};
  o.color_profile_descriptions = {{"srgb", "sRGB"}};
  return o;
}

// Uses EXPECT because the ASSERT macros need a function returning void. If parsing fails, the
// failure is recorded with the payload and a default operation is returned, so the caller's
// comparison still runs.
DisplayOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, DisplayOperation::kTypeId);
  auto op = DisplayOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(DisplayOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

std::vector<std::string> ids_of(const actions::Resource& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions) out.push_back(a.id);
  return out;
}

// Looks at the first parameter only. A specification without parameters gives an empty list, which
// avoids calling front() on an empty container.
std::vector<std::string> allowed(const zorv_actions::resource::ActionSpec& spec) {
  return spec.params.empty() ? std::vector<std::string>{} : spec.params.front().allowed_values;
}

TEST(DisplaysSection, WithoutSnapshotOnlyTheDesktopAndTransactionActions) {
  const auto section = actions::displays_section_from(std::nullopt);
  EXPECT_EQ(section.id, "settings.section:displays");
  // Vector equality makes the order of the actions part of the expectation, not just their
  // presence.
  EXPECT_EQ(ids_of(section), (std::vector<std::string>{"auto_brightness", "night_light", "night_light_temperature",
                                                        "brightness", "scale", "apply", "confirm", "revert"}));
  EXPECT_TRUE(section.children.empty());
}

TEST(DisplaysSection, OutputItemsFollowTheirCapabilities) {
  DisplayHardwareSnapshot snapshot;
  // The first output has no name and neither capability; the second has a name and both. That
  // contrast drives the title check and the 8 against 10 action counts below.
  snapshot.outputs = {output("eDP-1", "", false, false), output("DP-2", "Wide", true, true)};
  const auto section = actions::displays_section_from(snapshot);
  // Must be an ASSERT, since the children are indexed right after it.
  ASSERT_EQ(section.children.size(), 2u);
  const auto& plain = section.children[0];
  const auto& rich = section.children[1];
  EXPECT_EQ(plain.id, "settings.display-output:eDP-1");
  EXPECT_EQ(plain.title, "eDP-1") << "an output without a name is titled with its connector";
  EXPECT_EQ(plain.actions.size(), 8u);
  EXPECT_EQ(rich.actions.size(), 10u);
  // One other output yields "Automatic" plus four relative placements, five values in all,
  // labelled with the other output's name rather than its connector.
  EXPECT_EQ(allowed(*plain.find_action("position")),
            (std::vector<std::string>{"Automatic", "Left of Wide", "Right of Wide", "Above of Wide", "Below of Wide"}));
  EXPECT_EQ(allowed(*plain.find_action("mirror")), (std::vector<std::string>{"Extend workspace", "Mirror Wide"}));
  EXPECT_EQ(allowed(*plain.find_action("color-profile")),
            (std::vector<std::string>{"System default", "sRGB \u00b7 srgb", "unnamed"}))
      << "a profile without a description is offered by its id";
  // The operation carries the connector and the label as shown to the user. List actions take
  // their argument under "choice", toggles and brightness under "value".
  EXPECT_EQ(decode(plain.find_action("transform")->encode(args({{"choice", "Upside down"}}))),
            (DisplayOperation{DisplayOperation::SetTransformLabel{"eDP-1", "Upside down"}}));
  EXPECT_EQ(decode(rich.find_action("hdr")->encode(args({{"value", true}}))),
            (DisplayOperation{DisplayOperation::SetHdr{"DP-2", true}}));
  EXPECT_EQ(decode(section.find_action("brightness")->encode(args({{"value", 0.25}}))),
            (DisplayOperation{DisplayOperation::SetBrightness{0.25}}));
}

// With no other output to refer to, the four relative placements and the mirror target drop out,
// leaving one value in each list.
TEST(DisplaysSection, SingleOutputOffersOnlyAutomaticAndExtend) {
  DisplayHardwareSnapshot snapshot;
  snapshot.outputs = {output("eDP-1", "Panel", false, false)};
  const auto section = actions::displays_section_from(snapshot);
  ASSERT_EQ(section.children.size(), 1u);
  EXPECT_EQ(allowed(*section.children[0].find_action("position")), (std::vector<std::string>{"Automatic"}));
  EXPECT_EQ(allowed(*section.children[0].find_action("mirror")), (std::vector<std::string>{"Extend workspace"}));
}

TEST(DisplaysSectionBinders, BindThePublishedSpecificationsAndRefuseOthers) {
  auto brightness = actions::brightness_spec("brightness");
  ASSERT_TRUE(brightness);
  EXPECT_EQ(decode(brightness->spec.encode(brightness->arguments(0.4))),
            (DisplayOperation{DisplayOperation::SetBrightness{0.4}}));
  EXPECT_FALSE(actions::brightness_spec("volume"));
  EXPECT_TRUE(actions::display_toggle_specs("night_light"));
  // "brightness" is a real action, but not a toggle, so this binder refuses it.
  EXPECT_FALSE(actions::display_toggle_specs("brightness"));
  EXPECT_TRUE(actions::night_light_warmth_spec("night_light_temperature"));

  auto hdr = actions::display_output_toggle_specs("hdr", "HDMI-A-1");
  ASSERT_TRUE(hdr);
  // The same id form as the section's children, so a bound toggle addresses the matching output
  // item.
  EXPECT_EQ(hdr->address.resource_id, "settings.display-output:HDMI-A-1");
  EXPECT_FALSE(actions::display_output_toggle_specs("scale", "HDMI-A-1"));

  auto scale = actions::display_output_choice_spec("scale", "eDP-1", {"100%", "150%"});
  ASSERT_TRUE(scale);
  EXPECT_EQ(decode(scale->spec.encode(scale->arguments("150%"))),
            (DisplayOperation{DisplayOperation::SetOutputScale{"eDP-1", "150%"}}));
  EXPECT_FALSE(actions::display_output_choice_spec("scale", "eDP-1", {})) << "an empty list binds nothing";
  // The list is not empty here, so the refusal comes from the action name.
  EXPECT_FALSE(actions::display_output_choice_spec("hdr", "eDP-1", {"x"}));
  // Parentheses select the count constructor, giving 129 entries of "m".
  EXPECT_FALSE(actions::display_output_choice_spec("mode", "eDP-1", std::vector<std::string>(129, "m")));
}

}  // namespace display_section_test
