// Loading the Storage pane over a tree of 10,000 files: the scan of the roots and the cache
// preview run on the interface thread when the pane opens, so this is what opening it costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "panes/storage/storage_pane.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// 100 folders of 100 small files, spread over the four roots; made once per process and
// removed when it ends.
struct Tree {
  fs::path dir;
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& tree() {
  static const Tree made{[] {
    std::string tmpl = (fs::temp_directory_path() / "zorv-storage-bench-XXXXXX").string();
    fs::path base = ::mkdtemp(tmpl.data());
    const fs::path roots[] = {base / "data" / "zorv" / "apps", base / "data" / "zorv" / "app-data",
                              base / "cache" / "zorv", base / "data" / "zorv" / "synced"};
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = roots[f % 4] / ("app-" + std::to_string(f)) / "files";
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary) << std::string(512, 'b');
      }
    }
    return base;
  }()};
  return made.dir;
}

void BM_LoadStoragePane(benchmark::State& state) {
  const fs::path& base = tree();
  auto sources = panes::storage::StorageSources::system();
  sources.discover = [base] { return desktop_policy::storage::StorageRoots::discover(base / "data", base / "cache"); };
  // The synced-storage service is not part of this figure.
  sources.run_job = [](std::move_only_function<void()>) { return false; };
  for (auto _ : state) {
    auto pane = panes::storage::StoragePane::load(sources);
    benchmark::DoNotOptimize(pane.get());
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_LoadStoragePane)->Unit(benchmark::kMillisecond);

}  // namespace
