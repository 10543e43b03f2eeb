/*
 * Runs the id check, the folder listing, the manifest reader and the simulated device's registry
 * against real folders under the system's temporary directory. The fixture gives a test an empty
 * registry one level below a folder of its own; `package` fills it, and the test reads it back
 * through the launcher's functions. The level above the registry is used as well: tests place a
 * package there, or look for a folder there, to catch an id that climbs out. Tests that need no
 * folder call the id check and the parser directly.
 */
#include <algorithm>
// The launcher registry and manifests on fixture folders, and the simulated device's registry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "launcher/manifest.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "launcher/registry.hpp"
#include "sim_device/device.hpp"

namespace launcher_test {

namespace fs = std::filesystem;
using launcher::manifest::read_manifest;
using launcher::registry::list_installed;

// The folder name joins the process id and the running test's name, so tests run side by side in
// separate processes do not share a folder.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("launcher-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reaches TearDown, and process ids are reused, so leftovers are
    // cleared before the empty registry is made.
    fs::remove_all(m_dir);
    fs::create_directories(root());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Depends on `m_dir`, so it is meaningful only once SetUp has run.
  fs::path root() const { return m_dir / "packages"; }
  // Takes a whole path rather than an id, so a test can also create folders with invalid names or
  // outside the registry.
  void package(const fs::path& folder, const std::string& manifest) const {
    fs::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the text is on file before a
    // test reads it.
    std::ofstream(folder / "manifest.toml") << manifest;
  }

  fs::path m_dir;
};

TEST(PackageIds, OnlyOnePlainPathComponentOfTheAllowedBytes) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The lengths 160 and 161 sit on either side of `kMaxPackageIdBytes`. The last id ends in the
  // two UTF-8 bytes of an accented letter, which are not ASCII letters.
  const Case cases[] = {
      {"org.zorv.OnScreenKeyboard", true},
      {"a-b_c.9", true},
      {std::string(160, 'a'), true},
      {std::string(161, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../org.zorv.Other", false},
      {"org/zorv", false},
      {"org zorv", false},
      {"org.zorv.caf\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::registry::valid_package_id(c.id), c.valid) << c.id;
}

TEST_F(Registry, ListsEveryPackageFolderSortedById) {
  package(root() / "org.example.b", "app_id = \"org.example.b\"\n");
  package(root() / "org.example.a", "app_id = \"org.example.a\"\n");
  package(root() / "not a package id", "app_id = \"x\"\n");
  // The name is a valid id, so only the check for a folder can keep this entry out of the list;
  // "not a package id" above is a folder and fails on its spaces instead.
  std::ofstream(root() / "org.example.file") << "a file is no package";
  const auto listed = list_installed(root());
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].id, "org.example.a");
  EXPECT_EQ(listed[0].path, root() / "org.example.a");
  EXPECT_EQ(listed[1].id, "org.example.b");
  EXPECT_TRUE(list_installed(m_dir / "missing").empty());
}

// The folder is named "osk" while the manifest says otherwise, so the expected `app_id` can only
// come from the text. `future_key` shows that an unknown key does not make the reading fail.
TEST_F(Registry, ManifestsReadWithTheirEntryPointAndServiceMarker) {
  package(root() / "osk", R"(app_id = "org.zorv.OnScreenKeyboard"
display_name = "On-screen keyboard"
service = true
future_key = [1, 2]
[entrypoint]
gui = "bin/zorv-osk"
)");
  const auto read = read_manifest(root() / "osk");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->app_id, "org.zorv.OnScreenKeyboard");
  EXPECT_EQ(read->display_name, "On-screen keyboard");
  EXPECT_TRUE(read->service);
  EXPECT_EQ(read->entrypoint.gui_bin(), "bin/zorv-osk");

  package(root() / "bare", "app_id = \"org.example.bare\"\n[entrypoint]\ngui = \"\"\n");
  const auto bare = read_manifest(root() / "bare");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_FALSE(bare->service);
  EXPECT_FALSE(bare->display_name);
  EXPECT_FALSE(bare->entrypoint.gui_bin()) << "an empty executable is none";
}

// "Not An Extension" comes back unchanged: the parser checks that the entries are texts, not that
// they make sense. A lone text and a list of numbers are refused with different messages.
TEST(Manifests, DeclaredExtensionsSchemesAndMediaTypesAreTextListsAsWritten) {
  const auto read = launcher::manifest::parse_manifest(R"(app_id = "org.zorv.Mail"
extensions = ["eml", "Not An Extension"]
schemes = ["mailto"]
mime_types = ["message/rfc822"]
)", "mail");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->extensions, (std::vector<std::string>{"eml", "Not An Extension"}));
  EXPECT_EQ(read->schemes, (std::vector<std::string>{"mailto"}));
  EXPECT_EQ(read->mime_types, (std::vector<std::string>{"message/rfc822"}));
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"schemes = \"mailto\"\n", "schemes must be a list"},
      {"extensions = [1]\n", "extensions must hold texts"},
  };
  for (const auto& [text, error] : refused) {
    const auto bad = launcher::manifest::parse_manifest(text, "bad");
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_NE(bad.error().find(error), std::string::npos) << bad.error();
  }
}

