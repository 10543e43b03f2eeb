/*
 * Checks how invocation arguments become requests. Most tests call an encoder body directly with
 * JSON arguments and compare the type id and the exact payload text; others wrap a body in a spec
 * and go through its encode, and one goes through the executor, where arguments are checked before
 * anything is written. Ids, labels and defaults are captured when a body is built, and the
 * arguments arrive only when it is called. Payloads are compared as text, so field order and
 * number formatting count as part of the result.
 */
#include "actions/encoders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "records/agent_provider_operation.hpp"
#include "zorv_actions/executor.hpp"

namespace encoders_test {

using actions::Body;
using zorv_actions::ActionArgs;
using nlohmann::json;
namespace body = actions::body;

// Lets a test write its arguments as a brace list: {{"choice", "A"}} becomes a JSON object with
// one member. Empty braces make a default-constructed json, which is null and not an empty object,
// so args({}) stands for an invocation that supplies nothing.
ActionArgs args(json object) { return ActionArgs(std::move(object)); }

// The text must be at most one plus sign, then digits, then any number of percent signs, with no
// spaces anywhere. The result has to fit 32 bits: 4294967295 is accepted, while 4294967296 gives
// no value instead of wrapping round to 0.
TEST(ChargePercent, ParsesDigitsWithOptionalPlusAndTrailingPercentSigns) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"80", 80},          {"80%", 80},       {"80%%", 80},       {"+80", 80},      {"0", 0},
      {"4294967295", 4294967295u},
      {" 80", std::nullopt}, {"80 %", std::nullopt}, {"-80", std::nullopt}, {"eighty", std::nullopt},
      {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"", std::nullopt},
      {"%", std::nullopt}, {"+", std::nullopt}, {"++80", std::nullopt}, {"8%0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::parse_charge_percent(c.text), c.expected) << c.text;
}

// The 90 is captured when the body is built. "80%%" reads as 80; "80 %" contains a space, so it
// does not parse and 90 is sent, the same as when the argument is missing. The body itself reports
// no error for unreadable text.
TEST(ChargePercent, UnreadableOrMissingPercentSendsTheCapturedDefault) {
  const Body b = body::power_charge_limit(90);
  EXPECT_EQ(b(args({{"percent", "80%%"}})).payload, R"({"SetChargeLimit":{"percent":80}})");
  EXPECT_EQ(b(args({{"percent", "80 %"}})).payload, R"({"SetChargeLimit":{"percent":90}})");
  EXPECT_EQ(b(args({})).payload, R"({"SetChargeLimit":{"percent":90}})");
}

TEST(LabelMatching, FirstLabelWinsAndUnmatchedChoicesNameNoDevice) {
  // "Speakers" is listed twice to show that the first entry, 48, wins over 99. "Default" has an id
  // as well, so the routing case below can show that this id is not used.
  const actions::LabelledIds devices = {{"Speakers", 48}, {"Headphones", 71}, {"Speakers", 99}, {"Default", 5}};
  struct Case {
    Body body;
    std::string choice;
    std::string payload;
  };
  // Labels match exactly, so "speakers" finds nothing. Without a match the select bodies send
  // 4294967295, the largest 32-bit value, while routing a stream sends null. Routing also sends
  // null for "Default", although the list gives that label the id 5. For a device profile the
  // number found in the list is the profile index, and the captured 42 is the device.
  const Case cases[] = {
      {body::audio_select_output(devices), "Speakers", R"({"SelectOutput":{"device_id":48}})"},
      {body::audio_select_output(devices), "speakers", R"({"SelectOutput":{"device_id":4294967295}})"},
      {body::audio_select_input(devices), "Headphones", R"({"SelectInput":{"device_id":71}})"},
      {body::audio_device_select(devices, "output-device"), "Headphones", R"({"SelectOutput":{"device_id":71}})"},
      {body::audio_device_select(devices, "input-device"), "Nope", R"({"SelectInput":{"device_id":4294967295}})"},
      {body::audio_device_profile(devices, 42), "Headphones",
       R"({"SetDeviceProfile":{"device_id":42,"profile_index":71}})"},
      {body::audio_route_stream(devices, 103, true), "Headphones",
       R"({"RouteStream":{"stream_id":103,"playback":true,"device_id":71}})"},
      {body::audio_route_stream(devices, 103, true), "Default",
       R"({"RouteStream":{"stream_id":103,"playback":true,"device_id":null}})"},
      {body::audio_route_stream(devices, 9, false), "Unknown",
       R"({"RouteStream":{"stream_id":9,"playback":false,"device_id":null}})"},
  };
  for (const auto& c : cases) {
    // The captured list is the only source of ids; the invocation contributes just the label.
    const auto request = c.body(args({{"choice", c.choice}}));
    EXPECT_EQ(request.operation_type, "settings.audio-operation");
    EXPECT_EQ(request.payload, c.payload) << c.choice;
  }
}

