#include <cstdio>

#include "manager.hpp"
#include "sim_device/access.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto device = sim_device::Device::from_env();
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().c_str());
    return 1;
  }
  // A manager told to hang (the section's "answer_delay_ms") lets the program be watched coping.
  sim_device::answer_delay(*device, "local_models");
  const auto answer = sim_model_manager::run(args, *device);
  std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
  std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
  return answer.status;
}