TEST_F(Registry, UnreadableManifestsFailNamingTheFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The last text is valid apart from its size: 15 bytes before the filler and a newline after it
  // put it 16 bytes over `kMaxManifestBytes`.
  const Case cases[] = {
      {"malformed", "app_id = \"unterminated\n"},
      {"wrong-type-marker", "service = \"yes\"\n"},
      {"wrong-type-id", "app_id = 42\n"},
      {"entrypoint-not-a-table", "entrypoint = \"bin/x\"\n"},
      {"too-large", "app_id = \"x\"\n# " + std::string(launcher::manifest::kMaxManifestBytes, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    package(root() / c.name, c.text);
    const auto read = read_manifest(root() / c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_NE(read.error().find("manifest.toml"), std::string::npos) << c.name << ": " << read.error();
  }
  EXPECT_FALSE(read_manifest(root() / "absent").has_value());
}

TEST_F(Registry, DisplayNameComesFromTheRegistryElseTheIdAndNeverFromOutsideIt) {
  package(root() / "org.example.named", "display_name = \"Named app\"\n");
  package(root() / "org.example.unnamed", "app_id = \"org.example.unnamed\"\n");
  package(m_dir / "outside", "display_name = \"Outside the registry\"\n");
  using launcher::registry::display_name_for_package_id;
  EXPECT_EQ(display_name_for_package_id(root(), "org.example.named"), "Named app");
  EXPECT_EQ(display_name_for_package_id(root(), "org.example.unnamed"), "org.example.unnamed");
  EXPECT_EQ(display_name_for_package_id(root(), "org.example.missing"), "org.example.missing");
  // The package exists at exactly the place "../outside" leads to from the registry and has a
  // display name, so joining the id unchecked would return "Outside the registry" here.
  EXPECT_EQ(display_name_for_package_id(root(), "../outside"), "../outside");
}

TEST_F(Registry, SimulatedDeviceRegistryFollowsItsSection) {
  // The state file lies in the fixture's folder, so the registry made beside it is removed by
  // TearDown too.
  const sim_device::Device device = sim_device::testing::seeded(m_dir / "device.json");
  const auto seeded = launcher::registry::simulated_root(device);
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  auto listed = list_installed(*seeded);
  // The on-screen keyboard, a mail client, two editors of one name, an image viewer and a
  // package without a graphical executable.
  ASSERT_EQ(listed.size(), 6U);
  const auto osk = std::find_if(listed.begin(), listed.end(),
                                [](const auto& p) { return p.id == "org.zorv.OnScreenKeyboard"; });
  ASSERT_NE(osk, listed.end()) << "the default device holds the on-screen keyboard";
  const auto keyboard = read_manifest(osk->path);
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
  // The manifest's own id has to agree with the folder name the listing took the id from.
  EXPECT_EQ(keyboard->app_id, osk->id);
  EXPECT_TRUE(keyboard->service);
  EXPECT_TRUE(keyboard->entrypoint.gui_bin());

  const auto changed = device.update("launcher", [](sim_device::Json& section) -> std::expected<void, std::string> {
    // Replaces the whole list, so the seeded packages are dropped, and puts an invalid id ahead of
    // a valid one to show that skipping the first does not stop the second.
    section["packages"] = sim_device::Json::array(
        {{{"id", "../escape"}, {"manifest", {{"display_name", "Escaped"}}}},
         {{"id", "org.example.viewer"}, {"manifest", {{"display_name", "Viewer"}, {"entrypoint", {{"gui", "v"}}}}}}});
    return {};
  });
  ASSERT_TRUE(changed.has_value()) << changed.error();
  // The folders change only when `simulated_root` is called, so it must run again after the
  // update.
  const auto again = launcher::registry::simulated_root(device);
  ASSERT_TRUE(again.has_value()) << again.error();
  listed = list_installed(*again);
  ASSERT_EQ(listed.size(), 1U) << "the keyboard was removed and the invalid id skipped";
  EXPECT_EQ(listed[0].id, "org.example.viewer");
  EXPECT_EQ(launcher::registry::display_name_for_package_id(*again, "org.example.viewer"), "Viewer");
  // "../escape" joined to the registry would land in its parent folder, so that is where a stray
  // folder would show.
  EXPECT_FALSE(fs::exists(again->parent_path() / "escape"));
}

}  // namespace launcher_test
