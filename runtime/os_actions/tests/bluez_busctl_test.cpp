// The BlueZ backend over recorded busctl output: what it reads from the daemon's object list,
// the exact argument list of every call, and how failures and unlisted devices come back.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "os_actions/bluez_busctl.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace bluez_busctl_test {

namespace bz = os_actions::bluez;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// The headphones' path sorts before the mouse's ('3' before 'F'), the reverse of their order in
// the recording, so the device order in a snapshot shows whether it was sorted.
constexpr const char* kHeadphones = "/org/bluez/hci0/dev_38_18_4C_12_AB_CD";
constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";

// GetManagedObjects as busctl --json=short prints it (trimmed to the interfaces read), with the
// objects out of path order.
constexpr std::string_view kManagedObjects = R"({"type":"a{oa{sa{sv}}}","data":[{
 "/org/bluez/hci0/dev_F4_73_35_9E_01_22":{"org.freedesktop.DBus.Introspectable":{},
   "org.bluez.Device1":{"Address":{"type":"s","data":"F4:73:35:9E:01:22"},"Alias":{"type":"s","data":"MX Master 3S"},
     "Icon":{"type":"s","data":"input-mouse"},"RSSI":{"type":"n","data":-61},"Paired":{"type":"b","data":false},
     "Trusted":{"type":"b","data":false},"Connected":{"type":"b","data":false}}},
 "/org/bluez":{"org.bluez.AgentManager1":{},"org.bluez.ProfileManager1":{}},
 "/org/bluez/hci0":{"org.bluez.Adapter1":{"Address":{"type":"s","data":"00:1A:7D:DA:71:13"},
   "Powered":{"type":"b","data":true},"Discovering":{"type":"b","data":false}}},
 "/org/bluez/hci0/dev_38_18_4C_12_AB_CD":{
   "org.bluez.Device1":{"Address":{"type":"s","data":"38:18:4C:12:AB:CD"},"Alias":{"type":"s","data":"WH-1000XM4"},
     "Icon":{"type":"s","data":"audio-headphones"},"Paired":{"type":"b","data":true},
     "Trusted":{"type":"b","data":true},"Connected":{"type":"b","data":true}},
   "org.bluez.Battery1":{"Percentage":{"type":"y","data":80}}}
}]})";

// An adapter that is present but switched off, which a start of discovery has to tell apart from
// an adapter that is on and idle.
constexpr std::string_view kAdapterOffObjects = R"({"type":"a{oa{sa{sv}}}","data":[{
 "/org/bluez/hci0":{"org.bluez.Adapter1":{"Powered":{"type":"b","data":false},"Discovering":{"type":"b","data":false}}}
}]})";

// With the defaults this is a successful run with empty error text; a failure needs a nonzero
// code, or a signal set on the result afterwards.
bounded_command::Output output(std::string out, std::string err = {}, int code = 0) {
  bounded_command::Output o;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  o.status.code = code;
  return o;
}

