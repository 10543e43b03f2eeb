/*
 * Checks the text functions of the printing backend and then the simulated print service on a
 * seeded device file. The text tests feed fixed strings, such as output in the form of ippfind and
 * scanimage, and compare whole results, so order and absent values count too. The service tests
 * use one SimulatedPrinting each: a printer is added by an identifier that discovery gave, its
 * queue is named after the advertised name, and later calls read what earlier ones changed.
 */
#include <gtest/gtest.h>

#include "os_actions/printing.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace printing_test {

namespace printing = os_actions::printing;
using sim_device::Device;
using sim_device::testing::TempDir;

TEST(QueueNameFor, KeepsOnlyWhatAQueueNameAllows) {
  struct Case {
    std::string advertised;
    std::string queue;
  };
  // A run of characters that are not allowed becomes one "_", and none is left at the end: in the
  // second case " #" and " (" give one each and the final ")" vanishes. The two UTF-8 bytes of the
  // umlaut join the blank before them. If nothing remains the name is "Printer", and 300 letters
  // are cut to 127. The umlaut literal is split because "b" and "e" would continue the hex escape.
  const Case cases[] = {
      {"Office Printer 2", "Office_Printer_2"},
      {"HP/LaserJet #4 (2nd floor)", "HP_LaserJet_4_2nd_floor"},
      {"--evil -x", "evil_-x"},  // a leading "-" would read as an option to the admin tools
      {"Drucker \xc3\xbc" "ber", "Drucker_ber"},
      {"///", "Printer"},
      {"", "Printer"},
      {std::string(300, 'a'), std::string(127, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::queue_name_for(c.advertised), c.queue) << c.advertised;
}

TEST(DriverlessUri, AcceptsOnlyIppIppsAndDnssdWithoutBlanksOrControls) {
  EXPECT_TRUE(printing::is_driverless_uri("ipp://localhost:631/ipp/print"));
  EXPECT_TRUE(printing::is_driverless_uri("ipps://printer.local/ipp/print"));
  EXPECT_TRUE(printing::is_driverless_uri("dnssd://Office%20Printer._ipp._tcp.local/"));
  for (const char* bad : {"file:///dev/null", "http://x/", "ipp://", "ipp://a b", "ipp://a\nb", "socket://1.2.3.4",
                          "IPP://x"}) {
    EXPECT_FALSE(printing::is_driverless_uri(bad)) << bad;
  }
}

TEST(JobNumber, IsParsedStrictly) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> number;
  };
  // The number is what follows the last "-", so "Queue-With-Dashes-9" gives 9, and a bare "7"
  // counts as well. "-5" fails for want of a queue name, 0 is no job number, and 99999999999 does
  // not fit 32 bits.
  const Case cases[] = {
      {"Office_LaserJet-42", 42}, {"7", 7},         {"Queue-With-Dashes-9", 9}, {"-5", std::nullopt},
      {"Office-", std::nullopt},  {"Office-4x", std::nullopt}, {"0", std::nullopt}, {"99999999999", std::nullopt},
      {"", std::nullopt},         {"Office- 4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::parse_job_number(c.id), c.number) << c.id;
}

TEST(IppfindOutput, GivesOnePrinterPerDriverlessLine) {
  const std::string output =
      "ipp://localhost:8631/ipp/print\tOffice Printer 2\tHP LaserJet\n"
      "ipps://lab.local:631/ipp/print\tLab\t\r\n"
      "ipp://localhost:8631/ipp/print\tOffice Printer 2\tHP LaserJet\n"  // seen twice in one search
      "ipps://localhost:8631/ipp/print\tOffice Printer 2\tHP LaserJet\n"  // the same printer over TLS
      "ipp://other.local:631/ipp/print\tLab\t\n"                       // another printer of the same name
      "ipp://lab.local:631/ipp/print\tLab\t\n"                         // found over TLS first
      "http://router.local/\tRouter\tx\n"
      "ipp://no-name/\n"
      "\n";
  // The fields are address, name and model, split by tabs; an empty model becomes nullopt, also
  // before "\r\n". The ipps line found later replaces the ipp address of the same printer but
  // keeps its first place, while an ipp line after ipps adds nothing. The two printers called
  // "Lab" stay apart because their hosts differ.
  const std::vector<printing::DiscoveredPrinter> expected = {
      {"ipps://localhost:8631/ipp/print", "Office Printer 2", "HP LaserJet"},
      {"ipps://lab.local:631/ipp/print", "Lab", std::nullopt},
      {"ipp://other.local:631/ipp/print", "Lab", std::nullopt},
  };
  EXPECT_EQ(printing::parse_ippfind(output), expected);
}

TEST(ScanimageList, GivesTheDescriptionAndTheDeviceName) {
  // The second name holds an apostrophe itself, so the first one after the backquote does not end
  // it. Lines that do not describe a device, like the closing notice, are skipped without an
  // error.
  const std::string output =
      "device `escl:https://192.168.1.40:443' is a HP ENVY 6000 series flatbed scanner\n"
      "device `airscan:e0:Canon's MF' is a eSCL Canon MF743C ip=192.168.1.9\n"
      "\n"
      "No scanners were identified. If you were expecting something different,\n";
  const std::vector<printing::Scanner> expected = {
      {"HP ENVY 6000 series flatbed scanner", "escl:https://192.168.1.40:443"},
      {"eSCL Canon MF743C ip=192.168.1.9", "airscan:e0:Canon's MF"},
  };
  EXPECT_EQ(printing::parse_scanimage_list(output), expected);
  EXPECT_TRUE(printing::parse_scanimage_list("").empty());
}

TEST(IppfindArgv, AsksForBothServicesAndATimeLimit) {
  const auto argv = printing::ippfind_argv(3);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
            (std::vector<std::string>{"-T", "3", "_ipp._tcp", "_ipps._tcp"}));
  // As with find, a lone ";" ends the command that ippfind is told to run.
  EXPECT_EQ(argv.back(), ";");
}

TEST(SimulatedPrinting, AddsOnlyAPrinterTheLastDiscoveryFoundUnderADerivedName) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  printing::SimulatedPrinting service(device);
  auto found = service.discover_driverless();
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  // An identifier the discovery did not give is refused, even a well-formed one.
  EXPECT_EQ(service.add_driverless("ipp://evil.example/ipp/print", "Office Printer 2").error(),
            printing::kUnknownPrinter);
  ASSERT_TRUE(service.add_driverless(found->at(0).identifier, found->at(0).name));
  auto queues = service.queues();
  ASSERT_TRUE(queues);
  ASSERT_EQ(queues->size(), 2u);
  EXPECT_EQ(queues->at(1).name, "Office_Printer_2");
  // The name is derived again and meets the queue added above. Names that differ just in ASCII
  // case count as the same, while a shorter name that is a prefix does not.
  EXPECT_EQ(service.add_driverless(found->at(0).identifier, found->at(0).name).error(),
            printing::queue_taken_text("Office_Printer_2"));  // already there
  EXPECT_TRUE(printing::same_queue_name("Office_Printer_2", "office_printer_2"));
  EXPECT_FALSE(printing::same_queue_name("Office_Printer_2", "Office_Printer_"));
  EXPECT_FALSE(printing::same_queue_name("Caf\xc3\xa9", "CAF\xc3\x89"));  // ASCII only
  auto scanners = service.scanners();
  ASSERT_TRUE(scanners);
  EXPECT_EQ(scanners->size(), 1u);
}