// Every body names its own kind's type id, and what it writes reads back as that kind.
TEST(EncoderBodies, EveryBodyEmitsItsOwnTypeId) {
  // One entry labelled "A", matching the "choice" sent to every body below, so the list-based
  // bodies find a device.
  const actions::LabelledIds list = {{"A", 1}};
  struct Case {
    std::string_view name;
    Body body;
    std::string_view type;
  };
  // The table is kept by hand: a new body is covered only once it has a row here. The first column
  // serves only to name the row when a check fails.
  const Case cases[] = {
      {"power auto suspend", body::power_auto_suspend(), "settings.power-operation"},
      {"audio output muted", body::audio_output_muted(), "settings.audio-operation"},
      {"audio mono", body::audio_mono(), "settings.audio-operation"},
      {"audio stream muted", body::audio_stream_muted(3), "settings.audio-operation"},
      {"network wifi", body::network_wifi(), "settings.network-operation"},
      {"update automatic", body::update_automatic(), "settings.update-operation"},
      {"update metered", body::update_metered(), "settings.update-operation"},
      {"display auto brightness", body::display_auto_brightness(), "settings.display-operation"},
      {"display night light", body::display_night_light(), "settings.display-operation"},
      {"output enabled", body::display_output_enabled("eDP-1"), "settings.display-operation"},
      {"output primary", body::display_output_primary("eDP-1"), "settings.display-operation"},
      {"output hdr", body::display_output_hdr("eDP-1"), "settings.display-operation"},
      {"output vrr", body::display_output_vrr("eDP-1"), "settings.display-operation"},
      {"bluetooth powered", body::bluetooth_powered(), "settings.bluetooth-operation"},
      {"input switch", body::input_switch(body::InputSwitch::left_handed), "settings.input-operation"},
      {"time switch", body::time_switch(body::TimeSwitch::hour_cycle), "settings.time-date-operation"},
      {"mesh workspace", body::mesh_workspace(7), "settings.device-mesh-operation"},
      {"mesh service", body::mesh_service("sync"), "settings.device-mesh-operation"},
      {"setting bool", body::setting_bool("a11y.sticky_keys"), "settings.action"},
      {"output volume", body::audio_output_volume(), "settings.audio-operation"},
      {"input volume", body::audio_input_volume(), "settings.audio-operation"},
      {"balance", body::audio_balance(), "settings.audio-operation"},
      {"stream volume", body::audio_stream_volume(3), "settings.audio-operation"},
      {"brightness", body::display_brightness(), "settings.display-operation"},
      {"input speed", body::input_speed(body::InputSpeed::key_repeat), "settings.input-operation"},
      {"select output", body::audio_select_output(list), "settings.audio-operation"},
      {"select input", body::audio_select_input(list), "settings.audio-operation"},
      {"device select", body::audio_device_select(list, "output-device"), "settings.audio-operation"},
      {"device profile", body::audio_device_profile(list, 4), "settings.audio-operation"},
      {"route stream", body::audio_route_stream(list, 3, true), "settings.audio-operation"},
      {"power action", body::power_action_choice("lid"), "settings.power-operation"},
      {"power slot", body::power_slot_choice("saver"), "settings.power-operation"},
      {"update schedule", body::update_schedule(), "settings.update-operation"},
      {"night light temperature", body::display_night_light_temperature(), "settings.display-operation"},
      {"display scale", body::display_scale(), "settings.display-operation"},
      {"output choice", body::display_output_choice("eDP-1", body::OutputChoice::mode), "settings.display-operation"},
      {"time zone", body::time_zone(), "settings.time-date-operation"},
      {"input text", body::input_text("Adaptive", body::make_acceleration_profile), "settings.input-operation"},
      {"mesh text", body::mesh_text(body::make_mesh_role), "settings.device-mesh-operation"},
      {"setting text default", body::setting_text_or("appearance.theme", "Dark"), "settings.action"},
      {"setting text", body::setting_text("appearance.theme"), "settings.action"},
      {"keyboard source add", body::keyboard_source_add("German"), "settings.keyboard-source-operation"},
      {"charge limit", body::power_charge_limit(80), "settings.power-operation"},
      {"provider details", body::provider_details("p1"), "settings.agent-provider-operation"},
  };
  for (const auto& c : cases) {
    // One set of arguments serves all rows, and each body picks out the names it reads. The
    // volume, balance and speed bodies therefore receive a boolean where they want a number, and
    // must still write a payload.
    const auto request = c.body(args({{"value", true}, {"choice", "A"}, {"label", "x"}}));
    EXPECT_EQ(request.operation_type, c.type) << c.name;
    EXPECT_FALSE(request.payload.empty()) << c.name;
    // Reading back takes three routes: preferences and provider operations are parsed by their own
    // record types, and the remaining types must yield a key from device_local_operation_key. A
    // new type id without a reader there fails in the last branch.
    if (c.type == "settings.action") {
      EXPECT_TRUE(records::SettingsAction::from_json_slice(request.payload)) << c.name;
    } else if (c.type == "settings.agent-provider-operation") {
      EXPECT_TRUE(records::AgentProviderOperation::from_json_slice(request.payload)) << c.name;
    } else {
      EXPECT_TRUE(actions::device_local_operation_key(request.operation_type, request.payload)) << c.name;
    }
  }
}

