// The Device Privacy & Security pane on this machine: what building it costs the interface
// thread (the access record read and the cards built; the facts come later), and how long its
// worker takes to gather the security facts with the real commands.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "panes/permissions/privacy_pane.hpp"
#include "pane_support/workers.hpp"

namespace {

namespace fs = std::filesystem;
namespace permissions = panes::permissions;

// A record of 8 workspaces with 20 grants each, in a folder of its own.
const fs::path& state_file() {
  static const fs::path path = [] {
    std::string tmpl = (fs::temp_directory_path() / "zorv-privacy-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    std::string text = R"({"workspaces":[)";
    for (int w = 0; w < 8; ++w) {
      text += (w ? "," : "") + std::string(R"({"name":"Workspace )") + std::to_string(w) + R"(","capabilities":[)";
      for (int g = 0; g < 20; ++g) {
        text += (g ? "," : "") + std::string(R"({"subject":{"Principal":{"App":"org.example.App)") +
                std::to_string(g % 5) + R"("}},"scope":{"FsPath":"/home/alex/Folder)" + std::to_string(g) +
                R"("},"effect":"Grant","verb":"Write"})";
      }
      text += "]}";
    }
    text += "]}";
    std::ofstream(dir / "state.json") << text;
    return dir / "state.json";
  }();
  return path;
}

void BM_BuildPrivacyView(benchmark::State& state) {
  auto sources = permissions::PrivacySources::system();
  sources.state_path = [] { return std::optional(state_file()); };
  // The workers are not part of this figure.
  sources.run_job = [](std::move_only_function<void()>) { return false; };
  for (auto _ : state) {
    auto view = permissions::build_privacy_view(sources);
    benchmark::DoNotOptimize(view.get());
  }
}
BENCHMARK(BM_BuildPrivacyView)->Unit(benchmark::kMicrosecond);

// The security facts as the pane's worker gathers them: findmnt, lsblk, firewall-cmd and nft as
// this machine has them, and the Secure Boot variable, on a worker thread, waited for here.
void BM_SecurityFactsOnWorker(benchmark::State& state) {
  for (auto _ : state) {
    auto [tx, rx] = base::channel<permissions::SecurityFacts>();
    const bool spawned = settings_app::workers::spawn(std::nullopt, [tx = std::move(tx)] {
      (void)tx.send(permissions::gather_security_facts(&permissions::run_status_command,
                                                       std::string(permissions::kEfivars)));
    });
    if (!spawned) {
      state.SkipWithError("no worker");
      break;
    }
    auto facts = rx.recv();
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(BM_SecurityFactsOnWorker)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
