#pragma once
// Roles in a shared workspace and the kinds of artefact they apply to.
#include "base/json/codec.hpp"

#include <cstdint>

namespace collab_types::role {

enum class ArtifactKind : std::uint8_t { Note, File, Cluster, Kanban, ChatLog };
const base::json::EnumDesc& json_desc(base::json::Tag<ArtifactKind>);

enum class Role : std::uint8_t { Owner, Editor, Commenter, Viewer, Denied };
const base::json::EnumDesc& json_desc(base::json::Tag<Role>);

}  // namespace collab_types::role
