/*
 * Builds the network section's action list: each table row pairs an id and title with a typed
 * operation and becomes a spec under a device-local contract. The section is assembled anew on
 * every call, the Wi-Fi switch first and the fixed rows after it in table order. Binding an id
 * searches such a fresh section, so only what is published can be bound.
 */
#include "panes/network/network_section.hpp"

#include <array>

#include "actions/encoder_bodies.hpp"
#include "records/network_operation.hpp"

namespace actions {
namespace {

using records::NetworkOperation;

constexpr std::array<std::string_view, 3> kWifiTags = {"device-local", "network", "hardware"};
constexpr std::array<std::string_view, 2> kFixedTags = {"device-local", "network"};

struct NetworkFixedAction {
  std::string_view id;
  std::string_view title;
  NetworkOperation operation;
};

// Built on the first call and shared from then on, so the returned reference stays valid. On and
// off are separate rows carrying the wanted state, not a flip: enable-hotspot run twice asks for
// SetHotspot{true} both times.
const std::array<NetworkFixedAction, 10>& fixed_actions() {
  using Op = NetworkOperation;
  static const std::array<NetworkFixedAction, 10> table = {{
      {"refresh", "Refresh network list", Op{Op::Refresh{}}},
      {"run-diagnostics", "Run network diagnostics", Op{Op::RunDiagnostics{}}},
      {kNetworkEnableWiredAction, "Enable wired networking", Op{Op::SetWiredEnabled{true}}},
      {kNetworkDisableWiredAction, "Disable wired networking", Op{Op::SetWiredEnabled{false}}},
      {"enable-airplane-mode", "Enable airplane mode", Op{Op::SetAirplaneMode{true}}},
      {"disable-airplane-mode", "Disable airplane mode", Op{Op::SetAirplaneMode{false}}},
      {"enable-hotspot", "Enable hotspot", Op{Op::SetHotspot{true}}},
      {"disable-hotspot", "Disable hotspot", Op{Op::SetHotspot{false}}},
      {"enable-mobile-broadband", "Enable mobile broadband", Op{Op::SetMobileBroadband{true}}},
      {"disable-mobile-broadband", "Disable mobile broadband", Op{Op::SetMobileBroadband{false}}},
  }};
  return table;
}

// Unlike the fixed rows, this action takes its value from the caller, so it declares a parameter
// and a body instead of a finished payload.
ActionSpec wifi_spec() {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kDeviceToggle));
  return input_spec_strings(kNetworkWifiAction, "Set Wi-Fi power", "On or off on this device", kEffectOperation,
                            NetworkOperation::kTypeId, std::move(params), body::network_wifi())
      .with_contract(device_local_contract(kWifiTags));
}

}  // namespace

Resource network_section() {
  Resource section{std::string(kNetworkSectionId), std::string(kSectionKind), std::string(kNetworkSectionTitle)};
  section.actions.push_back(wifi_spec());
  for (const NetworkFixedAction& a : fixed_actions()) {
    auto spec = operation_spec_base(std::string(a.id), std::string(a.title), kEffectOperation,
                                    NetworkOperation::kTypeId, a.operation);
    // A payload that cannot be written leaves that one action out.
    if (!spec) continue;
    section.actions.push_back(std::move(*spec).with_contract(device_local_contract(kFixedTags)));
  }
  return section;
}

// An action left out because its payload could not be written binds to none as well.
std::optional<ActionBinding<bool>> bind_network_action(std::string_view action_id) {
  return find_action(network_section(), action_id);
}

}  // namespace actions
