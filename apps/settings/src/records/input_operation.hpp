/*
 * Models a change to one input preference as a value that can be compared, written as JSON and
 * read back. The variant inside InputOperation holds one small struct at a time, whose type says
 * which preference is meant and whose member carries the new setting. The aliases let callers
 * write InputOperation::SetTapDrag without naming the inner namespace. The codec reaches the type
 * through json_desc.
 */
#pragma once
// Pointer, touchpad and keyboard preferences of the Mouse & Keyboard pane. Speeds and the repeat
// value travel unchecked; the runner judges them.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `InputOperation` so that their member
// initialisers count when the variant is built).
namespace input_operation {

// Carries the wanted state, not a request to flip the current one.
struct SetTouchpadNaturalScroll {
  bool enabled = false;
  bool operator==(const SetTouchpadNaturalScroll&) const = default;
};
struct SetMouseNaturalScroll {
  bool enabled = false;
  bool operator==(const SetMouseNaturalScroll&) const = default;
};
struct SetTapToClick {
  bool enabled = false;
  bool operator==(const SetTapToClick&) const = default;
};
struct SetTouchpadPointerSpeed {
  double value = 0.0;
  // Compares doubles exactly, so an operation holding NaN is not equal even to itself.
  bool operator==(const SetTouchpadPointerSpeed&) const = default;
};
struct SetMousePointerSpeed {
  double value = 0.0;
  bool operator==(const SetMousePointerSpeed&) const = default;
};
// A fractional number like the speeds; the type sets neither a unit nor a range.
struct SetKeyRepeat {
  double value = 0.0;
  bool operator==(const SetKeyRepeat&) const = default;
};
struct SetTapDrag {
  bool enabled = false;
  bool operator==(const SetTapDrag&) const = default;
};
struct SetDisableWhileTyping {
  bool enabled = false;
  bool operator==(const SetDisableWhileTyping&) const = default;
};
struct SetMiddleEmulation {
  bool enabled = false;
  bool operator==(const SetMiddleEmulation&) const = default;
};
struct SetLeftHanded {
  bool enabled = false;
  bool operator==(const SetLeftHanded&) const = default;
};
struct SetTouchpadGestures {
  bool enabled = false;
  bool operator==(const SetTouchpadGestures&) const = default;
};
// The profile is free text here, so an unknown or empty name is still a well-formed operation.
struct SetAccelerationProfile {
  std::string profile;
  bool operator==(const SetAccelerationProfile&) const = default;
};
struct SetComposeKey {
  std::string key;
  bool operator==(const SetComposeKey&) const = default;
};
// Picks the source by its label, whereas the move and remove operations of KeyboardSourceOperation
// use a list position.
struct SetActiveSource {
  std::string label;
  bool operator==(const SetActiveSource&) const = default;
};

}  // namespace input_operation

struct InputOperation {
  // Separate from the name "InputOperation" given to the JSON descriptor; changing one does not
  // change the other.
  static constexpr std::string_view kTypeId = "settings.input-operation";

  using SetTouchpadNaturalScroll = input_operation::SetTouchpadNaturalScroll;
  using SetMouseNaturalScroll = input_operation::SetMouseNaturalScroll;
  using SetTapToClick = input_operation::SetTapToClick;
  using SetTouchpadPointerSpeed = input_operation::SetTouchpadPointerSpeed;
  using SetMousePointerSpeed = input_operation::SetMousePointerSpeed;
  using SetKeyRepeat = input_operation::SetKeyRepeat;
  using SetTapDrag = input_operation::SetTapDrag;
  using SetDisableWhileTyping = input_operation::SetDisableWhileTyping;
  using SetMiddleEmulation = input_operation::SetMiddleEmulation;
  using SetLeftHanded = input_operation::SetLeftHanded;
  using SetTouchpadGestures = input_operation::SetTouchpadGestures;
  using SetAccelerationProfile = input_operation::SetAccelerationProfile;
  using SetComposeKey = input_operation::SetComposeKey;
  using SetActiveSource = input_operation::SetActiveSource;

  using Value = std::variant<
      SetTouchpadNaturalScroll, SetMouseNaturalScroll, SetTapToClick, SetTouchpadPointerSpeed,
      SetMousePointerSpeed, SetKeyRepeat, SetTapDrag, SetDisableWhileTyping, SetMiddleEmulation,
      SetLeftHanded, SetTouchpadGestures, SetAccelerationProfile, SetComposeKey, SetActiveSource>;
  // A default-built operation is not empty: it holds the first alternative,
  // SetTouchpadNaturalScroll with enabled false. Set the value before use, and note that
  // reordering the list changes this default.
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<InputOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  // The result owns its strings, so the caller may release the input text once this returns.
  static std::expected<InputOperation, base::json::Error> from_json_slice(std::string_view bytes);

  // Equal means the same alternative with an equal payload; SetTapDrag and SetLeftHanded with the
  // same flag still differ.
  bool operator==(const InputOperation&) const = default;
};
// Declared in the namespace of InputOperation, so argument-dependent lookup through the tag finds
// it from the codec.
const base::json::EnumDesc& json_desc(base::json::Tag<InputOperation>);

}  // namespace records
