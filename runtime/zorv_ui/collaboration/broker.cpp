#include "zorv_ui/collaboration/broker.hpp"

namespace zorv_ui::collaboration::broker {

std::expected<ContinuityReply, std::string> wifi_continuity_command(const ContinuityRequest& request) {
  // A password handed over to be sealed is not kept: the caller's copy is the only one.
  (void)request;
  return ContinuityReply{UnavailableReply{std::string(kContinuityUnavailable)}};
}

}  // namespace zorv_ui::collaboration::broker
