#pragma once
// The one way the device-mesh files are written: replaced atomically, mode 0600 whatever the
// umask, and never by creating a missing folder (a missing identity root or fleet folder means
// the file belongs somewhere else).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace panes::device_mesh {

[[nodiscard]] std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);

}  // namespace panes::device_mesh
