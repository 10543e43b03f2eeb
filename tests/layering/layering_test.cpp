// The program's folders stand in one order, bottom to top: an include may reach its own folder or
// one below it, never one above, never another pane's folder, and the runtime never reaches the
// program. Every quoted include of the sources outside tests/ folders is read and resolved the way
// the compiler does (the including file's folder first, then the program's root, then the
// runtime's), so a file that only happens to share a name with one on another root is judged by
// where it really lives. Nor does a pane start work of its own outside the work place the root
// keeps for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = ZORV_LAYERING_SOURCE_ROOT;
const fs::path kProgramRoot = kSourceRoot / "apps" / "settings" / "src";
const fs::path kRuntimeRoot = kSourceRoot / "runtime";

// Where a source file lives: the runtime, or one unit of the program (a top folder, or one pane's
// folder under panes/) with its layer.
struct Unit {
  std::string name;
  int layer = 0;  // 0: the runtime; the program's layers count from 1
  bool pane = false;
};

struct LayerEntry {
  std::string_view folder;
  int layer;
};

// The program's folders, bottom to top. A folder missing here fails the test, so a new folder is
// placed deliberately.
constexpr LayerEntry kProgramLayers[] = {
    {"records", 1},      {"lib", 1},         {"account_records", 1},
    {"actions", 2},      {"pane_support", 2}, {"account_probe", 2},
    {"panes", 3},  // one unit per pane folder; see unit_of
    {"settings_app", 4}, {"sidebar", 4},
    {"main.cpp", 5},
};

bool is_source(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".cc";
}

bool under(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

bool in_tests_folder(const fs::path& rel) {
  return std::ranges::any_of(rel, [](const fs::path& part) { return part == "tests"; });
}

// nullopt: a program folder the table does not place.
std::optional<Unit> unit_of(const fs::path& file) {
  if (under(file, kRuntimeRoot)) return Unit{.name = "runtime", .layer = 0};
  const auto rel = file.lexically_relative(kProgramRoot);
  auto it = rel.begin();
  const std::string top = it->string();
  for (const auto& entry : kProgramLayers) {
    if (entry.folder != top) continue;
    if (top == "panes") {
      const auto next = std::next(it);
      const bool folder = next != rel.end() && std::next(next) != rel.end();
      // A file right inside panes/ is no pane's: it belongs below them.
      if (!folder) return std::nullopt;
      return Unit{.name = "panes/" + next->string(), .layer = entry.layer, .pane = true};
    }
    return Unit{.name = top, .layer = entry.layer};
  }
  return std::nullopt;
}

// The file a quoted include names, searched as the compiler searches; nullopt for a header of
// a library outside the tree.
std::optional<fs::path> resolve(const fs::path& including, const std::string& name) {
  std::vector<fs::path> roots{including.parent_path()};
  if (under(including, kProgramRoot)) roots.push_back(kProgramRoot);
  roots.push_back(kRuntimeRoot);
  // A runtime file cannot reach the program by its include roots, but a path written to climb
  // there (or a root added later) must still be seen.
  roots.push_back(kProgramRoot);
  for (const auto& root : roots) {
    const auto candidate = (root / name).lexically_normal();
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The offending lines of one source file, one message each.
std::vector<std::string> offences(const fs::path& file) {
  std::vector<std::string> found;
  const auto from = unit_of(file);
  const auto shown = file.lexically_relative(kSourceRoot).string();
  if (!from) {
    found.push_back(fmt::format("{}: its folder has no place in the table of layers", shown));
    return found;
  }
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The expression is slow in the sanitizer build: most lines are no include at all.
    if (line.find("include") == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, include_line)) continue;
    const auto target = resolve(file, m[1].str());
    if (!target) continue;
    const auto to = unit_of(*target);
    std::string why;
    if (!to) {
      why = fmt::format("{} has no place in the table of layers",
                        target->lexically_relative(kSourceRoot).string());
    } else if (from->layer == 0 && to->layer != 0) {
      why = "the runtime includes the program";
    } else if (to->layer > from->layer) {
      why = fmt::format("{} (layer {}) includes {} (layer {})", from->name, from->layer, to->name,
                        to->layer);
    } else if (from->pane && to->pane && from->name != to->name) {
      why = fmt::format("{} includes another pane's folder, {}", from->name, to->name);
    } else {
      continue;
    }
    found.push_back(fmt::format("{}:{}: {}  -- {}", shown, number, line, why));
  }
  return found;
}

std::vector<fs::path> sources_outside_tests(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    if (in_tests_folder(entry.path().lexically_relative(root))) continue;
    files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

TEST(Layering, NoIncludeRunsUpwardAcrossPanesOrFromTheRuntimeIntoTheProgram) {
  ASSERT_TRUE(fs::is_directory(kProgramRoot)) << kProgramRoot;
  ASSERT_TRUE(fs::is_directory(kRuntimeRoot)) << kRuntimeRoot;
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const auto& root : {kProgramRoot, kRuntimeRoot}) {
    for (const auto& file : sources_outside_tests(root)) {
      ++scanned;
      std::ranges::move(offences(file), std::back_inserter(found));
    }
  }
  // An empty or misplaced tree would pass for the wrong reason.
  EXPECT_GT(scanned, 500u);
  std::string report;
  for (const auto& line : found) report += line + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " include(s) against the order of layers:\n" << report;
}

// What only the work place may do for a pane (pane_support/work_place.hpp): start a thread, a job
// runner or a worker of its own, or hold a worker's channel. A pane widget is dropped the moment
// another pane is shown, so work it started itself would end with it, or answer nobody. Nor does a
// pane keep a re-read rule of its own or reach for the key that starts a reading: the pane base
// reads the parts a pane declares, and asks them again (a reading started otherwise does not build;
// this names the ways around that).
constexpr std::string_view kWorkOfItsOwn[] = {
    "std::thread",     "std::jthread",        "std::async",      "workers::spawn", "workers::start_",
    "workers::save_body", "base::channel",    "JobRunner",       "job_runner.hpp", "PaneWork",
    "pane_work.hpp",   "worker_runner",       "RereadRule",      "reread.hpp",     "ReadingKey",
    "WorkPlaceTesting",
};

std::vector<std::string> work_of_its_own(const fs::path& file) {
  std::vector<std::string> found;
  const auto shown = file.lexically_relative(kSourceRoot).string();
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // What a comment names starts nothing.
    const std::string_view code = std::string_view(line).substr(0, line.find("//"));
    for (const std::string_view spelling : kWorkOfItsOwn) {
      if (code.find(spelling) == std::string_view::npos) continue;
      found.push_back(fmt::format("{}:{}: {}  -- {}", shown, number, line, spelling));
    }
  }
  return found;
}

TEST(Layering, NoPaneStartsAThreadAWorkerOrAJobRunnerOutsideItsWorkPlace) {
  const fs::path panes = kProgramRoot / "panes";
  ASSERT_TRUE(fs::is_directory(panes)) << panes;
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const auto& file : sources_outside_tests(panes)) {
    ++scanned;
    std::ranges::move(work_of_its_own(file), std::back_inserter(found));
  }
  EXPECT_GT(scanned, 100u);
  std::string report;
  for (const auto& line : found) report += line + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " place(s) where a pane starts work of its own:\n" << report;
}

}  // namespace
