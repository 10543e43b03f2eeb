#pragma once
// The catalogue nodes: resources holding action specs, the specs themselves
// with their shared encoders, contracts, and the bindings that tie a control to one action.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorv_actions/action.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_actions/params.hpp"

namespace zorv_actions::resource {

// Turns the arguments of one invocation into a request. Shared by every clone of a spec
// and callable from any thread, so it must not hold mutable state.
using EncoderFn = std::function<EncodedAction(const ActionArgs&)>;
using Encoder = std::shared_ptr<const EncoderFn>;

[[nodiscard]] Encoder make_encoder(EncoderFn fn);

// What a caller needs to offer an action with parameters: a description and a JSON schema of the
// argument object.
struct DerivedInput {
  std::string description;
  nlohmann::json schema;
  friend bool operator==(const DerivedInput&, const DerivedInput&) = default;
};
// A fixed-payload action carries its one request instead of a derived input.
using InputDescriptor = std::variant<DerivedInput, EncodedAction>;

// Builds the argument schema from the parameters. The encoder is not consulted; it is taken so
// that the descriptor is always derived next to the encoder it describes.
[[nodiscard]] DerivedInput derive_input(std::span<const params::ActionParam> params, const Encoder& encoder,
                                        std::string description);

// Who may run an action and what it answers. The five access bytes are passed through to callers
// that list the catalogue; the executor's own checks read the action spec's marks and effect class.
struct Contract {
  std::vector<std::string> tags;
  std::optional<nlohmann::json> result_schema;
  std::array<std::uint8_t, 5> access{};
  friend bool operator==(const Contract&, const Contract&) = default;
};

// Effect class: 0 preference write, 1 operation with an effect, 2 navigation or display only.
inline constexpr std::uint8_t kEffectPreference = 0;
inline constexpr std::uint8_t kEffectOperation = 1;
inline constexpr std::uint8_t kEffectNavigation = 2;

// The access bytes a spec of this effect class starts with.
[[nodiscard]] std::array<std::uint8_t, 5> access_for_effect_class(std::uint8_t effect_class);

struct ActionSpec {
  std::string id;
  std::string title;
  std::vector<params::ActionParam> params;
  std::optional<std::string> operation_type;
  InputDescriptor input;
  Encoder encoder;
  bool reserved = false;
  std::uint8_t effect_class = kEffectOperation;
  std::array<std::uint8_t, 5> access{};
  std::optional<Contract> contract;
  bool is_privileged = false;
  bool is_destructive = false;

  [[nodiscard]] ActionSpec with_contract(Contract c) &&;
  [[nodiscard]] ActionSpec privileged() &&;
  [[nodiscard]] ActionSpec destructive() &&;

  // Runs the encoder; a spec without one answers an empty request of its type.
  [[nodiscard]] EncodedAction encode(const ActionArgs& args) const;
};

// A request whose type is not the expected one keeps the expected type and loses its payload, so
// no encoder can make a request of another kind than its spec declares; the empty
// payload is then refused where the request is read.
[[nodiscard]] EncodedAction enforce_operation_type(EncodedAction request, std::string_view expected);

struct Resource {
  std::string id;
  std::string kind;
  std::string title;
  std::vector<Resource> children;
  std::vector<ActionSpec> actions;
  std::optional<std::string> icon;

  Resource() = default;
  Resource(std::string id, std::string kind, std::string title)
      : id(std::move(id)), kind(std::move(kind)), title(std::move(title)) {}

  [[nodiscard]] Resource with_action(ActionSpec spec) &&;
  [[nodiscard]] Resource with_child(Resource child) &&;

  // The first of the resource's own actions (children are not searched) with exactly this id.
  [[nodiscard]] const ActionSpec* find_action(std::string_view action_id) const;
};

// The first resource, depth first with the root itself first, whose id is exactly `id`.
[[nodiscard]] const Resource* find_resource(const Resource& root, std::string_view id);

// What a control holds to invoke its action: the address, a copy of the action spec and a
// builder that turns the control's value into the argument object.
template <class Value>
struct ActionBinding {
  using ArgsBuilder = std::shared_ptr<const std::function<nlohmann::json(const Value&)>>;

  door::ActionAddress address;
  ActionSpec spec;
  ArgsBuilder build_args;

  // Binds the resource's action `action_id` with the given argument builder.
  static std::expected<ActionBinding, ActionError> bind(const Resource& resource, std::string_view action_id,
                                                        std::function<nlohmann::json(const Value&)> builder) {
    const ActionSpec* spec = resource.find_action(action_id);
    if (!spec) return std::unexpected(ActionError::missing_action(resource.id, std::string(action_id)));
    return ActionBinding{door::ActionAddress{resource.id, std::string(action_id)}, *spec,
                         std::make_shared<const std::function<nlohmann::json(const Value&)>>(std::move(builder))};
  }

  [[nodiscard]] ActionArgs arguments(const Value& value) const {
    return ActionArgs(build_args ? (*build_args)(value) : nlohmann::json::object());
  }
};

// A unit binding: the control has no value, the invocation no arguments.
template <>
struct ActionBinding<void> {
  door::ActionAddress address;
  ActionSpec spec;

  static std::expected<ActionBinding, ActionError> unit_for(const Resource& resource, std::string_view action_id);

  [[nodiscard]] ActionArgs arguments() const { return ActionArgs{}; }
};

using UnitBinding = ActionBinding<void>;

}  // namespace zorv_actions::resource

namespace zorv_actions {

// A resource as a widget publishes it to the toolkit (a control button's synthesized resource).
struct Resource : resource::Resource {
  Resource() = default;
  explicit Resource(resource::Resource r) : resource::Resource(std::move(r)) {}
};

}  // namespace zorv_actions
