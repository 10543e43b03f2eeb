// Where a session's synced-storage requests go, for each thing that may already lie on the
// simulated service's socket path: nothing, a leftover socket nobody listens on, a program that
// listens and never answers, a service of another session, a file that is no socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "runtime_fs/storage.hpp"
#include "runtime_fs/storage_service.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace storage_source_test {

namespace fs = std::filesystem;
using namespace runtime_fs::storage;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

// A socket bound at `path`; listening when asked, else closed at once so only its file stays.
int bound_socket(const fs::path& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }
  ::close(fd);
  return -1;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Place {
  TempDir dir;
  fs::path runtime = dir.path() / "runtime";
  fs::path socket = runtime / "zorv" / "fs-storage.sock";
  Device device{dir.path() / "device.json"};
  Place() {
    fs::create_directories(socket.parent_path());
    EXPECT_TRUE(device.update("synced_storage", [](Json& section) -> std::expected<void, std::string> {
      section["online"] = true;
      section["files"] = Json::parse(R"([{"path": "Desk/plan.pdf", "local_bytes": 500, "freeable_bytes": 500}])");
      return {};
    }));
  }
  SourceInputs named() const {
    return {.simulated_device = device.path(), .runtime_dir = runtime, .answer_within = std::chrono::milliseconds(300)};
  }
};

// The files a snapshot over `socket` lists; empty when none answers there.
std::vector<std::string> listed(const fs::path& socket) {
  std::vector<std::string> out;
  auto client = StorageClient::connect(socket, std::chrono::seconds(5));
  if (!client) return out;
  auto snapshot = client->snapshot();
  if (!snapshot) return out;
  for (const auto& f : snapshot->files) out.push_back(f.path);
  return out;
}

TEST(StorageSource, WithNoDeviceNamedOnlyTheDesktopsServiceIsUsedAndNothingIsStarted) {
  TempDir dir;
  const Source source = choose_source({.runtime_dir = dir.path()});
  ASSERT_TRUE(source.socket) << source.socket.error();
  EXPECT_EQ(*source.socket, fs::path(kServiceSocket));
  EXPECT_EQ(source.service, nullptr);
  EXPECT_NE(source.reason.find("no simulated device"), std::string::npos) << source.reason;
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a simulated service was laid out";
}

TEST(StorageSource, ASimulatedServiceReplacesOnlyASocketNobodyListensOn) {
  struct Case {
    const char* name;
    // Lays what lies on the path before the choice; answers a descriptor to keep open, or -1.
    std::function<int(const Place&)> lay;
    bool served_here;                      // the choice started its own service
    std::optional<std::string> refused;    // the choice's error, "<held>" for the held text
    bool keeps_inode;                      // what lay there is still the same file
  };
  std::unique_ptr<SimulatedStorageService> other;
  const std::vector<Case> cases = {
      {"nothing there", [](const Place&) { return -1; }, true, std::nullopt, false},
      {"a leftover socket", [](const Place& p) { return bound_socket(p.socket, false); }, true, std::nullopt, false},
      {"a program that listens and never answers", [](const Place& p) { return bound_socket(p.socket, true); }, false,
       "<held>", true},
      {"another session's service",
       [&](const Place& p) {
         auto started = SimulatedStorageService::start(p.socket, p.device);
         EXPECT_TRUE(started) << started.error();
         if (started) other = std::move(*started);
         return -1;
       },
       false, std::nullopt, true},
      {"a file that is no socket",
       [](const Place& p) {
         std::ofstream(p.socket) << "keep me";
         return -1;
       },
       false, "is not a socket", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place place;
    const int held = c.lay(place);
    const ino_t before = inode_of(place.socket);
    Source source = choose_source(place.named());
    EXPECT_EQ(source.service != nullptr, c.served_here);
    if (c.refused) {
      ASSERT_FALSE(source.socket) << source.socket->string();
      const std::string expected = *c.refused == "<held>" ? held_text(place.socket) : *c.refused;
      EXPECT_NE(source.socket.error().find(expected), std::string::npos) << source.socket.error();
    } else {
      ASSERT_TRUE(source.socket) << source.socket.error();
      EXPECT_EQ(*source.socket, place.socket);
      EXPECT_EQ(listed(*source.socket), std::vector<std::string>{"Desk/plan.pdf"});
    }
    if (c.keeps_inode) {
      EXPECT_EQ(inode_of(place.socket), before);
    }
    source.service.reset();
    other.reset();
    if (held >= 0) ::close(held);
  }
}

TEST(StorageSource, AServiceDoesNotStartOverAListeningSocket) {
  Place place;
  const int held = bound_socket(place.socket, true);
  const ino_t before = inode_of(place.socket);
  auto started = SimulatedStorageService::start(place.socket, place.device);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), place.socket.string() + " is in use by another program");
  EXPECT_EQ(inode_of(place.socket), before);
  ::close(held);
}

}  // namespace storage_source_test
