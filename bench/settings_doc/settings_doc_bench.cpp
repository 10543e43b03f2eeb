// Load and save of a settings document the size a long-used desktop accumulates: every section,
// the locale, continuity with a full audit, thirty per-application notification rules and a
// member of another program.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "records/local_settings.hpp"
#include "records/locale.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Built in two stages: the typed settings are serialised first, then parsed into an ordered JSON
// object so that the remaining sections can be added by hand.
std::string realistic_document() {
  settings_app::LocalSettings settings;
  settings.audio.output_device = "Built-in Audio Analog Stereo";
  settings.input.keyboard_layouts = {"us", "de", "fr:bepo"};
  for (int i = 0; i < 30; ++i) {
    // Mixes the flags across the rules: 10 sets both, 15 only priority, 2 only banners and 7
    // neither. The two-digit padding keeps all the names the same length.
    settings.notifications.per_app[fmt::format("org.example.app{:02}", i)] = {.banners = i % 2 == 0, .priority = i % 5 == 0};
  }
  Json doc = Json::parse(settings_app::LocalSettings::to_json("", settings));
  doc["locale"] = settings_app::Locale{.currency = settings_app::Currency::EUR}.serialize();
  doc["text_assistance"] = {{"check_spelling", true}, {"auto_correct", false}};
  Json audit = Json::array();
  for (int i = 0; i < 24; ++i) audit.push_back({{"seconds", 1700000000 + i}, {"capability", "clipboard"}, {"enabled", i % 2 == 0}});
  doc["continuity"] = {{"clipboard", true}, {"notifications", false}, {"audit", audit}};
  doc["org.example.dock"] = {{"pinned", {"files", "terminal", "browser", "mail", "calendar"}}, {"autohide", true}};
  // The indentation counts towards the text size, and so towards the bytes per second of
  // BM_ParseDocument.
  return doc.dump(2);
}

// A configuration directory of its own for the run.
class BenchConfig {
 public:
  // An instance must exist before settings are loaded or saved, because the constructor redirects
  // the configuration folder and puts the document there.
  BenchConfig() {
    std::string templ = (fs::temp_directory_path() / "zorv-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of templ.
    m_root = ::mkdtemp(templ.data());
    ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    fs::create_directories(m_root / "zorv");
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the first load.
    std::ofstream(m_root / "zorv" / "settings.json") << realistic_document();
  }
  ~BenchConfig() {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing a filesystem error
    // out of the destructor.
    fs::remove_all(m_root, ec);
  }

 private:
  fs::path m_root;
};

void BM_ParseDocument(benchmark::State& state) {
  const std::string text = realistic_document();
  for (auto _ : state) benchmark::DoNotOptimize(settings_app::LocalSettings::from_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument);

void BM_MergeDocument(benchmark::State& state) {
  const std::string text = realistic_document();
  auto settings = settings_app::LocalSettings::from_json(text);
  // Changed once before the loop, so every iteration merges the same settings into the same text.
  settings.power.blank_minutes = 3;
  for (auto _ : state) benchmark::DoNotOptimize(settings_app::LocalSettings::to_json(text, settings));
}
BENCHMARK(BM_MergeDocument);

void BM_LoadFromDisk(benchmark::State& state) {
  BenchConfig config;
  for (auto _ : state) benchmark::DoNotOptimize(settings_app::load_local_settings());
}
BENCHMARK(BM_LoadFromDisk);

// Includes the lock, the kept-mode temporary file, both fsyncs and the rename.
void BM_SaveToDisk(benchmark::State& state) {
  // Declared first so that the load below reads the private document, and the folder lasts until
  // the last save.
  BenchConfig config;
  auto settings = settings_app::load_local_settings();
  std::uint32_t minutes = 1;
  for (auto _ : state) {
    // The value goes 1, 2, 3 and so on, so each save carries settings that differ from the one
    // before.
    settings.power.blank_minutes = minutes++;
    auto written = settings_app::save_local_settings(settings);
    if (!written) state.SkipWithError(written.error().text().c_str());
  }
}
BENCHMARK(BM_SaveToDisk)->Unit(benchmark::kMicrosecond);

}  // namespace
