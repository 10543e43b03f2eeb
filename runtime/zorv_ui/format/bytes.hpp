#pragma once
// Byte counts as people read them.
#include <cstdint>
#include <string>

namespace zorv_ui::format {

// Decimal units with one decimal place: "512 B", "482.3 kB", "1.5 MB", up to "EB". Counts below
// 1000 are whole bytes.
[[nodiscard]] std::string bytes_si(std::uint64_t bytes);

// Binary units with one decimal place: "512 B", "1.5 KiB", "23.5 GiB", up to "EiB". Counts below
// 1024 are whole bytes. Memory sizes are read this way.
[[nodiscard]] std::string bytes(std::uint64_t bytes);

}  // namespace zorv_ui::format
