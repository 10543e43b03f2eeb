/*
 * Writes through the atomic writer with mode 0600 and returns its typed error as plain text, ready
 * for display.
 */
#include "panes/device_mesh/private_write.hpp"

#include "base/atomic_file.hpp"

namespace panes::device_mesh {

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = atomic_file::write_with_mode(path, bytes, 0600); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace panes::device_mesh
