/*
 * Checks the JSON arguments of an invocation against the declared parameters. One check walks the
 * arguments looking for names nobody declared, the other walks the parameters looking for missing
 * or ill-typed values, and both stop at the first problem. They complement each other, so a caller
 * needs both to know that the arguments match the declaration.
 */
#include "zorv_actions/params.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zorv_actions::params {
namespace {

std::string_view expected_text(ParamKind kind) {
  switch (kind) {
    case ParamKind::Number:
      return "a number";
    case ParamKind::Boolean:
      return "true or false";
    case ParamKind::Choice:
    case ParamKind::FreeText:
      break;
  }
  return "a text";
}

// Judges a single value; for a repeated parameter it is called once per list item. The kind is
// settled first, since the later steps rely on it.
std::expected<void, std::string> check_value(const ActionParam& param, const nlohmann::json& value) {
  bool fits = false;
  switch (param.kind) {
    case ParamKind::Number:
      fits = value.is_number();
      break;
    case ParamKind::Boolean:
      fits = value.is_boolean();
      break;
    case ParamKind::Choice:
    case ParamKind::FreeText:
      fits = value.is_string();
      break;
  }
  if (!fits) return std::unexpected(fmt::format("argument \"{}\" must be {}", param.name, expected_text(param.kind)));
  // Arguments built in this process can hold NaN or infinity, which no payload carries as itself.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    return std::unexpected(fmt::format("argument \"{}\" must be a finite number", param.name));
  }
  // An empty list of allowed values leaves a choice open to any text.
  if (param.kind != ParamKind::Choice || param.allowed_values.empty()) return {};
  // The kind check above has established that this is a string; get_ref would throw on another
  // type.
  const auto& text = value.get_ref<const std::string&>();
  if (param.read_choice) {
    // With "80" allowed and a reader that maps "80%" to "80", the text "80%" passes. The reader's
    // answer must itself be in the list, so a value it knows but this action does not offer is
    // still refused.
    const auto named = param.read_choice(text);
    if (!named || std::find(param.allowed_values.begin(), param.allowed_values.end(), *named) ==
                      param.allowed_values.end()) {
      // The spellings are the caller's guess here, so the answer says which ones are taken.
      return std::unexpected(fmt::format("argument \"{}\" names none of the action's choices ({})", param.name,
                                         fmt::join(param.allowed_values, ", ")));
    }
    return {};
  }
  if (std::find(param.allowed_values.begin(), param.allowed_values.end(), text) == param.allowed_values.end()) {
    return std::unexpected(fmt::format("argument \"{}\" is not one of the action's choices", param.name));
  }
  return {};
}

}  // namespace

ActionParam ActionParam::with_schema(nlohmann::json object) && {
  schema = std::move(object);
  return std::move(*this);
}

// Leaves the original untouched: the copy is handed to the rvalue overload, which fills in the
// schema.
ActionParam ActionParam::with_schema(nlohmann::json object) const& {
  ActionParam copy = *this;
  return std::move(copy).with_schema(std::move(object));
}

std::expected<void, std::string> check_arguments(std::span<const ActionParam> params, const nlohmann::json& args) {
  for (const auto& param : params) {
    const auto it = args.find(param.name);  // nothing is found in anything but an object
    if (it == args.end()) {
      // Only absence is excused. An optional argument given as JSON null is present and fails the
      // kind check.
      if (!param.required) continue;
      return std::unexpected(
          fmt::format("missing argument \"{}\" ({})", param.name, param.repeated ? "a list" : expected_text(param.kind)));
    }
    if (!param.repeated) {
      if (auto ok = check_value(param, *it); !ok) return ok;
      continue;
    }
    if (!it->is_array()) return std::unexpected(fmt::format("argument \"{}\" must be a list", param.name));
    // An empty list passes, even for a required parameter, as there is no item to check.
    for (const auto& item : *it) {
      if (auto ok = check_value(param, item); !ok) return ok;
    }
  }
  return {};
}

std::expected<void, std::string> check_declared(std::string_view action_id, std::span<const ActionParam> params,
                                                const nlohmann::json& args) {
  // Arguments that are not an object have no names to compare; check_arguments then reports the
  // first required parameter as missing, if there is one.
  if (!args.is_object()) return {};
  for (const auto& [name, value] : args.items()) {
    const bool declared =
        std::any_of(params.begin(), params.end(), [&name](const ActionParam& p) { return p.name == name; });
    if (!declared) return std::unexpected(fmt::format("action \"{}\" takes no argument \"{}\"", action_id, name));
  }
  return {};
}

}  // namespace zorv_actions::params
