#pragma once
// Fixed-payload specs for list items (a device, printer, model, account, provider or
// input source) with their contracts, and the preference choice spec.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/spec_builders.hpp"
#include "records/account_operation.hpp"
#include "records/agent_model_operation.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/printer_operation.hpp"

namespace actions {

using Tags = std::span<const std::string_view>;

// Effect class 1, the device-local contract with the caller's tags. None when the payload cannot
// be written (the caller leaves the action out).
[[nodiscard]] std::optional<ActionSpec> audio_select_spec(std::string_view action_id, std::string_view title,
                                                          const records::AudioOperation& operation, Tags tags);
[[nodiscard]] std::optional<ActionSpec> printer_item_spec(std::string_view action_id, std::string_view title,
                                                          const records::PrinterOperation& operation, Tags tags);
[[nodiscard]] std::optional<ActionSpec> bluetooth_item_spec(std::string_view action_id, std::string_view title,
                                                            const records::BluetoothOperation& operation, Tags tags);
[[nodiscard]] std::optional<ActionSpec> agent_model_item_spec(std::string_view action_id, std::string_view title,
                                                              const records::AgentModelOperation& operation,
                                                              Tags tags);
// Tags "device-local", "input-source".
[[nodiscard]] std::optional<ActionSpec> input_source_item_spec(std::string_view action_id, std::string_view title,
                                                               const records::KeyboardSourceOperation& operation);
// The caller's effect class; the contract ("device-local", "accounts", "network-probe") only for
// `Test`, every other account operation goes without one.
[[nodiscard]] std::optional<ActionSpec> account_item_spec(std::string_view action_id, std::string_view title,
                                                          std::uint8_t effect_class,
                                                          const records::AccountOperation& operation);
// The contract of provider changes: tags "device-local", "agent-provider", the device-local
// access settings, no result schema (a provider change answers no result).
[[nodiscard]] Contract agent_provider_contract();
// Tags "device-local", "agent-provider", without a result schema.
[[nodiscard]] std::optional<ActionSpec> agent_provider_item_spec(std::string_view action_id, std::string_view title,
                                                                 const records::AgentProviderOperation& operation);

// A "settings.action" choice over `allowed`: an invocation without "choice" writes `current`
// back. Carries the setting contract.
[[nodiscard]] ActionSpec setting_choice_spec(std::string_view action_id, std::string_view title,
                                             std::string_view preference_key, std::string_view current,
                                             std::vector<std::string> allowed,
                                             std::string_view input_description = "Choose a value");

}  // namespace actions