// Drops the PairResult so that pairing fits the same function type as the other calls. A pairing
// whose connect step failed still counts as success here, since connect_error is dropped with it.
std::expected<void, std::string> void_of(const std::expected<bz::PairResult, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The same object list with the adapter discovering.
std::string discovering(std::string_view objects) {
  std::string out(objects);
  const std::string off = R"("Discovering":{"type":"b","data":false})";
  // The text must be present exactly as written: if find gives npos, replace throws
  // std::out_of_range. The adapter's entry is the sole match in kManagedObjects, so replacing the
  // first one is enough.
  out.replace(out.find(off), off.size(), R"("Discovering":{"type":"b","data":true})");
  return out;
}

// The method name is the last argument because GetManagedObjects takes none, so looking at the end
// is enough to recognise the call.
bool lists_objects(const Argv& argv) { return !argv.empty() && argv.back() == "GetManagedObjects"; }

// The reading a device call is checked against, as its caller took it.
const bz::BluezSnapshot& listed() {
  // Parsed once and kept for the whole run, so the returned reference stays valid. The result is
  // dereferenced unchecked, which holds as long as kManagedObjects parses; the first test below
  // checks that.
  static const bz::BluezSnapshot snapshot = *bz::parse_managed_objects(kManagedObjects);
  return snapshot;
}

// Answers the object list with a recording and every other call with `answer`; records each run.
struct RecordingBus {
  // Read again on each run, so a test can change it between two calls to make the daemon appear to
  // change state.
  std::string objects = std::string(kManagedObjects);
  std::function<bounded_command::Result(const Argv&)> answer = [](const Argv&) { return output(""); };
  std::vector<Argv> runs;
  // Filled in step with runs: timeouts[i] belongs to runs[i], object list readings included.
  std::vector<std::chrono::milliseconds> timeouts;

  bz::BusRunner runner() {
    // Captures this, so the recording has to outlive the backend that holds the runner and must
    // not be moved meanwhile. That is why the tests declare the recording first.
    return [this](std::string_view program, const Argv& args, std::chrono::milliseconds timeout) {
      EXPECT_EQ(program, "/usr/bin/busctl");
      runs.push_back(args);
      timeouts.push_back(timeout);
      // The run is recorded before it is answered, so calls that fail are in runs as well.
      return lists_objects(args) ? bounded_command::Result(output(objects)) : answer(args);
    };
  }
  // The runs other than the object list.
  std::vector<Argv> calls() const {
    std::vector<Argv> out;
    for (const auto& r : runs) {
      if (!lists_objects(r)) out.push_back(r);
    }
    return out;
  }
};

// Builds the expected argument list. Options go before "--" and the rest after it, so a value such
// as "-h" is not read as an option by busctl. With {"--timeout=90"} the list starts --system,
// --json=short, --timeout=90, --, and then the verb.
Argv bus(std::initializer_list<std::string> rest, Argv options = {}) {
  Argv argv{"--system", "--json=short"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.insert(argv.end(), rest);
  return argv;
}

// The recording holds the mouse first and also an object with neither adapter nor device, so the
// test covers sorting and skipping as well as the fields.
TEST(BusctlBluez, ReadsAdapterAndDevicesInPathOrderFromTheObjectList) {
  auto snapshot = bz::parse_managed_objects(kManagedObjects);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->adapter, "/org/bluez/hci0");
  EXPECT_TRUE(snapshot->powered);
  EXPECT_FALSE(snapshot->discovering);
  ASSERT_EQ(snapshot->devices.size(), 2u);
  const auto& headphones = snapshot->devices[0];
  EXPECT_EQ(headphones.path, kHeadphones);
  EXPECT_EQ(headphones.address, "38:18:4C:12:AB:CD");
  EXPECT_EQ(headphones.name, "WH-1000XM4");
  EXPECT_EQ(headphones.icon, "audio-headphones");
  // The charge comes from Battery1, a separate interface on the same object. A device without it,
  // or without RSSI, must read as nullopt, because 0 would be a genuine reading.
  EXPECT_EQ(headphones.battery, std::optional<std::uint8_t>(80));
  EXPECT_EQ(headphones.signal, std::nullopt);
  EXPECT_TRUE(headphones.paired && headphones.trusted && headphones.connected);
  const auto& mouse = snapshot->devices[1];
  EXPECT_EQ(mouse.path, kMouse);
  EXPECT_EQ(mouse.signal, std::optional<std::int16_t>(-61));
  EXPECT_EQ(mouse.battery, std::nullopt);
  EXPECT_FALSE(mouse.paired || mouse.trusted || mouse.connected);

  // Several of these are valid JSON of the wrong shape, such as an empty data array or a string in
  // its place. They must give the same error as text that is not JSON, not an empty device list.
  for (std::string_view unreadable : {"", "not json", "{}", R"({"data":[]})", R"({"data":"x"})", "[1]"}) {
    auto bad = bz::parse_managed_objects(unreadable);
    ASSERT_FALSE(bad) << unreadable;
    EXPECT_EQ(bad.error(), bz::kUnreadableAnswer) << unreadable;
  }
}

// Compares whole argument lists, so a changed order, type letter or option fails the test. Of
// these calls only Pair carries a --timeout option, and pairing is also the one operation that
// makes two calls: Pair, then Connect on the same path.
TEST(BusctlBluez, EachCallRunsItsExactArgumentList) {
  struct Case {
    std::string name;
    std::function<std::expected<void, std::string>(bz::BusctlBluez&)> call;
    // The expected runs in order, without the object list reading that calls() filters out.
    std::vector<Argv> want;
    // Power and pairing read the object list themselves; a device call is checked against the
    // reading its caller took, and reads nothing.
    bool reads_first = false;
  };
  const Case cases[] = {
      {"power on", [](auto& b) { return b.set_powered(true); },
       {bus({"set-property", "org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1", "Powered", "b", "true"})}, true},
      {"power off", [](auto& b) { return b.set_powered(false); },
       {bus({"set-property", "org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1", "Powered", "b", "false"})}, true},
      {"trust", [](auto& b) { return b.set_trusted(listed(), kMouse, true); },
       {bus({"set-property", "org.bluez", kMouse, "org.bluez.Device1", "Trusted", "b", "true"})}},
      {"untrust", [](auto& b) { return b.set_trusted(listed(), kMouse, false); },
       {bus({"set-property", "org.bluez", kMouse, "org.bluez.Device1", "Trusted", "b", "false"})}},
      {"alias", [](auto& b) { return b.set_alias(listed(), kMouse, "Desk mouse"); },
       {bus({"set-property", "org.bluez", kMouse, "org.bluez.Device1", "Alias", "s", "Desk mouse"})}},
      {"alias that looks like an option", [](auto& b) { return b.set_alias(listed(), kMouse, "-h"); },
       {bus({"set-property", "org.bluez", kMouse, "org.bluez.Device1", "Alias", "s", "-h"})}},
      {"cancel", [](auto& b) { return b.cancel_pairing(listed(), kMouse); },
       {bus({"call", "org.bluez", kMouse, "org.bluez.Device1", "CancelPairing"})}},
      {"connect", [](auto& b) { return b.connect(listed(), kHeadphones); },
       {bus({"call", "org.bluez", kHeadphones, "org.bluez.Device1", "Connect"})}},
      {"disconnect", [](auto& b) { return b.disconnect(listed(), kHeadphones); },
       {bus({"call", "org.bluez", kHeadphones, "org.bluez.Device1", "Disconnect"})}},
      {"forget", [](auto& b) { return b.forget(listed(), kHeadphones); },
       {bus({"call", "org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice", "o", kHeadphones})}},
      {"pair", [](auto& b) { return void_of(b.pair(kMouse)); },
       {bus({"call", "org.bluez", kMouse, "org.bluez.Device1", "Pair"}, {"--timeout=90"}),
        bus({"call", "org.bluez", kMouse, "org.bluez.Device1", "Connect"})},
       true},
  };
  for (const auto& c : cases) {
    // A new recording and backend for each case, so no run or cached state carries over from the
    // one before.
    RecordingBus recording;
    bz::BusctlBluez backend({.run = recording.runner(), .start_scan = {}});
    auto done = c.call(backend);
    EXPECT_TRUE(done) << c.name << ": " << (done ? "" : done.error());
    EXPECT_EQ(recording.calls(), c.want) << c.name;
    // calls() hides object list readings, so an extra one would go unnoticed there. The device
    // calls are therefore compared with the unfiltered runs as well.
    if (!c.reads_first) {
      EXPECT_EQ(recording.runs, c.want) << c.name << ": the device call reads nothing of its own";
      continue;
    }
    ASSERT_FALSE(recording.runs.empty());
    EXPECT_EQ(recording.runs.front(),
              bus({"call", "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"}))
        << c.name << ": the adapter or device is looked up first";
  }
}

// A path goes into busctl's arguments, so it must first match a listed device. The bad paths are a
// device that is not in the list, text shaped like an option, the adapter's own path, which is
// listed but is no device, and an empty string.
TEST(BusctlBluez, AnUnlistedPathReachesNoCommand) {
  const std::vector<std::function<std::expected<void, std::string>(bz::BusctlBluez&, const std::string&)>> calls = {
      [](auto& b, const auto& p) { return b.connect(listed(), p); },
      [](auto& b, const auto& p) { return b.disconnect(listed(), p); },
      [](auto& b, const auto& p) { return b.cancel_pairing(listed(), p); },
      [](auto& b, const auto& p) { return b.set_trusted(listed(), p, true); },
      [](auto& b, const auto& p) { return b.set_alias(listed(), p, "x"); },
      [](auto& b, const auto& p) { return b.forget(listed(), p); },
      [](auto& b, const auto& p) { return void_of(b.pair(p)); },
  };
  for (const std::string path : {"/org/bluez/hci0/dev_00_00_00_00_00_00", "--help", "/org/bluez/hci0", ""}) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      RecordingBus recording;
      bz::BusctlBluez backend({.run = recording.runner(), .start_scan = {}});
      auto done = calls[i](backend, path);
      ASSERT_FALSE(done) << path << " call " << i;
      EXPECT_EQ(done.error(), bz::kUnknownDevice);
      // Looks at calls() and not at runs, because pairing may read the object list to find out
      // that the path is unknown.
      EXPECT_TRUE(recording.calls().empty()) << path << " call " << i;
    }
  }
}