// A missing number counts as 0.0. The output volume is passed on as given, so 1.7 stays 1.7; the
// range in the parameter's schema is not applied by the body.
TEST(EncoderBodies, NumbersPassUncheckedButNeverAsNonFinite) {
  EXPECT_EQ(body::audio_output_volume()(args({})).payload, R"({"SetOutputVolume":{"value":0.0}})");
  EXPECT_EQ(body::audio_output_volume()(args({{"value", 1.7}})).payload, R"({"SetOutputVolume":{"value":1.7}})");
  // Speeds, unlike the volume above, are clamped to the range 0 to 1: -0.5 becomes 0.0 and 2.0
  // becomes 1.0.
  EXPECT_EQ(body::input_speed(body::InputSpeed::mouse_pointer)(args({{"value", -0.5}})).payload,
            R"({"SetMousePointerSpeed":{"value":0.0}})");
  EXPECT_EQ(body::input_speed(body::InputSpeed::touchpad_pointer)(args({{"value", 2.0}})).payload,
            R"({"SetTouchpadPointerSpeed":{"value":1.0}})");

  // JSON has no notation for NaN or infinity, so for these the request keeps its type id but its
  // payload stays empty, the same sign of a failed write that operation_spec_base tests for. The
  // speed body is in the list because its clamp must not hide the problem: infinity has to give an
  // empty payload, not 1.0.
  const Body numbers[] = {body::audio_output_volume(), body::audio_input_volume(), body::audio_balance(),
                          body::audio_stream_volume(3), body::display_brightness(),
                          body::input_speed(body::InputSpeed::key_repeat)};
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    for (const auto& b : numbers) {
      const auto request = b(args({{"value", bad}}));
      EXPECT_FALSE(request.operation_type.empty());
      EXPECT_TRUE(request.payload.empty()) << request.operation_type << " " << bad;
    }
  }
}

// What a missing text turns into depends on the body: a fixed word ("UTC"), a value captured when
// the body was built ("Adaptive", "German"), or an empty string for the display scale.
TEST(EncoderBodies, DefaultsForMissingTexts) {
  EXPECT_EQ(body::time_zone()(args({})).payload, R"({"SetTimezone":{"timezone":"UTC"}})");
  EXPECT_EQ(body::input_text("Adaptive", body::make_acceleration_profile)(args({})).payload,
            R"({"SetAccelerationProfile":{"profile":"Adaptive"}})");
  EXPECT_EQ(body::keyboard_source_add("German")(args({})).payload, R"({"Add":{"label":"German"}})");
  EXPECT_EQ(body::display_scale()(args({})).payload, R"({"SetScale":{"label":""}})");
  // The two missing details differ: the endpoint is written as an empty string, the model as null.
  EXPECT_EQ(body::provider_details("p1")(args({{"label", "Work"}})).payload,
            R"({"SetDetails":{"id":"p1","label":"Work","endpoint":"","model":null}})");
  // The captured name selects what is written. For a timeout slot it goes into the "profile"
  // field, while the action slot "other" leads to SetCriticalAction.
  EXPECT_EQ(body::power_slot_choice("saver")(args({{"choice", "45 minutes"}})).payload,
            R"({"SetSuspendTimeout":{"profile":"saver","label":"45 minutes"}})");
  EXPECT_EQ(body::power_action_choice("other")(args({{"choice", "Suspend"}})).payload,
            R"({"SetCriticalAction":{"action":"Suspend"}})");
}

