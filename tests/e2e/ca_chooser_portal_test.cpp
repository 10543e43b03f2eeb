// "Choose CA certificate…" in the Network pane of the real root widget, against the desktop's own
// file chooser: a private session bus (dbus-daemon) that starts xdg-desktop-portal and its GTK
// backend on demand, showing the dialog on a virtual X server (Xvfb). The dialog is worked by X
// input as a person's keyboard would (XTest), and what the pane does with the answer is read
// from the pane. Without the portal, the bus or Xvfb the tests are skipped (a failure under CI=true).
// gtest first: the X headers define macros (None, Bool) that its own names would run into.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/peer_guard.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"
#include "process.hpp"
#include "runtime_portal_xdg/portal.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/testing/tree.hpp"
// Last: Xlib defines a RootWindow macro that would rewrite the root widget's window above.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "zorv_ui/testing/x11.hpp"

namespace e2e {
namespace ca_chooser_portal_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPortalGtk = "/usr/libexec/xdg-desktop-portal-gtk";
constexpr const char* kDialogTitle = "Choose organization CA certificate";
constexpr std::string_view kChoose = "settings.network.enterprise.ca.choose";
constexpr std::string_view kOpenEnterprise = "settings.network.enterprise.editor";
constexpr std::string_view kSelected = "CA certificate selected.";
constexpr std::string_view kCouldNotChoose = "Could not choose certificate: ";
// A name with a space and a letter outside ASCII, as people name their files.
constexpr const char* kCertificateName = "Z\u00fcrich CA.pem";

using sim_device::testing::ScopedEnv;

// The Network pane in the real root widget over a simulated device in a temporary folder, tall
// enough that the enterprise card is on screen where a click lands.
class Pane {
 public:
  explicit Pane(const fs::path& dir)
      : m_device("ZORV_SIM_DEVICE", (dir / "device.json").c_str()),
        m_config("XDG_CONFIG_HOME", (dir / "config").c_str()),
        m_state("XDG_STATE_HOME", (dir / "state").c_str()) {
    runtime_portal_xdg::install(std::shared_ptr<runtime_portal_xdg::FileChooser>());
    m_window = std::make_unique<settings_app::testing::RootWindow>(
        settings_app::testing::RootWindow::Options{.size = {1280, 4600}});
    m_window->set_patience(60s);
    (void)m_window->until([&] { return !m_window->shows(panes::network::kRefreshingText); });
  }
  ~Pane() {
    // The chooser's worker ends when its answer came; none may outlive the window's services.
    EXPECT_TRUE(settings_app::workers::finish_workers(10s));
  }
  settings_app::testing::RootWindow& window() { return *m_window; }
  std::string ca_field() {
    auto* pane = zorv_ui::testing::find_first<panes::network::NetworkPane>(m_window->root());
    if (pane == nullptr) return {};
    return control_doc::get_text(pane->document(), control_doc::ROOT, panes::network::control::kEnterpriseCa)
        .value_or("");
  }
  bool shows_status() { return m_window->shows(kSelected) || m_window->shows(kCouldNotChoose); }
  // The status line, if the pane shows one about the chooser.
  std::string status() {
    for (const auto& text : zorv_ui::testing::texts(m_window->root())) {
      if (text == kSelected || text.starts_with(kCouldNotChoose)) return text;
    }
    return {};
  }

 private:
  ScopedEnv m_device;
  ScopedEnv m_config;
  ScopedEnv m_state;
  std::unique_ptr<settings_app::testing::RootWindow> m_window;
};

// Every window below `w` titled `name`.
void windows_titled(Display* d, Window w, const char* name, std::vector<Window>& out) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) != 0 && title != nullptr) {
    if (std::string(title) == name) out.push_back(w);
    XFree(title);
  }
  Window root = 0;
  Window parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) == 0) return;
  for (unsigned int i = 0; i < n; ++i) windows_titled(d, kids[i], name, out);
  if (kids != nullptr) XFree(kids);
}

// A window that went away between listing and asking is no fault of the test.
int ignore_x_errors(Display* /*d*/, XErrorEvent* /*e*/) { return 0; }

class PortalChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = harness::find_tool("Xvfb");
    ZORV_REQUIRE_PEER(xvfb, xvfb.error());
    const auto daemon = harness::find_tool("dbus-daemon");
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    for (const char* program : {kPortal, kPortalGtk}) {
      ZORV_REQUIRE_PEER(::access(program, X_OK) == 0, std::string(program) + " is not installed");
    }
    std::string tmpl = (fs::temp_directory_path() / "zorv-portal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "portals", "certs"}) {
      fs::create_directories(m_dir / sub);
    }
    ::chmod((m_dir / "runtime").c_str(), 0700);
    m_certificate = m_dir / "certs" / kCertificateName;
    std::ofstream(m_certificate) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    // Only the GTK backend's file chooser, for a desktop of our own name.
    std::ofstream(m_dir / "portals" / "gtk.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
                                                       "Interfaces=org.freedesktop.impl.portal.FileChooser;\n"
                                                       "UseIn=zorv\n";

    XSetErrorHandler(ignore_x_errors);
    m_server = std::make_unique<Process>(
        std::vector<std::string>{xvfb->string(), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        Env{});
    const auto number = m_server->wait_line("", 10s);
    ZORV_REQUIRE_PEER(number && !number->empty(), "Xvfb did not say which display it took");
    m_display_name = ":" + *number;
    const auto end = Clock::now() + 10s;
    while (m_display == nullptr && Clock::now() < end) {
      m_display = XOpenDisplay(m_display_name.c_str());
      if (m_display == nullptr) std::this_thread::sleep_for(50ms);
    }
    ZORV_REQUIRE_PEER(m_display != nullptr, "Xvfb did not come up on " + m_display_name);
    int event = 0, error = 0, major = 0, minor = 0;
    ZORV_REQUIRE_PEER(XTestQueryExtension(m_display, &event, &error, &major, &minor), "Xvfb offers no XTEST");

    // The session bus starts the portal and its backend when asked, with the daemon's own
    // environment: the display, the private portal folder, and a home of the test's own, so
    // nothing the dialog keeps (recent files) lands in the host's.
    const std::string address = "unix:path=" + (m_dir / "bus").string();
    m_bus = std::make_unique<Process>(
        std::vector<std::string>{daemon->string(), "--session", "--nofork", "--address=" + address,
                                 "--print-address=1"},
        Env{{"DISPLAY", m_display_name},
            {"XDG_DESKTOP_PORTAL_DIR", (m_dir / "portals").string()},
            {"XDG_CURRENT_DESKTOP", "zorv"},
            {"HOME", (m_dir / "home").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_CACHE_HOME", (m_dir / "cache").string()},
            {"XDG_STATE_HOME", (m_dir / "state").string()},
            {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
            {"GDK_BACKEND", "x11"},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", address}},
        (m_dir / "bus.log").string());
    const auto printed = m_bus->wait_line("unix:", 10s);
    ZORV_REQUIRE_PEER(printed.has_value(), "the private session bus did not start");
    m_address.emplace("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  }

  void TearDown() override {
    m_address.reset();
    // The portal and its backend are the bus's children; they go before the bus.
    if (m_bus) {
      for (const pid_t child : children_of(m_bus->pid())) ::kill(child, SIGTERM);
      m_bus.reset();
    }
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_server.reset();
    if (!m_dir.empty()) {
      std::error_code ec;
      fs::remove_all(m_dir, ec);
    }
  }

  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
  }

  std::vector<Window> dialogs() {
    std::vector<Window> out;
    windows_titled(m_display, DefaultRootWindow(m_display), kDialogTitle, out);
    std::erase_if(out, [&](Window w) {
      XWindowAttributes a{};
      return XGetWindowAttributes(m_display, w, &a) == 0 || a.map_state != IsViewable;
    });
    return out;
  }

  // Waits for the dialog on screen while the window keeps passing, and gives it the keyboard.
  std::optional<Window> dialog_shown(Pane& pane) {
    std::optional<Window> shown;
    (void)pane.window().until([&] {
      const auto all = dialogs();
      if (!all.empty()) shown = all.front();
      return shown.has_value();
    });
    if (shown) {
      XSetInputFocus(m_display, *shown, RevertToParent, CurrentTime);
      XSync(m_display, False);
      // GTK draws and takes the focus on its own loop.
      std::this_thread::sleep_for(500ms);
    }
    return shown;
  }

  // One key pressed and released through XTest, with Shift or Control held when asked. A
  // character the keyboard map lacks is put on a spare key first, as an input method would.
  void press(KeySym sym, unsigned modifiers = 0) {
    KeyCode code = XKeysymToKeycode(m_display, sym);
    bool shift = (modifiers & ShiftMask) != 0;
    if (code == 0) {
      code = spare_key();
      KeySym syms[] = {sym, sym};
      XChangeKeyboardMapping(m_display, code, 2, syms, 1);
      XSync(m_display, False);
      std::this_thread::sleep_for(50ms);
    } else if (XkbKeycodeToKeysym(m_display, code, 0, 0) != sym && XkbKeycodeToKeysym(m_display, code, 0, 1) == sym) {
      shift = true;
    }
    const auto hold = [&](KeySym modifier, bool down) {
      XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, modifier), down ? True : False, 0);
    };
    if ((modifiers & ControlMask) != 0) hold(XK_Control_L, true);
    if (shift) hold(XK_Shift_L, true);
    XTestFakeKeyEvent(m_display, code, True, 0);
    XTestFakeKeyEvent(m_display, code, False, 0);
    if (shift) hold(XK_Shift_L, false);
    if ((modifiers & ControlMask) != 0) hold(XK_Control_L, false);
    XSync(m_display, False);
    std::this_thread::sleep_for(30ms);
  }

  KeyCode spare_key() {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(m_display, &low, &high);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(low), high - low + 1, &per);
    KeyCode spare = static_cast<KeyCode>(high);
    for (int code = high; code >= low; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
      if (empty) {
        spare = static_cast<KeyCode>(code);
        break;
      }
    }
    XFree(map);
    return spare;
  }

  // Text typed key by key; every character here is Latin-1, whose key names are their code points.
  void type(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      KeySym sym = c;
      if (c >= 0xC0 && i + 1 < utf8.size()) {
        sym = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
      }
      press(sym);
    }
  }

  fs::path m_dir;
  fs::path m_certificate;
  std::unique_ptr<Process> m_server;
  std::unique_ptr<Process> m_bus;
  std::optional<ScopedEnv> m_address;
  std::string m_display_name;
  Display* m_display = nullptr;
};