// The error text may end up in front of a person, so it has to be one plain line. In the control
// character case the whole colour sequence "\x1b[31m" goes, the run "\r\n\t" becomes one space,
// and the bell and last newline are dropped, which leaves "ab second line".
TEST(BusctlBluez, FailuresCarryBusctlsErrorAsOneLine) {
  struct Case {
    std::string name;
    bounded_command::Result result;
    std::string want;
  };
  const Case cases[] = {
      {"call failed", output("", "Call failed: Operation already in progress\n", 1),
       "Call failed: Operation already in progress"},
      {"control characters", output("", "Call failed: a\x1b[31mb\r\n\tsecond line\x07\n", 1),
       "Call failed: ab second line"},
      {"no error text", output("", "", 4), "busctl failed (exit status 4)"},
      {"ended by a signal", [] {
         auto killed = output("", "", 0);
         // The exit code stays 0, so the signal alone has to mark this run as failed.
         killed.status.signal = 9;
         return bounded_command::Result(killed);
       }(), "busctl was ended by signal 9"},
      {"not started",
       std::unexpected(bounded_command::Error(bounded_command::Error::Kind::start_failed,
                                              "could not start /usr/bin/busctl: No such file or directory")),
       "could not start /usr/bin/busctl: No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingBus recording;
    recording.answer = [&](const Argv&) { return c.result; };
    bz::BusctlBluez backend({.run = recording.runner(), .start_scan = {}});
    auto done = backend.connect(listed(), kHeadphones);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.want) << c.name;
  }

  // This runner fails the object list too, which RecordingBus would have answered. devices()
  // passes the error on, while is_powered() can only say false, so its callers cannot tell a
  // missing bus from an adapter that is off.
  bz::BusctlBluez backend({.run = [](std::string_view, const Argv&, std::chrono::milliseconds) {
                             return bounded_command::Result(output("", "Failed to connect to bus: No such file\n", 1));
                           },
                           .start_scan = {}});
  auto devices = backend.devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "Failed to connect to bus: No such file");
  EXPECT_FALSE(backend.is_powered());
}

