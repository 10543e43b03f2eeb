#pragma once
// For in-process tests: the programs a folder holds run from there while the object lives, as they
// do from the stand-in folder the program takes at start. The folder's programs must be written
// before the object is made; it looks at the folder once.
#include <filesystem>
#include <optional>

#include "base/programs.hpp"

namespace programs::testing {

class ScopedStandIns {
 public:
  explicit ScopedStandIns(const std::filesystem::path& folder) { set_standin_folder(folder); }
  ~ScopedStandIns() { set_standin_folder(std::nullopt); }
  ScopedStandIns(const ScopedStandIns&) = delete;
  ScopedStandIns& operator=(const ScopedStandIns&) = delete;
};

}  // namespace programs::testing
