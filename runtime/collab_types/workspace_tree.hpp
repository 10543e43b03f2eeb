#pragma once
// The session's record of its workspaces and the grants each holds ("state.json"), as far as
// this layer reads it: the workspace's name and its grants. The session writes more members into
// the root and the workspace objects than these; they are skipped. A grant itself is read
// strictly (see caps.hpp), so one grant this layer does not understand refuses the whole record.
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "collab_types/caps.hpp"

namespace collab_types {

struct WsView {
  std::string name;                             // empty when absent
  std::vector<caps::CapOverride> capabilities;  // empty when absent
  bool operator==(const WsView&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<WsView>);

struct TreeView {
  std::vector<WsView> workspaces;  // empty when absent
  bool operator==(const TreeView&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<TreeView>);

}  // namespace collab_types
