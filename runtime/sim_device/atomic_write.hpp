#pragma once
// Replaces a file atomically: a temporary file beside it is written, flushed to disk and renamed
// over the target, so a reader sees either the old or the new contents, never a torn file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sim_device {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents);

}  // namespace sim_device
