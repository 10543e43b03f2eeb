#pragma once
// The Storage section "settings.section:storage": cleaning the application caches, freeing the
// locally held synced files, and opening the disk and backup tools, each a Storage request the
// Storage pane performs. The two that remove data are destructive, so another program cannot run
// them without the person's confirmation.
#include <string_view>

#include "actions/catalogue.hpp"

namespace actions {

inline constexpr std::string_view kStorageSectionId = "settings.section:storage";

// The section without "open".
[[nodiscard]] Resource storage_section();

}  // namespace actions
