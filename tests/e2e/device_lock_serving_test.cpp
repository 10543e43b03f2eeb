// Another program holds the simulated device's lock and is stopped (SIGSTOP) while the device file
// is missing or does not parse: the built program serving headless answers the action list and
// opens Displays and Sound at once, as nothing of the device can be read without the lock. Once
// the holder goes the file is seeded, or kept aside and seeded, once, and what the program shows
// is read from it. Displays' apply, keep and revert with the lock held fail within the one limit a
// request waits for a lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/lock_holder.hpp"
#include "serving.hpp"

namespace e2e {
namespace device_lock_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What another program was asked for, and how long it waited for the answer.
struct Timed {
  Finished finished;
  Clock::duration took;
};

class FrozenDeviceLock : public ServingTest {
 protected:
  void SetUp() override {}

  [[nodiscard]] fs::path lock_path() const { return home.device().string() + ".lock"; }

  // A holder of the device's lock, stopped: it holds the lock for as long as it stays stopped.
  void hold_frozen() {
    holder = std::make_unique<harness::LockHolder>(lock_path());
    ASSERT_TRUE(holder->holding());
    holder->freeze();
  }

  // The client's own start aside (what a search, which reads no service, takes), so the time is
  // the program's.
  [[nodiscard]] Timed timed(const std::vector<std::string>& args) const {
    const auto overhead = home.client_overhead();
    const auto began = Clock::now();
    Finished finished = home.action(args);
    return {std::move(finished), Clock::now() - began - overhead};
  }

  // The files beside the device file that hold contents kept aside.
  [[nodiscard]] std::vector<std::string> kept_aside() const {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(home.dir())) {
      if (entry.path().filename().string().starts_with("device.json.invalid-")) kept.push_back(file_text(entry.path()));
    }
    return kept;
  }

  std::unique_ptr<harness::LockHolder> holder;
};

// Each way the device file can be unreadable while the lock is held: removed while the program
// runs (as the device's README says to start again), overwritten with what does not parse, and a
// first start with no file.
enum class Unreadable { deleted, broken, first_start };

class FrozenDeviceLockUnreadable : public FrozenDeviceLock, public ::testing::WithParamInterface<Unreadable> {};

constexpr std::string_view kBroken = "{broken";

TEST_P(FrozenDeviceLockUnreadable, ListAndOpenAnswerWithinASecondAndTheFileIsSeededOnceOnceTheHolderGoes) {
  const Unreadable unreadable = GetParam();
  if (unreadable == Unreadable::first_start) {
    hold_frozen();
    serve();
  } else {
    serve();
    ASSERT_TRUE(eventually([&] { return fs::exists(home.device()); })) << "the program never seeded its device";
    hold_frozen();
    if (unreadable == Unreadable::deleted) {
      fs::remove(home.device());
    } else {
      std::ofstream(home.device(), std::ios::trunc) << kBroken;
    }
  }

  const std::vector<std::vector<std::string>> asks = {
      {"list"},
      {"list", "settings.section:sound"},
      {"list", "settings.section:displays"},
      {"invoke", "settings.section:displays", "open"},
      {"invoke", "settings.section:sound", "open"},
  };
  for (const auto& ask : asks) {
    const Timed answer = timed(ask);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer.took).count();
    std::string asked;
    for (const auto& word : ask) asked += (asked.empty() ? "" : " ") + word;
    std::printf("%s: answered in %lld ms\n", asked.c_str(), static_cast<long long>(ms));
    EXPECT_EQ(answer.finished.status, 0) << asked << ": " << answer.finished.out;
    EXPECT_LT(answer.took, 1s) << asked << " took " << ms << " ms";
  }
  // Nothing was written under the holder's lock.
  if (unreadable == Unreadable::broken) {
    EXPECT_EQ(file_text(home.device()), kBroken);
  } else {
    EXPECT_FALSE(fs::exists(home.device()));
  }
  EXPECT_TRUE(kept_aside().empty());

  holder.reset();
  // The program's next readings have it seeded, and read: the outputs and the sound devices of
  // the default device are listed again.
  std::string displays;
  EXPECT_TRUE(eventually([&] {
    displays = home.action({"list", "settings.section:displays"}).out;
    return displays.find("settings.display-output:HDMI-A-1") != std::string::npos;
  })) << "the outputs were never read once the holder went:\n"
      << displays;
  std::string sound;
  EXPECT_TRUE(eventually([&] {
    sound = home.action({"list", "settings.section:sound"}).out;
    return sound.find("output-device") != std::string::npos;
  })) << "the sound devices were never read once the holder went:\n"
      << sound;
  EXPECT_EQ(read_json(home.device()), nlohmann::json::parse(sim_device::default_state().dump()));
  EXPECT_EQ(kept_aside(), unreadable == Unreadable::broken ? std::vector<std::string>{std::string(kBroken)}
                                                           : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Device, FrozenDeviceLockUnreadable,
                         ::testing::Values(Unreadable::deleted, Unreadable::broken, Unreadable::first_start),
                         [](const ::testing::TestParamInfo<Unreadable>& info) {
                           switch (info.param) {
                             case Unreadable::deleted: return std::string("Deleted");
                             case Unreadable::broken: return std::string("Broken");
                             case Unreadable::first_start: return std::string("FirstStart");
                           }
                           return std::string();
                         });

