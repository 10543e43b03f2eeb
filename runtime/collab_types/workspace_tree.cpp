/*
 * Describes WsView and TreeView to the JSON codec through constexpr field tables, which json_desc
 * wraps in one static descriptor per type.
 */
#include "collab_types/workspace_tree.hpp"

namespace collab_types {

namespace json = base::json;

namespace {

// Both members are optional in the text, so a workspace written as {} still reads, with both left
// empty.
constexpr json::Field kWsView[] = {
    json::field<&WsView::name>("name", json::Presence::defaulted),
    json::field<&WsView::capabilities>("capabilities", json::Presence::defaulted),
};

constexpr json::Field kTreeView[] = {
    json::field<&TreeView::workspaces>("workspaces", json::Presence::defaulted),
};

}  // namespace

const json::RecordDesc& json_desc(json::Tag<WsView>) {
  static constexpr json::RecordDesc desc{"WsView", kWsView, json::Unknown::skip};
  return desc;
}

const json::RecordDesc& json_desc(json::Tag<TreeView>) {
  static constexpr json::RecordDesc desc{"TreeView", kTreeView, json::Unknown::skip};
  return desc;
}

}  // namespace collab_types