// A reader falls back both when the key is absent and when the stored value has the wrong type.
// The fallbacks for stored keys differ from the stored values wherever a value should be found, so
// a reader that just returned its fallback would fail.
TEST(ControlValues, StoredValueWinsOverTheDefault) {
  auto doc = control_doc::new_document();
  ASSERT_TRUE(doc.put(control_doc::ROOT, "a11y.high_contrast", true));
  ASSERT_TRUE(doc.put(control_doc::ROOT, "appearance.theme", std::string("Dark")));
  // This text is stored as a text object filled by a splice, not as a plain string like the theme
  // above; control_text_or has to read both forms.
  const auto text_id = control_doc::seed_text_object(doc, control_doc::ROOT, "region.name");
  ASSERT_TRUE(doc.splice_text(text_id, 0, 0, "Berlin"));
  EXPECT_TRUE(actions::control_bool_or(doc, "a11y.high_contrast", false));
  EXPECT_FALSE(actions::control_bool_or(doc, "appearance.theme", false)) << "a string is not a boolean";
  // The fallback is true here, so the result cannot be mistaken for a plain false from a failed
  // lookup.
  EXPECT_TRUE(actions::control_bool_or(doc, "missing", true));
  EXPECT_EQ(actions::control_text_or(doc, "appearance.theme", "Light"), "Dark");
  EXPECT_EQ(actions::control_text_or(doc, "region.name", ""), "Berlin");
  EXPECT_EQ(actions::control_text_or(doc, "missing", "Light"), "Light");
}

// Follows a typed spec from its parts to its request: the parameter's name and title come from the
// shape, the type id is kept on the spec, and encode runs the body before the type is enforced.
TEST(SpecBuilders, TypedSpecEnforcesItsDeclaredType) {
  std::vector<actions::ActionParam> params;
  params.push_back(actions::make_param(actions::shape::kDeviceToggle));
  const auto muted = actions::input_spec_strings("muted", "Mute output", actions::shape::kDeviceToggle.input_description,
                                                 actions::kEffectOperation, "settings.audio-operation",
                                                 std::move(params), body::audio_output_muted());
  ASSERT_EQ(muted.params.size(), 1u);
  EXPECT_EQ(muted.params[0].name, "value");
  EXPECT_EQ(muted.params[0].title, "Enabled");
  EXPECT_EQ(muted.effect_class, 1);
  EXPECT_EQ(muted.operation_type, "settings.audio-operation");
  EXPECT_EQ(muted.encode(args({{"value", true}})).payload, R"({"SetOutputMuted":{"muted":true}})");

  // A body of another kind cannot leak its request through a typed spec.
  const auto wrong = actions::input_spec_strings("x", "x", "", actions::kEffectOperation, "settings.audio-operation",
                                                 {}, body::network_wifi());
  // The Wi-Fi body produces a "settings.network-operation" request. The wrapper does not throw: it
  // returns a request with the declared audio type and an empty payload, so the foreign content is
  // dropped and only the emptiness shows that something went wrong.
  const auto request = wrong.encode(args({{"value", true}}));
  EXPECT_EQ(request.operation_type, "settings.audio-operation");
  EXPECT_TRUE(request.payload.empty());
}

// With no declared type there is no enforcing wrapper, so the request's type id comes from the
// body alone. That is why a preference spec must be given a body that writes "settings.action".
TEST(SpecBuilders, PreferenceSpecHasNoTypeAndWritesSettingsAction) {
  std::vector<actions::ActionParam> params;
  params.push_back(actions::make_param(actions::shape::kPreferenceToggle));
  const auto spec = actions::preference_input_spec("sticky_keys", "Sticky keys", "On or off", false,
                                                   std::move(params), body::setting_bool("a11y.sticky_keys"));
  EXPECT_EQ(spec.effect_class, 0);
  EXPECT_FALSE(spec.operation_type);
  const auto request = spec.encode(args({{"value", true}}));
  EXPECT_EQ(request.operation_type, "settings.action");
  EXPECT_EQ(request.payload, R"({"SetSetting":{"key":"a11y.sticky_keys","value":{"Bool":true}}})");
}

TEST(SpecBuilders, NumberParameterCarriesOnlyTheUnitRange) {
  const auto param = actions::make_param(actions::shape::kUnitNumber);
  // The default nlohmann object keeps its keys sorted, so "maximum" is printed before "minimum"
  // whatever order they were set in.
  EXPECT_EQ(param.schema->dump(), R"({"maximum":1.0,"minimum":0.0})");
  EXPECT_EQ(param.schema->size(), 2u);
  // Only a number shape gets a schema; a choice is limited by its list of allowed values instead.
  EXPECT_FALSE(actions::make_param(actions::shape::kDeviceChoice).schema);
}

