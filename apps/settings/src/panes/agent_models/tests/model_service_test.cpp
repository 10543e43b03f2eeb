#include "panes/agent_models/model_service.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/programs.hpp"
#include "panes/agent_models/memory_fit.hpp"

namespace model_service_test {

namespace fs = std::filesystem;
using panes::agent_models::CommandModelService;
using panes::agent_models::LocalModelPackage;
using panes::agent_models::ServiceResult;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A stand-in manager in the stand-in folder: a shell script with the given body in a folder of
// its own.
class ManagerStub : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zorv-manager-stub-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
  }
  void TearDown() override {
    programs::set_standin_folder(std::nullopt);
    fs::remove_all(dir);
  }
  void stub(const std::string& body) const {
    const fs::path program = dir / "zorv-model-manager";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
    taken();
  }
  // The folder is looked at once when it is taken, as at start.
  void taken() const { programs::set_standin_folder(dir); }
  [[nodiscard]] fs::path log() const { return dir / "argv.log"; }

  fs::path dir;
};

LocalModelPackage package(std::string id, std::string revision) {
  LocalModelPackage p;
  p.id = std::move(id);
  p.revision = std::move(revision);
  return p;
}

using Call = std::function<void(CommandModelService&)>;

TEST_F(ManagerStub, EachOperationRunsItsOwnArgumentListAndTimeLimit) {
  stub("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().string() + "'; done\nprintf '{}'");
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    Call call;
    std::string argv;  // one argument per line
    std::chrono::milliseconds timeout;
  };
  const std::vector<Case> cases = {
      {"snapshot", [](auto& s) { (void)s.snapshot(); }, "snapshot\n--format\njson\n", 10s},
      {"install", [](auto& s) { (void)s.install(package("my model 7b", "2026.1")); },
       "install\n--model\nmy model 7b\n--revision\n2026.1\n--accept-license\n", 1800s},
      {"start", [](auto& s) { (void)s.start("my model 7b"); }, "start\n--model\nmy model 7b\n", 600s},
      {"stop", [](auto& s) { (void)s.stop("m;rm -rf x"); }, "stop\n--model\nm;rm -rf x\n", 600s},
      {"remove", [](auto& s) { (void)s.remove("$(id)"); }, "remove\n--model\n$(id)\n", 600s},
      {"stage", [](auto& s) { (void)s.stage_accelerator(); }, "stage-accelerator\n", 1800s},
  };
  for (const Case& c : cases) {
    fs::remove(log());
    std::optional<std::chrono::milliseconds> seen;
    CommandModelService service([&](const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
      seen = timeout;
      return panes::agent_models::run_model_manager(args, timeout);
    });
    c.call(service);
    EXPECT_EQ(read_file(log()), c.argv) << c.name;
    EXPECT_EQ(seen, c.timeout) << c.name;
  }
}

TEST_F(ManagerStub, FailuresBecomeTheirTexts) {
  using namespace std::chrono_literals;
  const std::string long_error = "  " + std::string(1998, 'e');
  struct Case {
    std::string name;
    std::string body;  // none: no stand-in, and no manager installed
    Call call;
    std::string expected;  // a prefix when `prefix_only`
    bool prefix_only = false;
  };
  std::string failure;
  auto text = [](const auto& result) { return result ? std::string("<ok>") : result.error(); };
  auto snapshot = [&](CommandModelService& s) { failure = text(s.snapshot()); };
  auto start = [&](CommandModelService& s) { failure = text(s.start("m")); };
  auto install = [&](CommandModelService& s) { failure = text(s.install(package("m", "1"))); };
  auto stage = [&](CommandModelService& s) { failure = text(s.stage_accelerator()); };
  const std::vector<Case> cases = {
      {"manager missing", "", snapshot, "model service is unavailable: ", true},
      {"start refused", "exit 1", start, "model service refused start"},
      {"install refused", "echo busy >&2; exit 3", install, "model service refused the installation"},
      {"stage refused", "exit 1", stage, "accelerator setup service refused the request"},
      {"snapshot exits 1 silently", "exit 1", snapshot, ""},
      {"snapshot error is cut and trimmed", "printf '" + long_error + "' >&2; exit 1", snapshot,
       std::string(510, 'e')},
      {"snapshot error with invalid UTF-8", "printf 'bad \\377 byte\\n' >&2; exit 1", snapshot,
       "bad \xEF\xBF\xBD byte"},
      {"empty output with status 0", "exit 0", snapshot, "model service returned invalid status: ", true},
      {"output that is no snapshot", "printf '{\"hardware\":{}}'", snapshot,
       "model service returned invalid status: ", true},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "zorv-model-manager");
    taken();
    if (!c.body.empty()) stub(c.body);
    CommandModelService service;
    c.call(service);
    if (c.prefix_only) {
      EXPECT_TRUE(failure.starts_with(c.expected) && failure.size() > c.expected.size()) << c.name << ": " << failure;
    } else {
      EXPECT_EQ(failure, c.expected) << c.name;
    }
  }
}

