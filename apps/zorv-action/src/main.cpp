// zorv-action: lists, invokes and searches the actions an application publishes on its local
// action endpoint.
#include <iostream>
#include <span>
#include <string_view>
#include <vector>

#include "cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto command = zorv_action::parse_command_line(args);
  if (!command) {
    if (!command.error().empty()) std::cerr << "zorv-action: " << command.error() << "\n";
    std::cerr << zorv_action::usage();
    return zorv_action::kExitUsage;
  }
  return zorv_action::run(*command, std::cout, std::cerr);
}
