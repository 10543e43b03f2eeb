/*
 * Exercises the simulated time service: listing zones, changing the zone and automatic time, and
 * finding the configured zone of a machine. A fixture writes two small zone tables and names a
 * device file in a temporary directory; services built on them read the tables to check a zone and
 * keep their settings in the device file. Since each request goes to a newly built service, a
 * change is seen later through that file. Tests that read settings seed the file first, while the
 * refusal test leaves it absent to show that nothing was written.
 */
#include "os_actions/time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim_device/tests/temp_dir.hpp"
#include "harness/peer_guard.hpp"

namespace time_test {

namespace fs = std::filesystem;
using os_actions::time::SimulatedTime;
using os_actions::time::ZoneTables;
using sim_device::Device;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

// The zone name is the third tab-separated column. Among the good rows are ones the reader must
// skip: comments, an empty line, a line of blanks, a row with too few columns, and a name that
// climbs out of the zone directory. A good row follows the bad ones, so a reader that stopped at
// the first of them would lose Asia/Tokyo.
constexpr const char* kZone1970 =
    "# tzdb timezone descriptions\n"
    "#codes\tcoordinates\tTZ\tcomments\n"
    "DE,DK,NO,SE,SJ\t+5230+01322\tEurope/Berlin\tmost of Germany\n"
    "BE,LU,NL\t+5050+00420\tEurope/Brussels\n"
    "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBuenos Aires (BA, CF)\n"
    "\n"
    "   \t  \n"
    "XX\tno-zone-column\n"
    "XX\t+0000+00000\t../../etc/passwd\n"
    "JP\t+353916+1394441\tAsia/Tokyo\n";

// Europe/Berlin is in both tables and tests the removal of duplicates; Europe/Amsterdam is just in
// this one and shows that the second table is read even when the first exists.
constexpr const char* kZoneTab =
    "# older table\n"
    "NL\t+5222+00454\tEurope/Amsterdam\n"
    "DE\t+5230+01322\tEurope/Berlin\tGermany (most areas)\n";

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The directory is declared first because the paths after it are built from it, and members are
// initialised in order of declaration. The tables are written here, but the device file is not, so
// its existence later means something created it.
struct Fixture {
  TempDir dir;
  ZoneTables tables{dir.path() / "zone1970.tab", dir.path() / "zone.tab"};
  fs::path state = dir.path() / "device.json";
  Fixture() {
    write(tables.zone1970, kZone1970);
    write(tables.zone, kZoneTab);
  }
  // Builds a new service on the same path for each call, so a value read back cannot come from an
  // object that an earlier call left behind.
  SimulatedTime service() { return SimulatedTime(Device(state), tables); }
  // The device file as the first change, or the program's start, seeds it.
  void seed() const { ASSERT_TRUE(Device(state).seed()); }
};

TEST(TimeZones, ListJoinsBothTablesSortedWithoutDuplicatesOrUnsafeNames) {
  Fixture f;
  auto zones = f.service().list_timezones();
  ASSERT_TRUE(zones) << zones.error();
  // The tables' zones, and those of no country that no table names ("UTC", "Etc/UTC"), in one
  // sorted list without repeats: the zone check searches it by halves.
  std::vector<std::string> expected{"America/Argentina/Buenos_Aires", "Asia/Tokyo", "Europe/Amsterdam",
                                    "Europe/Berlin", "Europe/Brussels"};
  expected.insert(expected.end(), os_actions::time::kZonesOfNoCountry.begin(),
                  os_actions::time::kZonesOfNoCountry.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*zones, expected);
  // In a sorted list equal names stand next to each other, so checking neighbours is enough to
  // find any repeat.
  EXPECT_TRUE(std::adjacent_find(zones->begin(), zones->end()) == zones->end());
  for (const std::string_view zone : {"UTC", "Etc/UTC", "Etc/GMT-14", "Etc/GMT+12"}) {
    EXPECT_TRUE(std::binary_search(zones->begin(), zones->end(), zone)) << zone;
  }
  for (const auto& z : *zones) EXPECT_TRUE(os_actions::time::is_plain_zone_name(z)) << z;
}

TEST(TimeZones, ListFallsBackToTheOlderTableAndFailsWithoutEither) {
  Fixture f;
  // With the newer table gone, Brussels, Tokyo and Buenos Aires drop out and the two zones of the
  // older table remain, beside those of no country.
  fs::remove(f.tables.zone1970);
  auto zones = f.service().list_timezones();
  ASSERT_TRUE(zones);
  std::vector<std::string> expected{"Europe/Amsterdam", "Europe/Berlin"};
  expected.insert(expected.end(), os_actions::time::kZonesOfNoCountry.begin(),
                  os_actions::time::kZonesOfNoCountry.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*zones, expected);
  fs::remove(f.tables.zone);
  auto none = f.service().list_timezones();
  ASSERT_FALSE(none);
  // With neither table the result is an error, not a list holding just the zones of no country.
  EXPECT_EQ(none.error(), os_actions::time::kNoZoneTables);
}

TEST(TimeZones, SystemTablesListTheDefaultZoneWhenInstalled) {
  ZoneTables system;
  ZORV_REQUIRE_PEER(fs::exists(system.zone1970) || fs::exists(system.zone),
                    "the tzdata package is not installed (no zone tables)");
  auto zones = os_actions::time::read_zone_names(system);
  ASSERT_TRUE(zones);
  EXPECT_TRUE(std::binary_search(zones->begin(), zones->end(), std::string("Europe/Berlin")));
  for (const auto& z : *zones) EXPECT_TRUE(os_actions::time::is_plain_zone_name(z)) << z;
}

TEST(TimeZones, SetTimezoneRefusesBadNamesBeforeTouchingTheDevice) {
  struct Case {
    std::string zone;
    std::string_view error;
  };
  // The names with kInvalidZoneName fail on their form; the last two are well formed but absent
  // from the tables, the second because case matters. The explicit length 15 is 13 letters of
  // "Europe/Berlin", the zero byte and the "x"; without it the string would end at the zero byte
  // and be a valid zone.
  const Case cases[] = {
      {"../etc", os_actions::time::kInvalidZoneName},
      {"/etc/passwd", os_actions::time::kInvalidZoneName},
      {"/usr/share/zoneinfo/Europe/Berlin", os_actions::time::kInvalidZoneName},
      {"Europe/../../etc/shadow", os_actions::time::kInvalidZoneName},
      {"Europe//Berlin", os_actions::time::kInvalidZoneName},
      {"Europe/Berlin/", os_actions::time::kInvalidZoneName},
      {"Europe/Ber lin", os_actions::time::kInvalidZoneName},
      {std::string("Europe/Berlin\0x", 15), os_actions::time::kInvalidZoneName},
      {"", os_actions::time::kInvalidZoneName},
      {"Mars/Olympus_Mons", os_actions::time::kUnknownZone},
      {"europe/berlin", os_actions::time::kUnknownZone},
  };
  for (const auto& c : cases) {
    // A new, unseeded fixture for each case keeps the device file absent, so one refused zone that
    // got through cannot affect the next check.
    Fixture f;
    auto set = f.service().set_timezone(c.zone);
    ASSERT_FALSE(set) << c.zone;
    EXPECT_EQ(set.error(), c.error) << c.zone;
    EXPECT_FALSE(fs::exists(f.state)) << "refused zone reached the device: " << c.zone;
  }
}

TEST(TimeZones, SetTimezoneChangesTheSimulatedZoneAndPersists) {
  Fixture f;
  f.seed();
  ASSERT_EQ(f.service().get_time_sync_status()->time_zone, "Europe/Berlin");
  ASSERT_TRUE(f.service().set_timezone("America/Argentina/Buenos_Aires"));
  EXPECT_EQ(f.service().get_time_sync_status()->time_zone, "America/Argentina/Buenos_Aires");
  // Looks at the raw file as well, so the test does not rest on the service agreeing with itself.
  EXPECT_NE(slurp(f.state).find("America/Argentina/Buenos_Aires"), std::string::npos);
}

TEST(TimeZones, SetNtpChangesAutomaticTime) {
  Fixture f;
  f.seed();
  EXPECT_EQ(f.service().get_ntp(), true);
  ASSERT_TRUE(f.service().set_ntp(false));
  EXPECT_EQ(f.service().get_ntp(), false);
  auto status = f.service().get_time_sync_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->automatic_time, false);
  // Switching automatic time off also ends the synchronized state, while the configured source
  // stays reported.
  EXPECT_EQ(status->synchronized, false);
  EXPECT_EQ(status->source, "pool.ntp.org");
}

