/*
 * Describes the display requests to the JSON codec and carries them to and from text. Each request
 * that has data gets a field table, the variant table joins these with the three requests that
 * have none, and json_desc gives the result to the codec for both directions. All three readers
 * end in read_payload, so bytes and text follow the same rules. Nothing here changes a display or
 * checks whether a connector exists.
 */
#include "records/display_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace display_operation_fields {

using Op = DisplayOperation;

// The number goes through as read; no range is applied here, so whoever carries out the request
// has to deal with one that is too large or negative.
constexpr json::Field kSetBrightness[] = {json::field<&Op::SetBrightness::value>("value")};
constexpr json::Field kSetAutoBrightness[] = {json::field<&Op::SetAutoBrightness::enabled>("enabled")};
constexpr json::Field kSetNightLight[] = {json::field<&Op::SetNightLight::enabled>("enabled")};
constexpr json::Field kSetNightLightTemperature[] = {
    json::field<&Op::SetNightLightTemperature::label>("label"),
};
// Has no connector, unlike kSetOutputScale below, which names the output it is for.
constexpr json::Field kSetScale[] = {json::field<&Op::SetScale::label>("label")};
constexpr json::Field kSetPrimary[] = {
    json::field<&Op::SetPrimary::connector>("connector"),
    json::field<&Op::SetPrimary::primary>("primary"),
};
constexpr json::Field kSetOutputScale[] = {
    json::field<&Op::SetOutputScale::connector>("connector"),
    json::field<&Op::SetOutputScale::label>("label"),
};
constexpr json::Field kSetPosition[] = {
    json::field<&Op::SetPosition::connector>("connector"),
    json::field<&Op::SetPosition::label>("label"),
};
constexpr json::Field kSetMirror[] = {
    json::field<&Op::SetMirror::connector>("connector"),
    json::field<&Op::SetMirror::label>("label"),
};
// Carries the mode as the text of an option, while kSetMode further down carries a structured
// OutputMode. The transform and colour profile requests come in the same two forms.
constexpr json::Field kSetModeLabel[] = {
    json::field<&Op::SetModeLabel::connector>("connector"),
    json::field<&Op::SetModeLabel::label>("label"),
};
constexpr json::Field kSetTransformLabel[] = {
    json::field<&Op::SetTransformLabel::connector>("connector"),
    json::field<&Op::SetTransformLabel::label>("label"),
};
constexpr json::Field kSetColorProfileLabel[] = {
    json::field<&Op::SetColorProfileLabel::connector>("connector"),
    json::field<&Op::SetColorProfileLabel::label>("label"),
};
constexpr json::Field kSetEnabled[] = {
    json::field<&Op::SetEnabled::connector>("connector"),
    json::field<&Op::SetEnabled::enabled>("enabled"),
};
constexpr json::Field kSetMode[] = {
    json::field<&Op::SetMode::connector>("connector"),
    json::field<&Op::SetMode::mode>("mode"),
};
constexpr json::Field kSetTransform[] = {
    json::field<&Op::SetTransform::connector>("connector"),
    json::field<&Op::SetTransform::transform>("transform"),
};
constexpr json::Field kSetHdr[] = {
    json::field<&Op::SetHdr::connector>("connector"),
    json::field<&Op::SetHdr::enabled>("enabled"),
};
constexpr json::Field kSetVrr[] = {
    json::field<&Op::SetVrr::connector>("connector"),
    json::field<&Op::SetVrr::enabled>("enabled"),
};
// The profile is optional, so a request can name an output and hold no profile; that differs from
// holding an empty string.
constexpr json::Field kSetColorProfile[] = {
    json::field<&Op::SetColorProfile::connector>("connector"),
    json::field<&Op::SetColorProfile::profile>("profile"),
};

// The order must match DisplayOperation::Value, because the codec ties entry and alternative by
// position: SetHdr is index 15 in both. Take most care with Apply, Confirm and Revert, which have
// no fields to tell them apart. If two of them were swapped here, writing and reading would swap
// alike, so a round trip would still succeed while the text named the wrong request.
constexpr json::Variant kVariants[] = {
    json::structure("SetBrightness", kSetBrightness),
    json::structure("SetAutoBrightness", kSetAutoBrightness),
    json::structure("SetNightLight", kSetNightLight),
    json::structure("SetNightLightTemperature", kSetNightLightTemperature),
    json::structure("SetScale", kSetScale),
    json::structure("SetPrimary", kSetPrimary),
    json::structure("SetOutputScale", kSetOutputScale),
    json::structure("SetPosition", kSetPosition),
    json::structure("SetMirror", kSetMirror),
    json::structure("SetModeLabel", kSetModeLabel),
    json::structure("SetTransformLabel", kSetTransformLabel),
    json::structure("SetColorProfileLabel", kSetColorProfileLabel),
    json::structure("SetEnabled", kSetEnabled),
    json::structure("SetMode", kSetMode),
    json::structure("SetTransform", kSetTransform),
    json::structure("SetHdr", kSetHdr),
    json::structure("SetVrr", kSetVrr),
    json::structure("SetColorProfile", kSetColorProfile),
    json::unit("Apply"),
    json::unit("Confirm"),
    json::unit("Revert"),
};

}  // namespace display_operation_fields

// The description is static because a reference to it is returned and has to outlive the call.
const json::EnumDesc& json_desc(json::Tag<DisplayOperation>) {
  static constexpr auto desc = json::enum_desc<DisplayOperation>("DisplayOperation", display_operation_fields::kVariants);
  return desc;
}

std::string DisplayOperation::serialize() const { return json::to_text(*this); }

std::expected<DisplayOperation, json::Error> DisplayOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<DisplayOperation>(payload_text(bytes));
}

std::expected<DisplayOperation, json::Error> DisplayOperation::from_json_slice(std::string_view bytes) {
  return read_payload<DisplayOperation>(bytes);
}

// Gives the same result as the string_view form of from_json_slice, which the fuzz target checks;
// a rule added to one reader belongs in both.
std::expected<DisplayOperation, json::Error> DisplayOperation::from_json_str(std::string_view text) {
  return read_payload<DisplayOperation>(text);
}

}  // namespace records
