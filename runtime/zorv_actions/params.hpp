#pragma once
// A parameter of an action: the name of the argument its encoder reads, what it holds and how a
// caller should offer it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv_actions::params {

enum class ParamKind : std::uint8_t { Choice, FreeText, Number, Boolean };

struct ActionParam {
  std::vector<std::string> allowed_values;  // choices only; empty means any
  std::string name;
  std::string title;
  std::optional<std::string> description;
  // A required argument must be given; an optional one may be left out, and the encoder then
  // uses its own fallback.
  bool required = true;
  bool repeated = false;
  ParamKind kind = ParamKind::FreeText;
  std::optional<nlohmann::json> schema;  // extra JSON-schema members, e.g. a number's range
  // For a choice whose values can be written more than one way ("80" and "80%"): the allowed
  // value a given text names, or none. The encoder reads its argument with the same function,
  // so what the check accepts is what the encoder understands. None: the text must be an
  // allowed value byte for byte.
  std::optional<std::string> (*read_choice)(std::string_view text) = nullptr;

  [[nodiscard]] ActionParam with_schema(nlohmann::json object) &&;
  [[nodiscard]] ActionParam with_schema(nlohmann::json object) const&;

  friend bool operator==(const ActionParam&, const ActionParam&) = default;
};

// Checks the arguments of one invocation against the action's parameters before any encoder
// sees them: every required parameter is given, and every given one reads as its kind (a finite
// number, true or false, a text; a choice among its allowed values, when it lists any, read by
// its `read_choice` when it has one). An
// encoder reads a wrong or missing argument as its default (0, false, the empty text), so one
// that passed here unchecked would run as a different request than the caller asked for.
// The error is one sentence naming the parameter.
[[nodiscard]] std::expected<void, std::string> check_arguments(std::span<const ActionParam> params,
                                                               const nlohmann::json& args);

// Refuses an argument no parameter of the action declares ("action \"dnd\" takes no argument
// \"value\""): an encoder reads only what it declares, so the request would silently run without
// what the caller meant by it.
[[nodiscard]] std::expected<void, std::string> check_declared(std::string_view action_id,
                                                              std::span<const ActionParam> params,
                                                              const nlohmann::json& args);

}  // namespace zorv_actions::params
