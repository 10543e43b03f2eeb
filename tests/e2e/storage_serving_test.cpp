// The Storage section served by the built Settings program to the built zorv-action client, as
// another program would use it: the caches of the test's own folders are removed and nothing
// else, synced files are freed through the simulated synced-storage service, and the disk tool
// is opened on the simulated device.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "serving.hpp"

namespace e2e {
namespace storage_serving_test {

namespace fs = std::filesystem;

constexpr std::string_view kStorage = "settings.section:storage";

void write_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
}

class ServingStorage : public ServingTest {
 protected:
  void SetUp() override {
    const fs::path data = home.dir() / "data" / "zorv";
    const fs::path cache = home.dir() / "cache" / "zorv";
    write_file(data / "apps" / "notes" / "bin" / "notes", 20000);
    write_file(data / "app-data" / "notes" / "notes.db", 8000);
    write_file(data / "synced" / "Documents" / "plan.txt", 3000);
    write_file(cache / "thumbnails" / "a.png", 5000);
    write_file(cache / "thumbnails" / "b.png", 5000);
    write_file(cache / "browser.db", 7000);
    write_file(home.dir() / "cache" / "other-app" / "keep.bin", 100);
    serve();
  }

  Finished invoke(const std::vector<std::string>& words) const { return ServingTest::invoke(kStorage, words); }
};

TEST_F(ServingStorage, CleanupNeedsConfirmationAndRemovesOnlyTheCaches) {
  auto run = invoke({"cleanup-caches"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(home.dir() / "cache" / "zorv" / "browser.db"));

  run = invoke({"cleanup-caches", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Application caches cleaned.");
  EXPECT_TRUE(fs::is_empty(home.dir() / "cache" / "zorv"));
  EXPECT_TRUE(fs::exists(home.dir() / "cache" / "other-app" / "keep.bin"));
  EXPECT_TRUE(fs::exists(home.dir() / "data" / "zorv" / "apps" / "notes" / "bin" / "notes"));
  EXPECT_TRUE(fs::exists(home.dir() / "data" / "zorv" / "app-data" / "notes" / "notes.db"));
  EXPECT_TRUE(fs::exists(home.dir() / "data" / "zorv" / "synced" / "Documents" / "plan.txt"));
}

TEST_F(ServingStorage, FreeingSyncedFilesGoesThroughTheServiceAndIsKept) {
  auto run = invoke({"free-synced-files"});
  EXPECT_NE(run.status, 0) << run.out;

  run = invoke({"free-synced-files", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Synced-file reclamation completed.");

  const auto files = home.device_state()["synced_storage"]["files"];
  ASSERT_TRUE(files.is_array()) << home.device_state().dump();
  ASSERT_GE(files.size(), 3u);
  // Verified files with something to free are remote-only now; the unverified one is queued.
  EXPECT_EQ(files[0]["local_bytes"], 0);
  EXPECT_EQ(files[0]["freeable_bytes"], 0);
  EXPECT_GT(files[0]["remote_only_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(files[1]["local_bytes"], 0);
  EXPECT_EQ(files[2]["queued"], true);
  EXPECT_GT(files[2]["local_bytes"].get<std::uint64_t>(), 0u);
}

TEST_F(ServingStorage, OpenDisksIsRecordedByTheDevice) {
  auto run = invoke({"open-disks"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Opened Disks."), std::string::npos) << run.out;
  const auto opened = home.device_state()["tools"]["opened"];
  ASSERT_EQ(opened.size(), 1u) << home.device_state()["tools"].dump();
  EXPECT_EQ(opened[0]["tool"], "disks");
  EXPECT_EQ(opened[0]["option"], false);
}

// The simulated synced-storage service serves only while the program runs: its socket goes with
// the program's action socket when the program ends.
TEST_F(ServingStorage, TheServicesSocketGoesWithTheProgram) {
  const fs::path socket = home.dir() / "runtime" / "zorv" / "fs-storage.sock";
  ASSERT_EQ(invoke({"open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "the service never listened";
  settings->signal(SIGTERM);
  ASSERT_TRUE(settings->wait_exit(std::chrono::seconds(10))) << "the program did not end";
  EXPECT_FALSE(fs::exists(home.socket()));
  EXPECT_FALSE(fs::exists(socket)) << "the storage service's socket was left behind";
}

}  // namespace storage_serving_test
}  // namespace e2e