TEST_F(ManagerStub, AManagerThatHangsIsStoppedAtTheTimeLimit) {
  using namespace std::chrono_literals;
  stub("sleep 30");
  CommandModelService service([](const std::vector<std::string>& args, std::chrono::milliseconds) {
    return panes::agent_models::run_model_manager(args, 200ms);
  });
  const auto started = std::chrono::steady_clock::now();
  const ServiceResult result = service.start("m");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("model service is unavailable: ")) << result.error();
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
}

TEST_F(ManagerStub, SnapshotReadsTheManagersJson) {
  stub(R"(cat <<'EOF'
{"hardware":{"fit":"tight","memory_gib":12,"accelerator":"none","reason":"r"},
 "models":[{"package":{"id":"a","name":"A","description":"","source":"","revision":"1","license":"",
            "license_url":"","download_bytes":1,"installed_bytes":2},
            "phase":{"state":"ready","running":true,"endpoint":null}}]}
EOF)");
  const auto snapshot = CommandModelService().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->hardware.memory_gib, 12);
  ASSERT_EQ(snapshot->models.size(), 1U);
  EXPECT_FALSE(snapshot->recommendation);
  EXPECT_FALSE(snapshot->accelerator_setup);
}

// The catalogue is built on the UI thread: a manager that hangs costs a listing a short wait at
// most, and the first listings say the snapshot is still being read.
TEST_F(ManagerStub, ListingsDoNotWaitForAManagerThatHangs) {
  using namespace std::chrono_literals;
  stub("sleep 2");
  const auto started = std::chrono::steady_clock::now();
  const auto pending = panes::agent_models::snapshot_for_actions();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), "Checking\u2026");

  stub("printf '{\"hardware\":{\"fit\":\"good\",\"memory_gib\":16,\"accelerator\":\"a\",\"reason\":\"r\"}}'");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  panes::agent_models::SnapshotResult fresh = pending;
  while (!fresh && std::chrono::steady_clock::now() < deadline) {
    const auto asked = std::chrono::steady_clock::now();
    fresh = panes::agent_models::snapshot_for_actions();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  }
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->hardware.memory_gib, 16);
}

TEST(MemoryFit, WholeGibibytesOfTheFirstReadableMemTotal) {
  using records::HardwareFit;
  struct Case {
    std::optional<std::string> meminfo;
    std::uint16_t gib;
    HardwareFit fit;
  };
  const Case cases[] = {
      {"MemTotal:       16777216 kB\nMemFree: 1 kB\n", 16, HardwareFit::good},
      {"MemTotal:       16777215 kB\n", 15, HardwareFit::tight},
      {"MemFree: 1 kB\nMemTotal: 33554432 kB\n", 32, HardwareFit::excellent},
      {"MemTotal: 8388607 kB\n", 7, HardwareFit::unsupported},
      {"MemFree: 33554432 kB\n", 8, HardwareFit::tight},
      {"MemTotal: lots kB\nMemTotal:\nMemTotal: 33554432 kB\n", 32, HardwareFit::excellent},
      {"MemTotal: 68719476736 kB\n", 8, HardwareFit::tight},
      {"MemTotal: 68719476735 kB\n", 65535, HardwareFit::excellent},
      {std::nullopt, 8, HardwareFit::tight},
  };
  for (const Case& c : cases) {
    const auto gib = panes::agent_models::memory_gib_from(c.meminfo);
    EXPECT_EQ(gib, c.gib) << c.meminfo.value_or("<unreadable>");
    EXPECT_EQ(panes::agent_models::fit_for_memory(gib).fit, c.fit) << c.meminfo.value_or("<unreadable>");
  }
  const auto fallback = panes::agent_models::fallback_snapshot(panes::agent_models::memory_fit("/nonexistent/meminfo"));
  EXPECT_EQ(fallback.hardware.memory_gib, 8);
  EXPECT_EQ(fallback.hardware.reason, "A compact model leaves room for the desktop and workspace apps.");
  EXPECT_FALSE(fallback.recommendation);
  EXPECT_TRUE(fallback.models.empty());
}

}  // namespace model_service_test
