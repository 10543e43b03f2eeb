// libFuzzer target: arbitrary bytes as the "continuity" section, which any writer of the local
// settings document may have left. A record that reads writes a text that reads back to it, and
// the parsed-document path reads without failing other than by its errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "panes/device_mesh/continuity.hpp"
#include "settings_store/document_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using panes::device_mesh::ContinuityPrivacy;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto record = base::json::from_text<ContinuityPrivacy>(input)) {
    const std::string text = base::json::to_text(*record);
    const auto again = base::json::from_text<ContinuityPrivacy>(text);
    if (!again || !(*again == *record)) __builtin_trap();
    ContinuityPrivacy appended = *record;
    panes::device_mesh::append_audit(appended, std::nullopt, true, 1);
    if (appended.audit.size() > panes::device_mesh::kMaxAuditEntries) __builtin_trap();
  }
  if (const auto doc = settings_store::parse_document(input)) {
    (void)base::json::from_value<ContinuityPrivacy>(*doc);
  }
  return 0;
}