TEST_F(PortalChooser, EscapeLeavesTheFieldAloneAndASecondClickOpensNoSecondDialog) {
  Pane pane(m_dir);
  auto& window = pane.window();
  ASSERT_TRUE(window.click(kOpenEnterprise));
  ASSERT_TRUE(window.click(kChoose));
  const auto dialog = dialog_shown(pane);
  ASSERT_TRUE(dialog) << "no file chooser titled \"" << kDialogTitle << "\" came up";

  ASSERT_TRUE(window.click(kChoose));
  const auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    window.pass();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(dialogs().size(), 1u) << "a click while the dialog is open opened another";

  XSetInputFocus(m_display, *dialog, RevertToParent, CurrentTime);
  press(XK_Escape);
  ASSERT_TRUE(window.until([&] { return dialogs().empty(); }))
      << "Escape did not close the dialog";
  for (int i = 0; i < 20; ++i) {
    window.pass();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(pane.ca_field(), "");
  EXPECT_FALSE(pane.shows_status()) << "a cancelled choice shows a status: " << pane.status();
}

TEST_F(PortalChooser, APathTypedIntoTheDialogBecomesTheCaField) {
  Pane pane(m_dir);
  auto& window = pane.window();
  ASSERT_TRUE(window.click(kOpenEnterprise));
  ASSERT_TRUE(window.click(kChoose));
  ASSERT_TRUE(dialog_shown(pane)) << "no file chooser titled \"" << kDialogTitle << "\" came up";

  press(XK_l, ControlMask);
  std::this_thread::sleep_for(300ms);
  type(m_certificate.string());
  std::this_thread::sleep_for(300ms);
  press(XK_Return);
  EXPECT_TRUE(window.until([&] { return pane.ca_field() == m_certificate.string() && window.shows(kSelected); }))
      << "the CA field holds \"" << pane.ca_field() << "\"";
  EXPECT_FALSE(window.shows(kCouldNotChoose));
}

// With no session bus at all the person is told, and can still type the path.
TEST(PortalChooserWithoutBus, SaysTheChooserIsNotAvailable) {
  std::string tmpl = (fs::temp_directory_path() / "zorv-portal-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  fs::create_directories(dir / "runtime");
  {
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").c_str());
    Pane pane(dir);
    auto& window = pane.window();
    ASSERT_TRUE(window.click(kOpenEnterprise));
    ASSERT_TRUE(window.click(kChoose));
    EXPECT_TRUE(window.until([&] {
      return window.shows("Could not choose certificate: the desktop file chooser is not available");
    }));
    EXPECT_EQ(pane.ca_field(), "");
  }
  fs::remove_all(dir);
}

}  // namespace ca_chooser_portal_test
}  // namespace e2e
