// The ModemManager SIM listing over recorded mmcli output, and the unlock that never puts the PIN
// on an argument list.
#include <gtest/gtest.h>

#include <map>

#include "os_actions/modem_mmcli.hpp"

namespace {

namespace modem = os_actions::modem;
using Argv = std::vector<std::string>;

bounded_command::Output output(std::string out, std::string err = {}, int code = 0) {
  bounded_command::Output o;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  o.status.code = code;
  return o;
}

struct Recorded {
  std::map<Argv, bounded_command::Result> answers;
  std::vector<Argv> runs;
  os_actions::network::CommandRunner runner() {
    return [this](std::string_view program, const Argv& args, const base::SecretBuffer* input,
                  std::chrono::milliseconds) -> bounded_command::Result {
      EXPECT_EQ(program, modem::kMmcli);
      EXPECT_EQ(input, nullptr);
      runs.push_back(args);
      auto it = answers.find(args);
      return it == answers.end() ? bounded_command::Result(output("", "error: unrecorded", 1)) : it->second;
    };
  }
};

TEST(MmcliModem, ListsEachModemsSimWithOperatorAndIccidTail) {
  Recorded rec;
  rec.answers = {
      {{"-J", "-L"},
       output(R"({"modem-list":["/org/freedesktop/ModemManager1/Modem/0","/org/freedesktop/ModemManager1/Modem/1",
                  "/org/freedesktop/ModemManager1/Modem/2"]})")},
      {{"-J", "-m", "/org/freedesktop/ModemManager1/Modem/0"},
       output(R"({"modem":{"generic":{"sim":"/org/freedesktop/ModemManager1/SIM/0","unlock-required":"sim-pin"},
                  "3gpp":{"operator-name":"--"}}})")},
      {{"-J", "-m", "/org/freedesktop/ModemManager1/Modem/1"},
       output(R"({"modem":{"generic":{"sim":"/org/freedesktop/ModemManager1/SIM/1","unlock-required":"--"},
                  "3gpp":{"operator-name":"Backup Mobile"}}})")},
      {{"-J", "-m", "/org/freedesktop/ModemManager1/Modem/2"},
       output(R"({"modem":{"generic":{"sim":"--","unlock-required":"sim-puk"}}})")},
      {{"-J", "-i", "/org/freedesktop/ModemManager1/SIM/0"},
       output(R"({"sim":{"properties":{"iccid":"8944500102198304826","operator-name":"Carrier One"}}})")},
      {{"-J", "-i", "/org/freedesktop/ModemManager1/SIM/1"}, output(R"({"sim":{"properties":{"iccid":"--"}}})")},
  };
  modem::MmcliModem mm(rec.runner());
  auto sims = mm.list_mobile_sims();
  ASSERT_TRUE(sims) << sims.error();
  ASSERT_EQ(sims->size(), 2u);
  EXPECT_EQ((*sims)[0].unlock_target, "/org/freedesktop/ModemManager1/SIM/0");
  EXPECT_EQ((*sims)[0].label, "Carrier One \u00b7 \u20264826");
  EXPECT_EQ((*sims)[0].state, "locked");
  EXPECT_EQ((*sims)[1].label, "Backup Mobile");
  EXPECT_EQ((*sims)[1].state, "unlocked");
  EXPECT_EQ(rec.runs.size(), 6u);
}

TEST(MmcliModem, FailuresAndUnreadableAnswers) {
  const struct {
    bounded_command::Result answer;
    std::string text;
  } cases[] = {
      {output("", "error: couldn't find the ModemManager process in the bus\n", 1),
       "error: couldn't find the ModemManager process in the bus"},
      {output("not json"), "ModemManager gave an unreadable answer"},
      {std::unexpected(bounded_command::Error(bounded_command::Error::Kind::start_failed,
                                              "could not start /usr/bin/mmcli: No such file or directory")),
       "could not start /usr/bin/mmcli: No such file or directory"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    rec.answers = {{{"-J", "-L"}, c.answer}};
    modem::MmcliModem mm(rec.runner());
    auto sims = mm.list_mobile_sims();
    ASSERT_FALSE(sims);
    EXPECT_EQ(sims.error(), c.text);
  }
  Recorded rec;
  rec.answers = {{{"-J", "-L"}, output(R"({"modem-list":[]})")}};
  modem::MmcliModem mm(rec.runner());
  auto none = mm.list_mobile_sims();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(MmcliModem, UnlockIsRefusedWithoutRunningAnything) {
  Recorded rec;
  modem::MmcliModem mm(rec.runner());
  EXPECT_EQ(mm.unlock_mobile_sim_on("/org/freedesktop/ModemManager1/SIM/0", base::SecretBuffer("1234")),
            std::unexpected(std::string(modem::kUnlockUnavailable)));
  EXPECT_TRUE(rec.runs.empty());
}

}  // namespace
