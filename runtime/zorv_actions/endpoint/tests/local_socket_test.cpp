/*
 * Exercises the life of a listening Unix socket against the real filesystem: where its path comes
 * from, how it is bound, reached and removed. Tests that bind work inside a fresh temporary
 * directory, call bind_listener, then probe the result with connect_to or by inspecting the file.
 * Refusals are checked by a fragment of their error text, so rewording those messages breaks tests
 * here. The default path test instead changes the process environment, which it has to put back
 * before other tests run.
 */
#include "zorv_actions/endpoint/local_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zorv_actions::endpoint {
namespace local_socket_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string rather
    // than a literal or a temporary's c_str().
    std::string tmpl = (fs::temp_directory_path() / "zorv-endpoint-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

mode_t mode_of(const fs::path& p) {
  // lstat reports on a symbolic link itself instead of following it. The 07777 mask drops the file
  // type bits, so a socket with st_mode 0140600 compares as 0600.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A socket bound at `path` and closed again: what a crashed run leaves behind.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the zeroed array, which keeps the path NUL-terminated; a
  // longer path would be cut.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // Closing the descriptor does not unlink the bound name, which is what leaves the stale file. A
  // failed ASSERT returns from this helper only, not from the calling test.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(EndpointSocket, CreatesPrivateFolderAndSocket) {
  TempDir tmp;
  // The "zorv" folder does not exist yet, so bind_listener must create it as well as the socket.
  const fs::path sock = tmp.path / "zorv" / "settings-actions.sock";
  auto listener = bind_listener(sock);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_EQ(mode_of(tmp.path / "zorv"), 0700u);
  EXPECT_EQ(mode_of(sock), 0600u);
  EXPECT_TRUE(connect_to(sock).has_value());
  remove_socket(*listener);
  EXPECT_FALSE(fs::exists(sock));
}

TEST(EndpointSocket, DefaultPathIsInTheRuntimeFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because a later setenv or unsetenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(default_socket_path(), fs::path("/run/user/1000/zorv/settings-actions.sock"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_FALSE(default_socket_path().has_value());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(default_socket_path().has_value());
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(EndpointSocket, RefusesFoldersOthersCouldTamperWith) {
  TempDir tmp;
  const fs::path target = tmp.path / "elsewhere";
  // The mode is set separately by chmod because the one create_directory gives depends on the
  // umask.
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);

  const fs::path link = tmp.path / "link";
  fs::create_directory_symlink(target, link);
  // The target has mode 0700 and the right owner, so the link is the only ground for refusal.
  auto via_link = bind_listener(link / "s.sock");
  ASSERT_FALSE(via_link.has_value());
  EXPECT_NE(via_link.error().find("symbol link"), std::string::npos) << via_link.error();

  const fs::path open_folder = tmp.path / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  auto too_open = bind_listener(open_folder / "s.sock");
  ASSERT_FALSE(too_open.has_value());
  EXPECT_NE(too_open.error().find("must be 0700"), std::string::npos) << too_open.error();

  // Giving a folder to another user needs privilege, so this case runs only as root.
  if (::geteuid() == 0) {
    const fs::path foreign = tmp.path / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto theirs = bind_listener(foreign / "s.sock");
    ASSERT_FALSE(theirs.has_value());
    EXPECT_NE(theirs.error().find("another user"), std::string::npos) << theirs.error();
  }
  // Nothing was created through the link.
  EXPECT_FALSE(fs::exists(target / "s.sock"));
}

TEST(EndpointSocket, ReplacesAStaleSocketButNeverALiveOneOrAFile) {
  TempDir tmp;
  const fs::path folder = tmp.path / "zorv";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path sock = folder / "settings-actions.sock";

  leave_stale_socket(sock);
  auto first = bind_listener(sock);
  ASSERT_TRUE(first.has_value()) << first.error();

  // The first listener still holds its descriptor open, unlike the stale socket above, so the path
  // must be refused and left connectable.
  auto second = bind_listener(sock);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("already serves"), std::string::npos) << second.error();
  EXPECT_TRUE(connect_to(sock).has_value()) << "the live socket was left in place";

  // Removing the socket frees the name, so the stream below creates a regular file there.
  remove_socket(*first);
  std::ofstream(sock) << "not a socket";
  auto over_file = bind_listener(sock);
  ASSERT_FALSE(over_file.has_value());
  EXPECT_NE(over_file.error().find("not a socket"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(sock));
}

TEST(EndpointSocket, RemovesOnlyItsOwnSocket) {
  TempDir tmp;
  const fs::path sock = tmp.path / "zorv" / "s.sock";
  auto first = bind_listener(sock);
  ASSERT_TRUE(first.has_value());
  first->fd.reset();  // the run ended without cleaning up
  auto second = bind_listener(sock);
  ASSERT_TRUE(second.has_value()) << second.error();
  remove_socket(*first);  // the earlier run's late clean-up must not take the new socket
  EXPECT_TRUE(connect_to(sock).has_value());
}

}  // namespace zorv_actions::endpoint

}  // namespace local_socket_test