TEST(TimeZones, ProcessBackendUsesTheDeviceTheEnvironmentNames) {
  Fixture f;
  // The variable has to be set before the free function below is called, as that call is given no
  // path and must find the seeded file through it.
  ScopedEnv env(sim_device::kPathEnv, f.state.c_str());
  f.seed();
  os_actions::time::install(nullptr);
  auto status = os_actions::time::get_time_sync_status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->time_zone, "Europe/Berlin");
  EXPECT_TRUE(fs::exists(f.state));
}

TEST(TimeZones, ConfiguredZoneComesFromEtcTimezoneThenTheLocaltimeLink) {
  TempDir dir;
  fs::path tz = dir.path() / "timezone";
  fs::path link = dir.path() / "localtime";
  write(tz, "  Europe/Lisbon \n");
  fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link);
  // The blanks around the name are trimmed, and the file wins although the link names another
  // zone.
  EXPECT_EQ(os_actions::time::read_configured_zone(tz, link), "Europe/Lisbon");
  // A file with nothing but blanks counts as no answer, so the link decides: its zone is the part
  // of the target after "zoneinfo/".
  write(tz, " \n");
  EXPECT_EQ(os_actions::time::read_configured_zone(tz, link), "Asia/Tokyo");
  fs::remove(link);
  fs::create_symlink("/usr/share/zoneinfo/", link);
  // A link to the zone directory itself leaves nothing after the prefix and gives an empty name,
  // which differs from the nullopt below, where neither source exists.
  EXPECT_EQ(os_actions::time::read_configured_zone(tz, link), "");
  fs::remove(link);
  EXPECT_EQ(os_actions::time::read_configured_zone(tz, link), std::nullopt);
}

}  // namespace time_test