TEST(SimulatedPrinting, RetryPutsTheJobBackToWaitingAndRemoveTakesItsJobs) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  printing::SimulatedPrinting service(device);
  // "4x" is no job number, so the id itself is refused; 41 parses but no such job exists. The two
  // cases have separate errors.
  EXPECT_EQ(service.retry_job("Office_LaserJet-4x").error(), printing::kBadJobId);
  EXPECT_EQ(service.retry_job("Office_LaserJet-41").error(), printing::kUnknownJob);
  ASSERT_TRUE(service.retry_job("Office_LaserJet-42"));
  EXPECT_EQ(service.jobs()->at(0).state, printing::JobState::waiting);
  ASSERT_TRUE(service.remove_queue("Office_LaserJet"));
  EXPECT_TRUE(service.queues()->empty());
  EXPECT_TRUE(service.jobs()->empty());
  EXPECT_EQ(service.remove_queue("Office_LaserJet").error(), printing::kUnknownQueue);
}

// IPP's "none" is no state text: a queue that reports only that, or is paused and resumed, lists
// none, as the scheduler's backend lists none.
TEST(SimulatedPrinting, NoneIsNotAStateText) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  printing::SimulatedPrinting service(device);
  ASSERT_EQ(service.queues()->at(0).name, "Office_LaserJet");
  EXPECT_TRUE(service.queues()->at(0).state_texts.empty());
  ASSERT_TRUE(service.set_enabled("Office_LaserJet", false));
  EXPECT_EQ(service.queues()->at(0).state_texts, std::vector<std::string>{"paused"});
  ASSERT_TRUE(service.set_enabled("Office_LaserJet", true));
  EXPECT_TRUE(service.queues()->at(0).state_texts.empty());
  EXPECT_EQ(printing::shown_reasons({"none", "media-low", "none"}), std::vector<std::string>{"media-low"});
}

}  // namespace printing_test
