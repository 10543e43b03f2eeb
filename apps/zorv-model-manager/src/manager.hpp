#pragma once
// The simulated local model manager: the command lines of "zorv-model-manager" answered from the
// "local_models" section of the simulated device.
//
//   snapshot --format json                                   prints the snapshot
//   install --model ID --revision REV --accept-license       the recommendation, or a retry
//   start|stop|remove --model ID
//   stage-accelerator
//
// Exit status 0 when the request was accepted, 1 with a line on standard error otherwise, 2 for
// a command line it does not know. Like the real manager it accepts a request and returns; the
// work "continues" between snapshots: each snapshot moves every transient phase one step
// (downloading -> installing -> ready; queued -> staging -> restart required).
#include <string>
#include <vector>

#include "sim_device/device.hpp"

namespace sim_model_manager {

struct Answer {
  int status = 0;
  std::string out;
  std::string err;
};

[[nodiscard]] Answer run(const std::vector<std::string>& args, const sim_device::Device& device);

}  // namespace sim_model_manager