// Pairing and connecting can fail separately. A failed Pair is an error of the whole call and
// stops it there; a failed Connect leaves the device paired, so the call succeeds and carries the
// error in connect_error.
TEST(BusctlBluez, PairingThatDoesNotConnectIsPairedWithTheConnectError) {
  struct Case {
    std::string name;
    // What busctl reports for each step; nullopt lets that step succeed.
    std::optional<std::string> pair_error, connect_error;
  };
  const Case cases[] = {
      {"paired and connected", std::nullopt, std::nullopt},
      {"paired, not connected", std::nullopt, "Call failed: Page Timeout"},
      {"not paired", "Call failed: Authentication Canceled", std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingBus recording;
    recording.answer = [&](const Argv& argv) {
      // Only Pair and Connect arrive here, since the recording answers the object list itself, so
      // anything that is not Pair is the Connect.
      const auto& error = argv.back() == "Pair" ? c.pair_error : c.connect_error;
      return bounded_command::Result(error ? output("", *error + "\n", 1) : output(""));
    };
    bz::BusctlBluez backend({.run = recording.runner(), .start_scan = {}});
    auto result = backend.pair(kMouse);
    if (c.pair_error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.pair_error);
      EXPECT_EQ(recording.calls().size(), 1u) << "no connect after a failed pairing";
      continue;
    }
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->connect_error, c.connect_error) << c.name;
    // Index 0 is the object list that pairing reads first, so index 1 is the Pair call.
    EXPECT_EQ(recording.timeouts[1], bz::kPairTimeout) << "the pairing may wait for the person";
  }
}

