#pragma once
// What a widget answers when asked for one resource of its catalogue by id.
#include "zorv_actions/resource.hpp"

namespace zorv_actions {

struct ResourceResolution {
  resource::Resource resource;
};

}  // namespace zorv_actions
