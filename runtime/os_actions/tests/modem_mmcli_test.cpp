// The ModemManager SIM listing over recorded mmcli output, and the unlock that never puts the PIN
// on an argument list.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "os_actions/modem_mmcli.hpp"
#include "harness/peer_guard.hpp"
#include "os_actions/testing/private_bus.hpp"

namespace modem_mmcli_test {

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

// The unlock goes only to a SIM ModemManager lists right then, and never through mmcli.
TEST(MmcliModem, UnlockSendsToAListedSimOnly) {
  Recorded rec;
  rec.answers = {
      {{"-J", "-L"}, output(R"({"modem-list":["/org/freedesktop/ModemManager1/Modem/0"]})")},
      {{"-J", "-m", "/org/freedesktop/ModemManager1/Modem/0"},
       output(R"({"modem":{"generic":{"sim":"/org/freedesktop/ModemManager1/SIM/0","unlock-required":"sim-pin"}}})")},
      {{"-J", "-i", "/org/freedesktop/ModemManager1/SIM/0"}, output(R"({"sim":{"properties":{"iccid":"--"}}})")},
  };
  std::vector<std::string> sent;
  modem::MmcliModem mm(rec.runner(), [&](const std::string& path, const base::SecretBuffer&) {
    sent.push_back(path);
    return std::expected<void, std::string>();
  });
  const base::SecretBuffer pin("1234");
  EXPECT_FALSE(mm.unlock_mobile_sim_on("/org/freedesktop/ModemManager1/SIM/7", pin));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(mm.unlock_mobile_sim_on("/org/freedesktop/ModemManager1/SIM/0", pin));
  EXPECT_EQ(sent, std::vector<std::string>{"/org/freedesktop/ModemManager1/SIM/0"});
  for (const auto& run : rec.runs) {
    for (const auto& arg : run) EXPECT_EQ(arg.find("1234"), std::string::npos) << arg;
  }
}

// A stand-in ModemManager on a private bus: one SIM whose PIN is 1234.
class PrivateModemBus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    address = bus->address();
    auto served = os_actions::testing::BusService::start(address, [this](sd_bus* b) {
      const int r = sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/ModemManager1/SIM/0",
                                             "org.freedesktop.ModemManager1.Sim", kVtable, this);
      return r < 0 ? r : sd_bus_request_name(b, "org.freedesktop.ModemManager1", 0);
    });
    ASSERT_TRUE(served) << served.error();
    service = std::move(*served);
  }

  static int send_pin_method(sd_bus_message* m, void* self, sd_bus_error* error) {
    const char* pin = nullptr;
    if (sd_bus_message_read(m, "s", &pin) < 0) return -EINVAL;
    static_cast<PrivateModemBus*>(self)->received.emplace_back(pin);
    if (std::string_view(pin) != "1234") {
      return sd_bus_error_set(error, "org.freedesktop.ModemManager1.Error.MobileEquipment.IncorrectPassword",
                              "Incorrect password");
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SendPin", "s", "", send_pin_method, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::string address;
  // Goes before the bus it serves on.
  std::unique_ptr<os_actions::testing::BusService> service;
  std::vector<std::string> received;
};

TEST_F(PrivateModemBus, SendPinDeliversThePinAndARefusalGivesItsText) {
  EXPECT_EQ(modem::send_pin(address, "/org/freedesktop/ModemManager1/SIM/0", base::SecretBuffer("0000")),
            std::unexpected(std::string("Incorrect password")));
  EXPECT_TRUE(modem::send_pin(address, "/org/freedesktop/ModemManager1/SIM/0", base::SecretBuffer("1234")));
  EXPECT_EQ(received, (std::vector<std::string>{"0000", "1234"}));
  // An unknown object is an error from the bus, not a success.
  EXPECT_FALSE(modem::send_pin(address, "/org/freedesktop/ModemManager1/SIM/9", base::SecretBuffer("1234")));
  // A PIN that could not be sent whole is refused before anything is sent.
  EXPECT_FALSE(modem::send_pin(address, "/org/freedesktop/ModemManager1/SIM/0", base::SecretBuffer(std::string("12\0" "34", 5))));
  EXPECT_EQ(received.size(), 2u);
}

}  // namespace modem_mmcli_test