// A step of the display transaction asked for while the lock is held waits for it once, however
// many changes of the device it makes: it is taken at once and fails within one limit (2 s) and a
// moment, and the transaction stays where it was. The moment is the passes that take the request
// up and answer it: some 70 ms on an idle machine, up to 250 ms on one busy with two builds beside
// the tests. A second wait would take the limit again.
struct HeldStep {
  const char* action;
  bool on_trial;  // asked while a layout is on trial (keep, revert), or with one staged (apply)
  const char* failure;
};

constexpr auto kLimitAndAMoment = 2500ms;

class FrozenDeviceLockDisplays : public FrozenDeviceLock, public ::testing::WithParamInterface<HeldStep> {};

TEST_P(FrozenDeviceLockDisplays, AStepFailsWithinOneLimit) {
  const HeldStep& step = GetParam();
  serve();
  wait_listed("settings.section:displays", "settings.display-output:HDMI-A-1");
  auto run = invoke("settings.display-output:HDMI-A-1", {"mode", "choice=2560 \u00d7 1440 @ 59.95 Hz"});
  ASSERT_EQ(run.status, 0) << run.out;
  if (step.on_trial) {
    run = invoke("settings.section:displays", {"apply"});
    ASSERT_EQ(lines_of(run.out).back(),
              "succeeded: Display configuration applied for testing. Keep it, or the previous layout comes back.")
        << run.out;
  }
  const nlohmann::json before = home.device_state()["displays"].value("transaction", nlohmann::json());
  hold_frozen();
  // Timed from the program's "running", which the client writes once the request was taken, to its
  // outcome: the client's own start, which a busy machine stretches, is no part of the wait.
  const auto asked = Clock::now();
  Process asking({ZORV_ACTION_BINARY, "invoke", "settings.section:displays", step.action}, home.env());
  ASSERT_TRUE(asking.wait_line("running", 10s)) << "the request was not taken";
  const auto taken = Clock::now();
  const std::string said = asking.read_all(20s);
  const auto waited = Clock::now() - taken;
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("%s taken after %lld ms, failed %lld ms later\n", step.action, static_cast<long long>(ms(taken - asked)),
              static_cast<long long>(ms(waited)));
  const std::string last = lines_of(said).empty() ? "" : lines_of(said).back();
  EXPECT_EQ(last, std::string("failed: ") + step.failure + ": device.json is in use by another program") << said;
  EXPECT_LT(waited, kLimitAndAMoment) << step.action << " waited " << ms(waited) << " ms";
  EXPECT_EQ(home.device_state()["displays"].value("transaction", nlohmann::json()), before);
}

INSTANTIATE_TEST_SUITE_P(Displays, FrozenDeviceLockDisplays,
                         ::testing::Values(HeldStep{"apply", false, "Display configuration could not be staged"},
                                           HeldStep{"confirm", true, "Display configuration could not be kept"},
                                           HeldStep{"revert", true, "Display configuration could not be reverted"}),
                         [](const ::testing::TestParamInfo<HeldStep>& info) {
                           std::string name = info.param.action;
                           name[0] = static_cast<char>(name[0] - 'a' + 'A');
                           return name;
                         });

}  // namespace device_lock_serving_test
}  // namespace e2e