// The blocks below share started and children, so the indexes run on: children 0 and 1 belong to
// the first backend, 2 and 3 to the second. Whether a start keeps or replaces the child depends on
// two things together: the child still running and the adapter reported as discovering.
TEST(BusctlBluez, DiscoveryKeepsItsChildUntilStoppedOrDropped) {
  std::vector<Argv> started;
  std::vector<pid_t> children;
  auto start = [&](std::string_view program, const Argv& args, std::chrono::milliseconds timeout) {
    EXPECT_EQ(program, "/usr/bin/bluetoothctl");
    EXPECT_EQ(timeout, bz::kScanTimeout);
    started.push_back(args);
    // A stand-in that runs as long as discovery would.
    auto child = bounded_command::Spawned::start("/bin/sleep", {"30"}, std::nullopt, 1024, std::chrono::seconds(60));
    // The child itself is handed to the backend, so its pid is noted here for looking at the
    // process later.
    if (child) children.push_back(child->pid());
    return child;
  };
  // Signal 0 delivers nothing and just tests whether the pid exists. A zombie still exists for
  // kill, so true means that the child was also reaped.
  auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0; };

  RecordingBus recording;
  {
    bz::BusctlBluez backend({.run = recording.runner(), .start_scan = start});
    ASSERT_TRUE(backend.start_scan());
    ASSERT_TRUE(backend.scan_child_running());
    // The recording is a fixed text and does not notice the scan, so the test switches it to
    // discovering by hand. With the child alive and the adapter discovering, the second start has
    // nothing to do.
    recording.objects = discovering(kManagedObjects);
    ASSERT_TRUE(backend.start_scan());
    EXPECT_EQ(started, (std::vector<Argv>{{"--timeout", "120", "scan", "on"}})) << "one child while it discovers";
    EXPECT_EQ(backend.stop_scan(), bz::DiscoveryStop::stopped);
    EXPECT_FALSE(backend.scan_child_running());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(gone(children[0])) << "stopping discovery ends its child";
    // Discovery another program runs is its own: a stop with no child of ours asks BlueZ nothing.
    const auto runs = recording.runs.size();
    EXPECT_EQ(backend.stop_scan(), bz::DiscoveryStop::none_of_ours);
    // The count is unchanged, so the stop did not even read the object list.
    EXPECT_EQ(recording.runs.size(), runs);

    // The recording still says the adapter is discovering, but the backend has no child now.
    // Discovery by somebody else does not stand in for its own, so a second child is started.
    ASSERT_TRUE(backend.start_scan());
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(backend.scan_child_running());
    EXPECT_FALSE(gone(children[1]));
  }
  EXPECT_TRUE(gone(children[1])) << "dropping the backend ends discovery";

  // The adapter stopped discovering while the child still runs (switched off and on, or stopped
  // by another program): a start replaces the child, so discovery really starts again.
  {
    // This recording keeps saying that the adapter is not discovering, so at the second start the
    // running child counts as stale and is replaced by the fourth one.
    RecordingBus stopped;
    bz::BusctlBluez backend({.run = stopped.runner(), .start_scan = start});
    ASSERT_TRUE(backend.start_scan());
    ASSERT_TRUE(backend.start_scan());
    ASSERT_EQ(children.size(), 4u);
    EXPECT_TRUE(gone(children[2])) << "the child that no longer discovered is ended";
    EXPECT_TRUE(backend.scan_child_running());
  }
  // Four starts are recorded by now. Cutting the list to two sets a known size, so the check at
  // the end shows that the refused start launched nothing.
  started.resize(2);

  RecordingBus off;
  off.objects = std::string(kAdapterOffObjects);
  // With the adapter off the start has to fail before a child is launched, and with its own error
  // instead of whatever bluetoothctl would print.
  bz::BusctlBluez backend({.run = off.runner(), .start_scan = start});
  auto refused = backend.start_scan();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bz::kAdapterOff);
  EXPECT_EQ(started.size(), 2u);
}

