/*
 * Runs the portal code against real peers: a private D-Bus session bus carrying a scripted portal,
 * and a shell script in place of xdg-open. The bus tests point DBUS_SESSION_BUS_ADDRESS at the bus
 * under test, so the chooser must be opened while that override is in scope. A chooser case flows
 * from the OpenFile call through a Response signal on the request's object to paths, an empty list
 * or an error text. The opener tests share a scratch directory through which the script reports
 * its process id and arguments. Address parsing is checked by tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/peer_guard.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "runtime_portal_xdg/portal.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace portal_test {

namespace fs = std::filesystem;
using runtime_portal_xdg::DesktopOpenUri;
using runtime_portal_xdg::is_web_address;

TEST(WebAddress, OnlyAbsoluteHttpAndHttpsAddressesAreWebAddresses) {
  struct Case {
    const char* uri;
    bool web;
  };
  for (const Case& c : {
           Case{"http://portal.example/login?x=1", true},
           Case{"https://portal.example:8443/", true},
           Case{"HTTPS://Portal.Example/", true},
           Case{"file:///etc/passwd", false},
           Case{"javascript:alert(1)", false},
           Case{"data:text/html,<script>alert(1)</script>", false},
           Case{"/login", false},
           Case{"portal.example/login", false},
           Case{"ftp://portal.example/", false},
           Case{"http://", false},
           Case{"http://portal.example/a b", false},
           Case{"-h", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_web_address(c.uri), c.web) << c.uri;
  }
}

// A stand-in desktop portal on a private session bus: it records each OpenFile call and answers
// it as told, the way the portal answers once the person has chosen.
struct StandinPortal {
  struct Answer {
    std::uint32_t code = 0;
    std::vector<std::string> uris;
    // Another client sends a Response on the request's object first, choosing another file.
    bool impostor_first = false;
    // The portal leaves the bus after opening the dialog, without answering.
    bool leaves = false;
  };
  // What one OpenFile call carried; the token stays empty when the options held no handle_token.
  struct Call {
    std::string parent;
    std::string title;
    std::string token;
  };
  Answer answer;
  std::vector<Call> calls;
  // Borrowed connection of a second bus client, used only when impostor_first is set; the test
  // that opened it closes it.
  sd_bus* impostor = nullptr;

  // Runs as the OpenFile handler, with userdata being the portal given at registration. A negative
  // return makes sd-bus answer the caller with an error, and a positive one means the call was
  // handled.
  static int open_file(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto& portal = *static_cast<StandinPortal*>(userdata);
    Call call;
    const char* parent = nullptr;
    const char* title = nullptr;
    int r = sd_bus_message_read(m, "ss", &parent, &title);
    if (r < 0) return r;
    call.parent = parent;
    call.title = title;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    // Entering returns 0 at the end of the array, which ends the loop. Each entry's value has to
    // be read or skipped before the entry can be exited, so unknown options are skipped.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      if (std::string_view(key) == "handle_token") {
        const char* token = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &token)) < 0) return r;
        call.token = token;
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    portal.calls.push_back(call);
    // Builds the request path by the portal's convention: the caller's unique name without its
    // colon and with dots as underscores, then its token. Sender ":1.42" with token "t" gives
    // ".../request/1_42/t". The caller can therefore work out the path and subscribe before it
    // calls.
    std::string sender(sd_bus_message_get_sender(m) + 1);
    std::ranges::replace(sender, '.', '_');
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + call.token;
    sd_bus* bus = sd_bus_message_get_bus(m);
    // The handle goes back before any Response, so on this connection the method reply precedes
    // the signal.
    if ((r = sd_bus_reply_method_return(m, "o", handle.c_str())) < 0) return r;
    // The forged signal has the right path, interface and member, and differs from the real one
    // only in its sender. Flushing writes it out before the portal's own answer is sent.
    if (portal.answer.impostor_first) {
      respond(portal.impostor, handle, 0, {"file:///tmp/planted.pem"});
      (void)sd_bus_flush(portal.impostor);
    }
    // The flush delivers the handle first, so the chooser is already waiting for a Response when
    // the socket is shut down and the portal drops off the bus.
    if (portal.answer.leaves) {
      (void)sd_bus_flush(bus);
      ::shutdown(sd_bus_get_fd(bus), SHUT_RDWR);
      return 1;
    }
    return respond(bus, handle, portal.answer.code, portal.answer.uris);
  }

  // Emits Response with the body "ua{sv}": the code, then a dictionary whose single entry "uris"
  // holds a string array inside a variant. The entry is present even when the list is empty, as in
  // the cancelled cases.
  static int respond(sd_bus* bus, const std::string& handle, std::uint32_t code, const std::vector<std::string>& uris) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus, &raw, handle.c_str(), "org.freedesktop.portal.Request", "Response");
    if (r < 0) return r;
    // Owns the message from here on, so the early returns below release it.
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> signal(raw, &sd_bus_message_unref);
    if ((r = sd_bus_message_append(raw, "u", code)) < 0) return r;
    if ((r = sd_bus_message_open_container(raw, 'a', "{sv}")) < 0) return r;
    if ((r = sd_bus_message_open_container(raw, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(raw, "s", "uris")) < 0) return r;
    if ((r = sd_bus_message_open_container(raw, 'v', "as")) < 0) return r;
    if ((r = sd_bus_message_open_container(raw, 'a', "s")) < 0) return r;
    for (const auto& uri : uris) {
      if ((r = sd_bus_message_append(raw, "s", uri.c_str())) < 0) return r;
    }
    // Closes the string array, the variant and the dictionary entry, innermost first; the close
    // after the loop ends the outer array.
    for (int i = 0; i < 3; ++i) {
      if ((r = sd_bus_message_close_container(raw)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(raw)) < 0) return r;
    return sd_bus_send(bus, raw, nullptr);
  }

  // OpenFile takes the parent window, the title and an options dictionary, and returns the
  // request's object path.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", open_file, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
};

using sim_device::testing::ScopedEnv;

constexpr const char* kTitle = "Choose organization CA certificate";
const std::string kNoChooser(runtime_portal_xdg::kNoFileChooser);

TEST(FileChooser, ThePortalsAnswerBecomesThePathsNoChoiceOrWhyNot) {
  auto bus = os_actions::testing::PrivateBus::start();
  ZORV_REQUIRE_PEER(bus, bus.error());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().c_str());
  sd_bus* impostor = nullptr;
  ASSERT_GE(sd_bus_new(&impostor), 0);
  std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> impostor_bus(impostor, &sd_bus_flush_close_unref);
  ASSERT_GE(sd_bus_set_address(impostor, (*bus)->address().c_str()), 0);
  // Makes the connection say Hello to the bus and get a unique name of its own; this and the
  // address must be set before the start.
  ASSERT_GE(sd_bus_set_bus_client(impostor, 1), 0);
  ASSERT_GE(sd_bus_start(impostor), 0);

  using Chosen = std::expected<std::vector<std::string>, std::string>;
  struct Case {
    std::string name;
    StandinPortal::Answer answer;
    Chosen expected;
  };
  // Code 0 carries a choice, 1 and 2 both mean no choice, and 7 is an error. In the first case
  // %C3%A9 are the two UTF-8 bytes of one accented letter. In the impostor case the portal itself
  // cancels, so an empty list shows that the planted path was ignored.
  const Case cases[] = {
      {"one file, escapes decoded",
       {.code = 0, .uris = {"file:///home/robin/ca%20cert%C3%A9.pem"}},
       std::vector<std::string>{"/home/robin/ca cert\u00e9.pem"}},
      {"localhost names this machine", {.code = 0, .uris = {"file://localhost/etc/ssl/ca.pem"}},
       std::vector<std::string>{"/etc/ssl/ca.pem"}},
      {"cancelled", {.code = 1, .uris = {}}, std::vector<std::string>{}},
      {"closed another way (Escape)", {.code = 2, .uris = {}}, std::vector<std::string>{}},
      {"an unknown answer", {.code = 7, .uris = {}},
       std::unexpected(std::string("the desktop file chooser gave an unreadable answer"))},
      {"not a local file", {.code = 0, .uris = {"https://example.org/ca.pem"}},
       std::unexpected(std::string("the file chooser gave an address that is not a local file: https://example.org/ca.pem"))},
      {"another client answers first", {.code = 1, .uris = {}, .impostor_first = true}, std::vector<std::string>{}},
      {"the portal leaves without answering", {.code = 0, .uris = {}, .leaves = true}, std::unexpected(kNoChooser)},
  };
  for (const Case& c : cases) {
    StandinPortal portal;
    portal.answer = c.answer;
    portal.impostor = impostor;
    auto service = os_actions::testing::BusService::start((*bus)->address(), [&](sd_bus* b) {
      int r = sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.FileChooser", StandinPortal::kVtable, &portal);
      // The name is requested after the object is registered, so a caller that finds the name also
      // finds the FileChooser interface.
      if (r >= 0) r = sd_bus_request_name(b, "org.freedesktop.portal.Desktop", 0);
      return r;
    });
    ASSERT_TRUE(service) << service.error();
    runtime_portal_xdg::DesktopFileChooser chooser;
    auto chosen = chooser.open(kTitle);
    // The service goes before the recorded calls are read, because its handler writes to portal
    // through a raw pointer.
    service->reset();
    // PortalError has no equality operator, so the error is reduced to its text for the
    // comparison.
    const Chosen got = chosen ? Chosen(*chosen) : Chosen(std::unexpected(chosen.error().display()));
    EXPECT_EQ(got, c.expected) << c.name;
    ASSERT_EQ(portal.calls.size(), 1u) << c.name;
    EXPECT_EQ(portal.calls[0].parent, "") << c.name;
    EXPECT_EQ(portal.calls[0].title, kTitle) << c.name;
    EXPECT_FALSE(portal.calls[0].token.empty()) << c.name << ": no handle_token, so the answer could be missed";
  }
}

TEST(FileChooser, WithoutABusOrAPortalSaysNoChooserIsAvailable) {
  auto bus = os_actions::testing::PrivateBus::start();
  ZORV_REQUIRE_PEER(bus, bus.error());
  // With no address set, sd-bus falls back to the "bus" socket in XDG_RUNTIME_DIR. An empty
  // directory there keeps the test from reaching the desktop's real bus and opening a dialog.
  const auto empty_runtime = fs::temp_directory_path() / fmt::format("zorv-portal-none-{}", ::getpid());
  fs::create_directories(empty_runtime);
  ScopedEnv runtime("XDG_RUNTIME_DIR", empty_runtime.c_str());
  struct Case {
    const char* name;
    std::optional<std::string> address;
  };
  // Covers no address, an address that cannot be connected to, and a working bus on which nobody
  // owns the portal's name; the chooser gives the same text for all three.
  for (const Case& c : {Case{"no session bus", std::nullopt}, Case{"the bus is disabled", "disabled:"},
                        Case{"a bus without the portal", (*bus)->address()}}) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address ? c.address->c_str() : nullptr);
    runtime_portal_xdg::DesktopFileChooser chooser;
    auto chosen = chooser.open(kTitle);
    ASSERT_FALSE(chosen) << c.name;
    EXPECT_EQ(chosen.error().display(), kNoChooser) << c.name;
  }
  fs::remove_all(empty_runtime);
}

TEST(FileChooser, OnlyLocalFileAddressesBecomePaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // Escapes are decoded once: "a%2Fb%25c" becomes "a/b%c". A decoded NUL would cut the path short
  // in C calls, so %00 is refused, as are cut-off or non-hex escapes, a foreign host and a query.
  for (const Case& c : {
           Case{"file:///etc/ssl/ca.pem", "/etc/ssl/ca.pem"},
           Case{"FILE:///etc/ssl/ca.pem", "/etc/ssl/ca.pem"},
           Case{"file:///tmp/a%2Fb%25c", "/tmp/a/b%c"},
           Case{"file:///tmp/ca%00.pem", std::nullopt},
           Case{"file:///tmp/ca%2", std::nullopt},
           Case{"file:///tmp/ca%zz", std::nullopt},
           Case{"file://server/share/ca.pem", std::nullopt},
           Case{"file:relative.pem", std::nullopt},
           Case{"file:///tmp/ca.pem?x=1", std::nullopt},
           Case{"smb://server/share/ca.pem", std::nullopt},
           Case{"", std::nullopt},
       }) {
    auto path = runtime_portal_xdg::local_path_of(c.uri);
    EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, c.path) << c.uri;
  }
}

// Gives each test a fresh directory; removing it afterwards matters because both tests use the
// same name and one checks that "args" does not exist.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("portal-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A stand-in opener that records its arguments, then stays running like a browser would.
  std::string write_opener() {
    // The script writes its process id first, then its arguments one per line to a temporary name
    // that is moved into place, so once "args" exists both files are complete. The exec keeps the
    // same process id for the sleep, so a signal to that id ends it.
    const fs::path script = dir / "opener";
    const std::string args = (dir / "args").string();
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"" << (dir / "pid").string() << "\"\nfor a in \"$@\"; do echo \"$a\"; done > \""
                          << args << ".tmp\"\nmv \"" << args << ".tmp\" \"" << args << "\"\nexec sleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  fs::path dir;
};

TEST_F(Opener, StartsTheOpenerDetachedWithTheAddressAsItsOneArgument) {
  DesktopOpenUri opener(write_opener());
  const auto started = std::chrono::steady_clock::now();
  auto done = opener.open("https://portal.example/login?a=1&b=2");
  ASSERT_TRUE(done) << done.error().display();
  // Not waited for: the opener keeps running after the call returned.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The opener runs on its own, so its output is polled for, up to ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir / "args") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(dir / "args");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "https://portal.example/login?a=1&b=2\n");
  // The stand-in is in a session of its own; end it by its id so nothing of the test lingers.
  pid_t pid = 0;
  std::ifstream(dir / "pid") >> pid;
  // Guards the kill: an unread id stays 0, which would signal the test's own process group.
  ASSERT_GT(pid, 1);
  EXPECT_EQ(::kill(pid, SIGTERM), 0);
}

TEST_F(Opener, RefusesWhatIsNotAWebAddressAndFailsClearlyWithoutTheProgram) {
  DesktopOpenUri opener(write_opener());
  auto refused = opener.open("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the address is not a web address");
  // Shows the refusal came before the program was started, not from the program.
  EXPECT_FALSE(fs::exists(dir / "args"));

  DesktopOpenUri missing((dir / "no-such-opener").string());
  auto failed = missing.open("https://portal.example/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("is not installed on this device"), std::string::npos);
}

}  // namespace portal_test