TEST(ItemSpecs, AccountTestCarriesTheProbeContractOthersNone) {
  const auto test = actions::account_item_spec("test", "Test", 1,
                                               records::AccountOperation{records::AccountOperation::Test{"a1"}});
  // The contract is read only if the spec was built, since && stops at the first false operand.
  // The same guard protects the provider check further down.
  ASSERT_TRUE(test && test->contract);
  EXPECT_EQ(test->contract->tags, (std::vector<std::string>{"device-local", "accounts", "network-probe"}));
  const auto open = actions::account_item_spec("open", "Open", 2,
                                               records::AccountOperation{records::AccountOperation::Open{"a1"}});
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->contract);
  EXPECT_EQ(open->effect_class, 2);

  const auto provider = actions::agent_provider_item_spec(
      "remove", "Remove", records::AgentProviderOperation{records::AgentProviderOperation::Remove{"p"}});
  ASSERT_TRUE(provider && provider->contract);
  // Tagged "device-local" but without a result schema, unlike the contracts made by
  // device_local_contract, which promise a string.
  EXPECT_FALSE(provider->contract->result_schema);
  EXPECT_EQ(provider->contract->tags, (std::vector<std::string>{"device-local", "agent-provider"}));
}

// Through the executor, as another program invokes it: a choice left out takes the fallback,
// a choice that is not one of the action's is refused before it is written.
TEST(ItemSpecs, SettingChoiceMayBeLeftOutButNeverMisspelt) {
  // The executor needs two callbacks before it can invoke anything: a resolver that turns a
  // resource id into a resource, and a sink that receives the operations which passed the checks.
  zorv_actions::executor::Executor executor;
  const auto section = zorv_actions::resource::Resource("settings.section:appearance", "settings.section", "Appearance")
                           .with_action(actions::setting_choice_spec("theme", "Theme", "appearance.theme", "Dark",
                                                                     {"Light", "Dark"}));
  // Returns a copy of the section for its own id and nothing for any other, so the address used
  // below must carry exactly this id.
  executor.set_resolver([&](std::string_view id) -> std::optional<zorv_actions::resource::Resource> {
    if (id == section.id) return section;
    return std::nullopt;
  });
  std::vector<std::string> written;
  // Records each payload that gets this far and reports success; the empty braces are an
  // expected<void> without an error. A refused invocation must leave no trace in the vector.
  executor.set_operation_sink(
      [&](const zorv_actions::executor::Operation& op) -> std::expected<void, zorv_actions::ActionError> {
        written.push_back(op.request.payload);
        return {};
      });
  // The caller is marked as external, with this process's effective user id.
  const auto ctx = zorv_actions::context::ActionContext{.caller = zorv_actions::context::Caller::external(::geteuid())};
  const zorv_actions::door::ActionAddress theme{section.id, "theme"};

  ASSERT_TRUE(executor.invoke(ctx, theme, args({}), nullptr));
  ASSERT_TRUE(executor.invoke(ctx, theme, args({{"choice", "Light"}}), nullptr));
  // Three ways to be wrong: a text that is not on the list, a value of another kind, and an
  // explicit null. Null is not the same as leaving the choice out, so it is refused and does not
  // take the fallback.
  for (const json& bad : {json{{"choice", "Blue"}}, json{{"choice", true}}, json{{"choice", nullptr}}}) {
    const auto refused = executor.invoke(ctx, theme, args(bad), nullptr);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().kind, zorv_actions::ActionError::Kind::InvalidArgument) << bad.dump();
  }
  // Five invocations but two payloads, in the order of the calls: the fallback "Dark", then the
  // chosen "Light". The comparison of the whole vector also proves that none of the three refused
  // choices reached the sink.
  EXPECT_EQ(written, (std::vector<std::string>{R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})",
                                               R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Light"}}})"}));
}

// Calls encode directly, without the executor. The fourth argument is the current value, so an
// invocation without a choice writes "Dark" again and changes nothing.
TEST(ItemSpecs, SettingChoiceWithoutChoiceWritesTheCurrentValueBack) {
  const auto spec = actions::setting_choice_spec("theme", "Theme", "appearance.theme", "Dark", {"Light", "Dark"});
  // The choices are kept in the order given, not sorted: "Light" stays ahead of "Dark".
  EXPECT_EQ(spec.params.at(0).allowed_values, (std::vector<std::string>{"Light", "Dark"}));
  EXPECT_EQ(spec.encode({}).payload, R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})");
  EXPECT_EQ(spec.encode(args({{"choice", "Light"}})).payload,
            R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Light"}}})");
}

}  // namespace encoders_test
