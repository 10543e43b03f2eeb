#include "zorv_actions/params.hpp"

namespace zorv_actions::params {

ActionParam ActionParam::with_schema(nlohmann::json object) && {
  schema = std::move(object);
  return std::move(*this);
}

ActionParam ActionParam::with_schema(nlohmann::json object) const& {
  ActionParam copy = *this;
  return std::move(copy).with_schema(std::move(object));
}

}  // namespace zorv_actions::params
