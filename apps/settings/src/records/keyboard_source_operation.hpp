#pragma once
// Keyboard input sources of the Mouse & Keyboard pane: add one by label, move or remove one by its
// position in the list (whether the position exists is the runner's decision).
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `KeyboardSourceOperation` so that their member
// initialisers count when the variant is built).
namespace keyboard_source_operation {

struct Add {
  std::string label;
  bool operator==(const Add&) const = default;
};
struct MoveUp {
  std::uint64_t index = 0;
  bool operator==(const MoveUp&) const = default;
};
struct MoveDown {
  std::uint64_t index = 0;
  bool operator==(const MoveDown&) const = default;
};
struct Remove {
  std::uint64_t index = 0;
  bool operator==(const Remove&) const = default;
};

}  // namespace keyboard_source_operation

struct KeyboardSourceOperation {
  static constexpr std::string_view kTypeId = "settings.keyboard-source-operation";

  using Add = keyboard_source_operation::Add;
  using MoveUp = keyboard_source_operation::MoveUp;
  using MoveDown = keyboard_source_operation::MoveDown;
  using Remove = keyboard_source_operation::Remove;

  using Value = std::variant<Add, MoveUp, MoveDown, Remove>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<KeyboardSourceOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<KeyboardSourceOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const KeyboardSourceOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<KeyboardSourceOperation>);

}  // namespace records
