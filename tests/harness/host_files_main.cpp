// Kept around the whole test run: "record <state file>" before the first test notes what the
// host's watched files hold, "compare <state file>" after the last one fails, naming each file,
// when any of them changed.
#include <cstdio>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "harness/host_files.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s record|compare <state file>\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const auto now = harness::snapshot(harness::watched_host_files());
  if (mode == "record") {
    std::ofstream out(argv[2], std::ios::trunc);
    out << nlohmann::json(now).dump(1) << "\n";
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 2;
    }
    std::printf("recorded %zu entries of the host's files\n", now.size());
    return 0;
  }
  if (mode != "compare") {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  std::ifstream in(argv[2]);
  const auto recorded = nlohmann::json::parse(in, nullptr, false);
  if (recorded.is_discarded() || !recorded.is_object()) {
    std::fprintf(stderr, "no record of the host's files in %s\n", argv[2]);
    return 2;
  }
  const auto changes = harness::differences(recorded.get<harness::HostSnapshot>(), now);
  for (const auto& line : changes) std::printf("the test run changed a file of the host: %s\n", line.c_str());
  if (!changes.empty()) return 1;
  std::printf("the host's files are as they were (%zu entries)\n", now.size());
  return 0;
}