// A discovery child that fills far more than a pipe with device lines and then ends at its own
// time: the backend's real start lets it write, and the backend reaps it with nobody asking.
TEST(BusctlBluez, DiscoveryChildEndsAtItsOwnTimeAndIsReaped) {
  using namespace std::chrono_literals;
  sim_device::testing::TempDir dir;
  const auto standin = (dir.path() / "bluetoothctl").string();
  // Writes 1048576 bytes, far above the usual 64 KiB of a Linux pipe, so head would block for good
  // if nobody read or discarded the output. The stream is a temporary and closes at the end of
  // this statement, which matters because Linux refuses to execute a file still open for writing.
  std::ofstream(standin) << "#!/bin/sh\n/usr/bin/head -c 1048576 /dev/zero\n/usr/bin/sleep 2\n";
  // A newly written file has no execute permission, and without it the start would fail.
  fs::permissions(standin, fs::perms::owner_all);

  std::vector<pid_t> children;
  // Wraps the real starter and swaps just the program path, so the handling of the child's output
  // and its end is the code used outside tests. The script ignores the arguments passed on to it.
  auto start = [&, real = bz::bounded_scan_starter()](std::string_view program, const Argv& args,
                                                      std::chrono::milliseconds timeout) {
    EXPECT_EQ(program, "/usr/bin/bluetoothctl");
    auto child = real(standin, args, timeout);
    if (child) children.push_back(child->pid());
    return child;
  };
  // Reaped: nothing left under /proc, not even a zombie waiting for its parent.
  auto proc_state = [](pid_t pid) -> std::optional<char> {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The line has the form "123 (sh) S 1 ...". The name in parentheses may itself contain spaces
    // or a ")", so the search runs from the end, and the state letter stands two characters after
    // the last one.
    const auto close = line.rfind(')');
    // A line that cannot be read this way still means that the process exists, so it must not come
    // back as nullopt, which stands for reaped.
    if (close == std::string::npos || close + 2 >= line.size()) return '?';
    return line[close + 2];
  };

  RecordingBus recording;
  bz::BusctlBluez backend({.run = recording.runner(), .start_scan = start});
  // Taken before the start, so the measured time covers the child's whole life and cannot come out
  // shorter than its two-second sleep.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(backend.start_scan());
  ASSERT_EQ(children.size(), 1u);
  std::optional<char> state = proc_state(children[0]);
  // Polls /proc without calling the backend, since a call could reap the child and hide that it
  // does not happen unasked. The 10 s limit ends the wait if the child hangs.
  while (state && std::chrono::steady_clock::now() - started < 10s) {
    std::this_thread::sleep_for(20ms);
    state = proc_state(children[0]);
  }
  EXPECT_FALSE(state) << "discovery child still there in state " << state.value_or('?')
                      << " (S: blocked on a full pipe; Z: ended but never reaped)";
  // Guards the other side: a child killed early would also be gone from /proc, but before the
  // script's two seconds were over.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "the child ends at its own time, not killed early";

  // Discovery ended by itself, so the next start runs a new child; stopping still ends it.
  ASSERT_TRUE(backend.start_scan());
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(proc_state(children[1]));
  ASSERT_TRUE(backend.stop_scan());
  // Checked at once, without polling, so stop_scan has to have reaped the child by the time it
  // returns.
  EXPECT_FALSE(proc_state(children[1])) << "stopping discovery kills and reaps its child";
}

// Exit status 0 is not enough: "garbage" comes from a successful run and still counts as no
// answer, because the output has to parse as an object list.
TEST(BusctlBluez, TheDaemonAnswersOnlyWithAReadableObjectList) {
  struct Case {
    std::string name;
    bounded_command::Result result;
    bool answers;
  };
  const Case cases[] = {
      {"object list", output(std::string(kManagedObjects)), true},
      {"no daemon", output("", "Call failed: The name org.bluez was not provided by any .service files\n", 1), false},
      {"unreadable", output("garbage"), false},
      {"no busctl", std::unexpected(bounded_command::Error(bounded_command::Error::Kind::start_failed, "no")), false},
  };
  for (const auto& c : cases) {
    std::vector<Argv> runs;
    // bluez_answers takes the runner itself, so no backend is needed and the probe can be made
    // before one is chosen.
    auto run = [&](std::string_view, const Argv& args, std::chrono::milliseconds) {
      runs.push_back(args);
      return c.result;
    };
    EXPECT_EQ(bz::bluez_answers(run), c.answers) << c.name;
    // One run in each case, the failing ones included: the probe does not retry.
    EXPECT_EQ(runs, (std::vector<Argv>{bus({"call", "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                            "GetManagedObjects"})}))
        << c.name;
  }
}

}  // namespace bluez_busctl_test
