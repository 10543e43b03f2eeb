#pragma once
// A parameter of an action: the name of the argument its encoder reads, what it holds and how a
// caller should offer it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv_actions::params {

enum class ParamKind : std::uint8_t { Choice, FreeText, Number, Boolean };

struct ActionParam {
  std::vector<std::string> allowed_values;  // choices only; empty means any
  std::string name;
  std::string title;
  std::optional<std::string> description;
  bool required = true;
  bool repeated = false;
  ParamKind kind = ParamKind::FreeText;
  std::optional<nlohmann::json> schema;  // extra JSON-schema members, e.g. a number's range

  [[nodiscard]] ActionParam with_schema(nlohmann::json object) &&;
  [[nodiscard]] ActionParam with_schema(nlohmann::json object) const&;

  friend bool operator==(const ActionParam&, const ActionParam&) = default;
};

}  // namespace zorv_actions::params
