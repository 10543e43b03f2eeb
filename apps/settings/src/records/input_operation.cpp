/*
 * Ties the alternatives of InputOperation to their JSON form. A field table per alternative names
 * its payload member, kVariants gives the alternatives their names, and json_desc hands both to
 * the codec. Writing goes through json::to_text, and reading through read_payload, with raw bytes
 * turned into text by payload_text first. A new alternative needs its struct and its place in
 * Value in the header, then a field table and a row here.
 */
#include "records/input_operation.hpp"

#include "records/operation_codec.hpp"

namespace records {

namespace json = base::json;

namespace input_operation_fields {

using Op = InputOperation;

// The quoted key is the wire name and the member pointer is where the value lands. Renaming the
// C++ member leaves written JSON readable, while changing the key does not.
constexpr json::Field kSetTouchpadNaturalScroll[] = {
    json::field<&Op::SetTouchpadNaturalScroll::enabled>("enabled"),
};
constexpr json::Field kSetMouseNaturalScroll[] = {
    json::field<&Op::SetMouseNaturalScroll::enabled>("enabled"),
};
constexpr json::Field kSetTapToClick[] = {json::field<&Op::SetTapToClick::enabled>("enabled")};
constexpr json::Field kSetTouchpadPointerSpeed[] = {
    json::field<&Op::SetTouchpadPointerSpeed::value>("value"),
};
constexpr json::Field kSetMousePointerSpeed[] = {json::field<&Op::SetMousePointerSpeed::value>("value")};
constexpr json::Field kSetKeyRepeat[] = {json::field<&Op::SetKeyRepeat::value>("value")};
constexpr json::Field kSetTapDrag[] = {json::field<&Op::SetTapDrag::enabled>("enabled")};
constexpr json::Field kSetDisableWhileTyping[] = {
    json::field<&Op::SetDisableWhileTyping::enabled>("enabled"),
};
constexpr json::Field kSetMiddleEmulation[] = {json::field<&Op::SetMiddleEmulation::enabled>("enabled")};
constexpr json::Field kSetLeftHanded[] = {json::field<&Op::SetLeftHanded::enabled>("enabled")};
constexpr json::Field kSetTouchpadGestures[] = {json::field<&Op::SetTouchpadGestures::enabled>("enabled")};
constexpr json::Field kSetAccelerationProfile[] = {
    json::field<&Op::SetAccelerationProfile::profile>("profile"),
};
constexpr json::Field kSetComposeKey[] = {json::field<&Op::SetComposeKey::key>("key")};
constexpr json::Field kSetActiveSource[] = {json::field<&Op::SetActiveSource::label>("label")};

// Rows stand in the same order as the alternatives of InputOperation::Value; SetTapToClick, for
// example, is index 2 in both. A row passes a name and fields but no index, so insert or move
// entries in both places together.
constexpr json::Variant kVariants[] = {
    json::structure("SetTouchpadNaturalScroll", kSetTouchpadNaturalScroll),
    json::structure("SetMouseNaturalScroll", kSetMouseNaturalScroll),
    json::structure("SetTapToClick", kSetTapToClick),
    json::structure("SetTouchpadPointerSpeed", kSetTouchpadPointerSpeed),
    json::structure("SetMousePointerSpeed", kSetMousePointerSpeed),
    json::structure("SetKeyRepeat", kSetKeyRepeat),
    json::structure("SetTapDrag", kSetTapDrag),
    json::structure("SetDisableWhileTyping", kSetDisableWhileTyping),
    json::structure("SetMiddleEmulation", kSetMiddleEmulation),
    json::structure("SetLeftHanded", kSetLeftHanded),
    json::structure("SetTouchpadGestures", kSetTouchpadGestures),
    json::structure("SetAccelerationProfile", kSetAccelerationProfile),
    json::structure("SetComposeKey", kSetComposeKey),
    json::structure("SetActiveSource", kSetActiveSource),
};

}  // namespace input_operation_fields

// The tag argument carries no data and just selects the overload for the type. The descriptor is a
// static constant, so the returned reference stays valid for the whole run.
const json::EnumDesc& json_desc(json::Tag<InputOperation>) {
  static constexpr auto desc = json::enum_desc<InputOperation>("InputOperation", input_operation_fields::kVariants);
  return desc;
}

std::string InputOperation::serialize() const { return json::to_text(*this); }

// Differs from the text overload in the payload_text step alone; a change to the reading rules
// belongs in read_payload, where both meet.
std::expected<InputOperation, json::Error> InputOperation::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_payload<InputOperation>(payload_text(bytes));
}

std::expected<InputOperation, json::Error> InputOperation::from_json_slice(std::string_view bytes) {
  return read_payload<InputOperation>(bytes);
}

}  // namespace records
