/*
 * Runs the storage client against the simulated service over real Unix sockets in temporary
 * folders. Served seeds a device file and starts a service on it, so a test can send requests and
 * then read the device section to see what was kept. CannedServer replies with fixed bytes
 * instead, to show how the client turns broken or cut-off answers into error texts. Request and
 * answer lines are also compared directly as text.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "runtime_fs/storage.hpp"
#include "runtime_fs/storage_service.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace storage_client_test {

namespace fs = std::filesystem;
using namespace runtime_fs::storage;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

// Replaces both keys of the section; calling it again while a service runs changes what the next
// request sees.
std::expected<void, std::string> seed(const Device& device, Json files, bool online = true) {
  return device.update("synced_storage", [&](Json& section) -> std::expected<void, std::string> {
    section["online"] = online;
    section["files"] = std::move(files);
    return {};
  });
}

// One file for each way through an eviction: the first is verified by default and can be freed,
// the second is unverified and gets queued, the third has nothing to free.
Json three_files() {
  return Json::parse(R"([
    {"path": "Documents/report.pdf", "local_bytes": 4000000, "remote_only_bytes": 0, "freeable_bytes": 4000000},
    {"path": "Photos/raw.dng", "local_bytes": 9000000, "remote_only_bytes": 1000, "freeable_bytes": 9000000,
     "verified": false},
    {"path": "Notes/todo.md", "local_bytes": 2000, "remote_only_bytes": 0, "freeable_bytes": 0}
  ])");
}

// The order of the members matters: they are destroyed from last to first, so the service stops
// and removes its socket before the temporary folder goes.
struct Served {
  TempDir dir;
  Device device{dir.path() / "device.json"};
  std::unique_ptr<SimulatedStorageService> service;
  Served() {
    EXPECT_TRUE(seed(device, three_files()));
    auto started = SimulatedStorageService::start(dir.path() / "fs-storage.sock", device);
    EXPECT_TRUE(started) << started.error();
    if (started) service = std::move(*started);
  }
  // Opens a new connection on each call. The tests use it as a temporary, so two clients of one
  // test do not overlap; the service handles one connection at a time.
  StorageClient client() {
    auto c = StorageClient::connect(service->socket());
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
};

TEST(StorageService, SnapshotAndEvictionRoundTripThroughTheSocket) {
  Served s;
  auto snapshot = s.client().snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->online);
  ASSERT_EQ(snapshot->files.size(), 3U);
  EXPECT_EQ(snapshot->files[0], (SyncedFileState{"Documents/report.pdf", 4000000}));
  EXPECT_EQ(snapshot->files[2].freeable_bytes, 0U);
  ASSERT_EQ(snapshot->usage.size(), 1U);
  // Local is 4000000 + 9000000 + 2000 = 13002000, and the 1000 remote-only bytes make the total
  // 13003000. Freeable is 4000000 + 9000000 = 13000000.
  EXPECT_EQ(snapshot->usage[0], (UsageRecord{.total_bytes = 13003000, .local_bytes = 13002000,
                                             .remote_only_bytes = 1000, .freeable_bytes = 13000000}));

  std::vector<EvictionSelection> selection;
  for (const auto& f : snapshot->files) {
    if (f.freeable_bytes != 0) selection.push_back(EvictionSelection::from(f));
  }
  auto report = s.client().evict(selection);
  ASSERT_TRUE(report) << report.error();
  // The queued file adds nothing to bytes_freed, since its 9000000 bytes stay local.
  EXPECT_EQ(*report, (EvictionReport{.files_freed = 1, .bytes_freed = 4000000, .files_queued = 1}));

  // The change was kept: the freed file is remote-only now, the queued one still local.
  const auto files = s.device.section("synced_storage")->at("files");
  EXPECT_EQ(files[0]["local_bytes"], 0);
  EXPECT_EQ(files[0]["remote_only_bytes"], 4000000);
  EXPECT_EQ(files[1]["local_bytes"], 9000000);
  EXPECT_EQ(files[1]["queued"], true);
  auto after = s.client().snapshot();
  ASSERT_TRUE(after);
  // Freeing and queuing both set a file's freeable bytes to 0, so nothing is left to offer
  // although the queued file is still local.
  EXPECT_EQ(after->usage[0].freeable_bytes, 0U);
}

TEST(StorageService, AnEvictionNamingAnUnlistedPathChangesNothing) {
  Served s;
  // The valid path comes first, so the test would notice a service that evicts as it goes and only
  // then meets the unlisted one.
  const std::vector<EvictionSelection> selection = {{"Documents/report.pdf"}, {"../../etc/passwd"}};
  auto report = s.client().evict(selection);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "../../etc/passwd is not a synced file of this device");
  EXPECT_EQ(s.device.section("synced_storage")->at("files")[0]["local_bytes"], 4000000);
}

TEST(StorageService, AnOfflineServiceRefusesToEvict) {
  Served s;
  // The service is already running here: the switch to offline is seen because each request reads
  // the section anew.
  ASSERT_TRUE(seed(s.device, three_files(), false));
  auto snapshot = s.client().snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->online);
  const std::vector<EvictionSelection> selection = {{"Documents/report.pdf"}};
  EXPECT_FALSE(s.client().evict(selection));
}

TEST(StorageService, ABadRequestGetsAnErrorAnswer) {
  Served s;
  // Calls answer directly, without a connection, because the text is cut off in the middle of the
  // JSON.
  EXPECT_NE(s.service->answer("{\"op\":").find("\"error\":\"malformed request"), std::string::npos);
  EXPECT_EQ(s.service->answer("{\"op\":\"format\"}"), "{\"error\":\"unknown request \\\"format\\\"\"}\n");
}

// A server that reads one request line and answers with the given bytes, then closes.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : m_path(m_dir.path() / "canned.sock") {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last zero of the cleared address in
    // place.
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not reached accept yet.
    EXPECT_EQ(::listen(m_fd, 1), 0);
    m_thread = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      (void)read_line(c);
      (void)write_all(c, reply);
      ::close(c);
    });
  }
  ~CannedServer() {
    // The thread ends only after accept has returned, so a test must connect once or this join
    // keeps waiting.
    m_thread.join();
    ::close(m_fd);
  }
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  // Must stand before m_path, whose initialiser already uses the folder.
  TempDir m_dir;
  fs::path m_path;
  int m_fd = -1;
  std::thread m_thread;
};

TEST(StorageClient, AnswersThatAreNotAResultBecomeErrorTexts) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error_starts;
  };
  // Only the replies ending in a newline are complete lines. The wrong shape is valid JSON with a
  // string where the list of files belongs, and the oversized one is 10 spaces over the limit
  // before its newline.
  const Case cases[] = {
      {"malformed", "{\"files\":[}\n", "the service sent a malformed answer"},
      {"wrong shape", "{\"files\":\"none\",\"usage\":[],\"online\":true}\n", "the service sent a malformed answer"},
      {"oversized", std::string(kMaxLineBytes + 10, ' ') + "\n", "the answer is larger than 1048576 bytes"},
      {"closed mid-answer", "{\"files\":[],", "the connection closed in the middle of an answer"},
      {"closed without a word", "", "the connection closed without an answer"},
      {"service error", "{\"error\":\"disk busy\"}\n", "disk busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    auto client = StorageClient::connect(server.path());
    ASSERT_TRUE(client) << client.error();
    auto snapshot = client->snapshot();
    ASSERT_FALSE(snapshot);
    // rfind with position 0 can match only at the start, so this checks that the error begins with
    // the expected text.
    EXPECT_EQ(snapshot.error().rfind(c.error_starts, 0), 0U) << snapshot.error();
  }
}

TEST(StorageClient, AMissingSocketIsAConnectionError) {
  TempDir dir;
  auto client = StorageClient::connect(dir.path() / "nobody.sock");
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().find("could not connect to"), std::string::npos);
  EXPECT_NE(client.error().find("No such file or directory"), std::string::npos);
}

TEST(StorageClient, TheEvictionRequestCarriesExactlyTheSelectedPaths) {
  // The quotes in the first name show that paths are escaped. Its freeable size of 5 must not
  // appear in the request.
  const std::vector<EvictionSelection> selection = {EvictionSelection::from({"a \"b\".txt", 5}), {"c/d"}};
  EXPECT_EQ(evict_request(selection), "{\"op\":\"evict\",\"paths\":[\"a \\\"b\\\".txt\",\"c/d\"]}\n");
  EXPECT_EQ(snapshot_request(), "{\"op\":\"snapshot\"}\n");
}

}  // namespace storage_client_test
