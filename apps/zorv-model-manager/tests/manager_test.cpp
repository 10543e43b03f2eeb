/*
 * Runs the manager in process against a device file in a fresh temporary directory for each test.
 * The tests start from the content a new Device supplies, change it through run and read it back
 * with the snapshot helper. As every snapshot also advances transient phases, the number and order
 * of snapshot calls are part of what is tested.
 */
#include "manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace manager_test {

namespace fs = std::filesystem;
using sim_model_manager::run;

class SimulatedManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
    std::string templ = (fs::temp_directory_path() / "zorv-manager-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    device.emplace(dir / "device.json");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Not a passive read despite being const: the command moves the stored phases one step after
  // printing them.
  [[nodiscard]] sim_device::Json snapshot() const {
    const auto answer = run({"snapshot", "--format", "json"}, *device);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // non-void function.
    EXPECT_EQ(answer.status, 0) << answer.err;
    return sim_device::Json::parse(answer.out);
  }
  static std::string phase_of(const sim_device::Json& snap, std::size_t i) {
    return snap["models"][i]["phase"]["state"].get<std::string>();
  }

  fs::path dir;
  std::optional<sim_device::Device> device;
};

TEST_F(SimulatedManager, InstallMovesOneStepPerSnapshotUntilReady) {
  auto snap = snapshot();
  const std::string id = snap["recommendation"]["id"];
  const std::string revision = snap["recommendation"]["revision"];
  EXPECT_EQ(run({"install", "--model", id, "--revision", revision}, *device).status, 1);  // licence not accepted
  ASSERT_EQ(run({"install", "--model", id, "--revision", revision, "--accept-license"}, *device).status, 0);
  // This call prints downloading and leaves installing behind, which the next one reports. The new
  // model is appended, so it sits at the last index.
  const std::size_t last = snapshot()["models"].size() - 1;
  EXPECT_EQ(phase_of(snapshot(), last), "installing");
  const auto ready = snapshot();
  EXPECT_EQ(phase_of(ready, last), "ready");
  EXPECT_FALSE(ready["models"][last]["phase"]["running"].get<bool>());
  EXPECT_EQ(run({"start", "--model", id}, *device).status, 0);
  EXPECT_EQ(snapshot()["models"][last]["phase"]["endpoint"]["model_id"], id);
}

TEST_F(SimulatedManager, RefusalsExitOneWithAReasonAndChangeNothing) {
  // Comparing whole snapshots works only if the starting state has no transient phase, since this
  // first call would otherwise move it on.
  const auto before = snapshot();
  const std::vector<std::vector<std::string>> refused = {
      {"start", "--model", "llama-3.2-3b-instruct"},  // already running
      {"stop", "--model", "pixtral-12b"},             // in error
      {"remove", "--model", "nobody"},
      {"install", "--model", "nobody", "--revision", "1", "--accept-license"},
  };
  for (const auto& args : refused) {
    const auto answer = run(args, *device);
    EXPECT_EQ(answer.status, 1) << args[0];
    EXPECT_FALSE(answer.err.empty());
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(run({"frobnicate"}, *device).status, 2);
}

TEST_F(SimulatedManager, AcceleratorStagingEndsInRestartRequired) {
  ASSERT_EQ(run({"stage-accelerator"}, *device).status, 0);
  // The second request is refused because the state is already queued. The refusal advances
  // nothing, so the first snapshot below still prints queued.
  EXPECT_EQ(run({"stage-accelerator"}, *device).status, 1);
  EXPECT_EQ(snapshot()["accelerator_setup"]["status"]["state"], "queued");
  EXPECT_EQ(snapshot()["accelerator_setup"]["status"]["state"], "staging");
  EXPECT_EQ(snapshot()["accelerator_setup"]["status"]["state"], "restart_required");
}

}  // namespace manager_test
