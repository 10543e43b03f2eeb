/*
 * Gives the JSON codec the names of the artefact kinds and roles, one constant table and one
 * descriptor function for each enum.
 */
#include "collab_types/role.hpp"

namespace collab_types::role {

namespace json = base::json;

namespace {
constexpr json::Variant kArtifactKinds[] = {json::unit("Note"), json::unit("File"), json::unit("Cluster"),
                                            json::unit("Kanban"), json::unit("ChatLog")};
// Names stand in enumerator order, as nothing else links them: "Denied" is fifth here and in Role.
// Reorder both together.
constexpr json::Variant kRoles[] = {json::unit("Owner"), json::unit("Editor"), json::unit("Commenter"),
                                    json::unit("Viewer"), json::unit("Denied")};
}  // namespace

const json::EnumDesc& json_desc(json::Tag<ArtifactKind>) {
  static constexpr auto desc = json::enum_desc<ArtifactKind>("ArtifactKind", kArtifactKinds);
  return desc;
}

const json::EnumDesc& json_desc(json::Tag<Role>) {
  static constexpr auto desc = json::enum_desc<Role>("Role", kRoles);
  return desc;
}

}  // namespace collab_types::role
