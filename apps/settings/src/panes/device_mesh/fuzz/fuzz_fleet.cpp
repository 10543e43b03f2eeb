// libFuzzer target: arbitrary bytes as a fleet file, which other devices of the person write
// through the sync. A fleet that reads must write a text that reads back to the same fleet and
// writes identically (a revocation rewrites the whole file), and verification must not fail
// other than by its errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "panes/device_mesh/mesh_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto fleet = panes::device_mesh::parse_fleet(input);
  if (!fleet) return 0;
  const std::string text = panes::device_mesh::fleet_text(*fleet);
  const auto again = panes::device_mesh::parse_fleet(text);
  if (!again || !(*again == *fleet) || panes::device_mesh::fleet_text(*again) != text) __builtin_trap();
  for (const auto& cert : fleet->certificates) (void)zorv_user_identity::cert::verify_device_cert(cert, 0);
  for (const auto& entry : fleet->revocations) (void)zorv_user_identity::revocation::verify_revocation_entry(entry);
  return 0;
}
