// Loading the Time & Date state: the tzdata zone tables, the current zone's fallbacks and the
// automatic-time fallbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "panes/time_date/time_date_state.hpp"

namespace panes::time_date {
namespace time_date_state_test {

namespace fs = std::filesystem;
using ZoneSet = std::set<std::string, std::less<>>;

// A folder of its own for each instance, removed with everything in it by the destructor, so tests
// do not see one another's files.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six trailing X characters in place, which is why the path is first
    // copied into a writable string.
    std::string tmpl = (fs::temp_directory_path() / "time-date-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(m_path); }
  fs::path write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A
    // caller can read the file as soon as `write` returns.
    std::ofstream(m_path / name) << text;
    return m_path / name;
  }
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(ZoneTabLine, ReadsCoordinatesAndNamesOrRefusesTheLine) {
  const ZoneSet known = {"Europe/Andorra", "America/Argentina/Buenos_Aires", "Etc/UTC", "UTC", "Asia/Kolkata"};
  struct Case {
    std::string_view line;
    std::optional<ZoneEntry> expected;
  };
  // The sign covers the minutes too: "-3436" is -(34 + 36/60) = -34.6 degrees. The longer form
  // adds seconds, as in "+223200". In the label, the slash after the region becomes a middle dot
  // and underscores become spaces, while the line's trailing remark is left out.
  const Case cases[] = {
      {"AD\t+4230+00131\tEurope/Andorra", ZoneEntry{"Europe/Andorra", "Europe", "Andorra", 42'500'000, 1'516'667}},
      {"AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBuenos Aires (BA, CF)",
       ZoneEntry{"America/Argentina/Buenos_Aires", "America", "Argentina \u00B7 Buenos Aires", -34'600'000,
                 -58'450'000}},
      {"IN\t+223200+0882200\tAsia/Kolkata", ZoneEntry{"Asia/Kolkata", "Asia", "Kolkata", 22'533'333, 88'366'667}},
      {"AD\t+9001+00000\tEurope/Andorra", std::nullopt},    // more than 90 degrees north
      {"AD\t+4260+00131\tEurope/Andorra", std::nullopt},    // 60 minutes
      {"AD\t+4230+18001\tEurope/Andorra", std::nullopt},    // more than 180 degrees east
      {"AD\t+423000+1800001\tEurope/Andorra", std::nullopt},  // 180 degrees and one second east
      {"AD\t+423+00131\tEurope/Andorra", std::nullopt},     // too few latitude digits
      {"AD\t4230+00131\tEurope/Andorra", std::nullopt},     // no sign on the latitude
      {"AD\t+423000131\tEurope/Andorra", std::nullopt},     // no sign on the longitude
      {"AD\t+4a30+00131\tEurope/Andorra", std::nullopt},    // not a number
      {"AD\t+4230+00131", std::nullopt},                    // two fields
      {"AD\t+4230+00131\tEurope/Paris", std::nullopt},      // not a zone the system accepts
      {"XX\t+0000+00000\tUTC", std::nullopt},               // no region
  };
  for (const auto& c : cases) {
    // Recreated for each case: most lines name the same zone, and a zone already taken by an
    // earlier line would be refused for that reason instead of the one under test.
    ZoneSet taken;
    EXPECT_EQ(parse_zone_tab_line(known, taken, c.line), c.expected) << c.line;
  }
}

TEST(ZoneTabLine, TheFirstLineOfAZoneWinsEvenWhenItsCoordinatesAreBad) {
  const ZoneSet known = {"Europe/Andorra", "Europe/Berlin"};
  const auto entries = zone_tab_entries(known,
                                        "# comment\n"
                                        "AD\t+4230+00131\tEurope/Andorra\n"
                                        "AD\t+1000+01000\tEurope/Andorra\n"
                                        "   \n"
                                        "DE\t+9930+01322\tEurope/Berlin\n"
                                        "DE\t+5230+01322\tEurope/Berlin\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].zone, "Europe/Andorra");
  EXPECT_EQ(entries[0].latitude, 42'500'000);
}

// The longitudes are -10, -1, -1, 10, 20 and 20 degrees. The tie at -1 is settled by latitude, +10
// before -10, and the two zones sharing one point are settled by name, "A/Same" before "B/Same".
TEST(ZoneTabLine, EntriesRunWestToEastThenNorthToSouthThenByName) {
  const ZoneSet known = {"A/East", "A/North", "A/South", "A/West", "B/Same", "A/Same"};
  const auto entries = zone_tab_entries(known,
                                        "X\t+1000+01000\tA/East\n"
                                        "X\t-1000-00100\tA/South\n"
                                        "X\t+1000-00100\tA/North\n"
                                        "X\t+0000-01000\tA/West\n"
                                        "X\t+2000+02000\tB/Same\n"
                                        "X\t+2000+02000\tA/Same\n");
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.zone);
  EXPECT_EQ(order, (std::vector<std::string>{"A/West", "A/North", "A/South", "A/East", "A/Same", "B/Same"}));
}

TEST(ZoneTab, FallsBackOnZoneTabAndIsEmptyWithoutEither) {
  TempDir dir;
  const auto zone = dir.write("zone.tab", "AD\t+4230+00131\tEurope/Andorra\n");
  // The first table names a file that was not written, so the single entry can only come from the
  // second.
  const os_actions::time::ZoneTables tables{.zone1970 = dir.path() / "missing.tab", .zone = zone};
  EXPECT_EQ(read_zone_tab({"Europe/Andorra"}, tables).size(), 1u);
  EXPECT_TRUE(read_zone_tab({"Europe/Andorra"}, {dir.path() / "a", dir.path() / "b"}).empty());
}

// A loader whose service reports nothing and whose files live in a temporary folder.
struct Sources {
  // Owned here so that the files exist for as long as the loader's paths refer to them.
  TempDir dir;
  LoadSources sources;
  Sources() {
    // An empty report is a successful answer with no fields set, which differs from the failure
    // that `ntp` returns below.
    sources.status = [] { return os_actions::time::TimeSyncStatus{}; };
    sources.ntp = [] { return std::expected<bool, std::string>(std::unexpected("no time service")); };
    sources.zones = [] { return std::vector<std::string>{"Europe/Andorra", "Europe/Berlin"}; };
    sources.locale = [] { return settings_app::Locale{}; };
    // Neither path exists yet. A test creates the one it needs, and leaving both out exercises the
    // last fallback.
    sources.etc_timezone = dir.path() / "timezone";
    sources.localtime = dir.path() / "localtime";
    // Asia/Tokyo has coordinates here but is missing from the service's zone list, so it can reach
    // the table only by being the current zone.
    sources.tables = {dir.write("zone1970.tab", "AD\t+4230+00131\tEurope/Andorra\nXX\t+0000+00000\tAsia/Tokyo\n"),
                      dir.path() / "none"};
  }
};

TEST(LoadState, AServiceThatSaysNothingLeavesAutomaticTimeUnknownAndTheFilesNameTheZone) {
  Sources s;
  // The blanks around the name check that the file's content is trimmed before it is used as a
  // zone.
  s.dir.write("timezone", "  Asia/Tokyo \n");
  const auto state = load_state(s.sources);
  EXPECT_FALSE(state.automatic_time.has_value());
  EXPECT_FALSE(state.toggle_automatic_time);
  EXPECT_EQ(state.current_zone, "Asia/Tokyo");
  EXPECT_EQ(state.placeholder_zone, "Asia/Tokyo");
  // A zone the service does not list is still offered, in sorted position, and may reach the map.
  EXPECT_EQ(state.zones, (std::vector<std::string>{"Asia/Tokyo", "Europe/Andorra", "Europe/Berlin"}));
  ASSERT_EQ(state.zone_table.size(), 2u);
  // Rows run west to east: Tokyo's made-up longitude of 0 comes before Andorra's 1.516667 degrees.
  EXPECT_EQ(state.zone_table[0].zone, "Asia/Tokyo");
}

TEST(LoadState, TheServiceAndTheLocaleDecideWhenTheySpeak) {
  Sources s;
  s.sources.status = [] {
    return os_actions::time::TimeSyncStatus{.time_zone = "Europe/Berlin", .automatic_time = false};
  };
  s.sources.locale = [] {
    settings_app::Locale l;
    l.time_format = settings_app::TimeFormat::H12;
    return l;
  };
  // A competing answer: the file names Tokyo, but the service's Berlin has to win.
  s.dir.write("timezone", "Asia/Tokyo\n");
  const auto state = load_state(s.sources);
  // Comparing the optional with `false` also fails when it is empty, so a reported "off" is kept
  // apart from "unknown".
  EXPECT_EQ(state.automatic_time, false);
  EXPECT_FALSE(state.clock_24h);
  EXPECT_FALSE(state.toggle_clock_24h);
  EXPECT_EQ(state.current_zone, "Europe/Berlin");
  // Tokyo was not added, because only the zone that ends up current is merged into the list.
  EXPECT_EQ(state.zones.size(), 2u);
}

TEST(LoadState, NtpAnswersWhenTheStatusLeavesAutomaticTimeOpen) {
  Sources s;
  // The status stays the empty report from `Sources`, so this is the only answer about automatic
  // time.
  s.sources.ntp = [] { return std::expected<bool, std::string>(false); };
  EXPECT_EQ(load_state(s.sources).automatic_time, false);
}

TEST(LoadState, TheLocaltimeLinkDecidesWhenTheTimezoneFileIsBlank) {
  struct Case {
    std::string link;
    std::string zone;
  };
  // The zone is taken from the link's own text: what follows the zoneinfo folder, or the whole
  // target for a bare "UTC". A link to the folder itself yields an empty zone.
  const Case cases[] = {
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/", ""},
      {"UTC", "UTC"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since `create_symlink` throws when the link name already exists.
    Sources s;
    s.dir.write("timezone", " \n\t");
    fs::create_symlink(c.link, s.dir.path() / "localtime");
    const auto state = load_state(s.sources);
    EXPECT_EQ(state.current_zone, c.zone) << c.link;
    if (c.zone.empty()) {
      // An empty current zone must not be merged into the list as a blank choice.
      EXPECT_EQ(state.zones, (std::vector<std::string>{"Europe/Andorra", "Europe/Berlin"}));
    }
  }
}

// With neither a timezone file nor a localtime link, the built-in zone is used. The failed zone
// listing then leaves that zone as the only choice, so the selector still has an entry.
TEST(LoadState, NothingReadableFallsBackOnAmsterdamWithAnEmptyTable) {
  Sources s;
  s.sources.zones = [] { return std::expected<std::vector<std::string>, std::string>(std::unexpected("down")); };
  s.sources.tables = {s.dir.path() / "a", s.dir.path() / "b"};
  const auto state = load_state(s.sources);
  EXPECT_EQ(state.current_zone, "Europe/Amsterdam");
  EXPECT_EQ(state.zones, std::vector<std::string>{"Europe/Amsterdam"});
  EXPECT_TRUE(state.zone_table.empty());
}

}  // namespace panes::time_date

}  // namespace time_date_state_test
