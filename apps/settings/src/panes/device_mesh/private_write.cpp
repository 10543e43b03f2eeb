#include "panes/device_mesh/private_write.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.hpp"

namespace panes::device_mesh {

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // Until the exact-mode writer that creates no parent is available, the parent's presence is
  // checked here so that the writer below never creates one.
  std::error_code ec;
  const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (!std::filesystem::is_directory(parent, ec)) {
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), std::strerror(ENOENT)));
  }
  if (auto written = atomic_file::write_creating_parent_with_mode(path, bytes, 0600); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace panes::device_mesh
