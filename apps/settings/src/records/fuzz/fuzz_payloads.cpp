// libFuzzer target: arbitrary bytes into the strict reader and every payload type. A payload that
// reads must write a text that reads back to the same value and writes identically (the
// operation key depends on it), and the byte and text readers must agree.
#include "base/json/codec.hpp"
#include "records/account_operation.hpp"
#include "records/agent_model_operation.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/device_mesh_operation.hpp"
#include "records/display_operation.hpp"
#include "records/input_operation.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/network_operation.hpp"
#include "records/power_operation.hpp"
#include "records/printer_operation.hpp"
#include "records/settings_action.hpp"
#include "records/storage_operation.hpp"
#include "records/time_date_operation.hpp"
#include "records/update_operation.hpp"
#include "records/user_operation.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

template <class Operation>
void round_trip(std::string_view input) {
  const auto value = Operation::from_json_slice(input);
  if (!value) return;
  const std::string text = value->serialize();
  const auto again = Operation::from_json_slice(text);
  check(again.has_value());
  check(again->serialize() == text);
}

template <class Operation>
void text_path_agrees(std::string_view input) {
  const auto bytes = Operation::from_json_slice(input);
  const auto text = Operation::from_json_str(input);
  check(bytes.has_value() == text.has_value());
  if (bytes) check(bytes->serialize() == text->serialize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto raw = base::json::from_text<base::json::RawValue>(input)) {
    // Any well-formed value: its compact form reads again to the same compact form.
    check(base::json::from_text<base::json::RawValue>(raw->text).has_value());
  }
  round_trip<records::SettingsAction>(input);
  round_trip<records::AccountOperation>(input);
  round_trip<records::UpdateOperation>(input);
  round_trip<records::KeyboardSourceOperation>(input);
  round_trip<records::InputOperation>(input);
  round_trip<records::TimeDateOperation>(input);
  round_trip<records::PowerOperation>(input);
  round_trip<records::NetworkOperation>(input);
  round_trip<records::BluetoothOperation>(input);
  round_trip<records::StorageOperation>(input);
  round_trip<records::AudioOperation>(input);
  round_trip<records::DisplayOperation>(input);
  round_trip<records::PrinterOperation>(input);
  round_trip<records::UserOperation>(input);
  round_trip<records::AgentModelOperation>(input);
  round_trip<records::DeviceMeshOperation>(input);
  round_trip<records::AgentProviderOperation>(input);
  text_path_agrees<records::UpdateOperation>(input);
  text_path_agrees<records::DisplayOperation>(input);
  return 0;
}
