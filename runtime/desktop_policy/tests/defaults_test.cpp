#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "desktop_policy/defaults.hpp"

namespace defaults_test {

namespace fs = std::filesystem;
using desktop_policy::defaults::AppCandidate;
using desktop_policy::defaults::DefaultAppResolver;
using desktop_policy::defaults::PersonalDefaults;
using desktop_policy::defaults::ResourceKind;

ResourceKind mime(std::string_view t) { return *ResourceKind::mime(t); }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DefaultsFile : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("defaults-test-" + std::to_string(::getpid()));
  fs::path file = dir / "mimeapps.list";
  std::vector<AppCandidate> apps{{"editor", "Editor", {mime("text/plain")}},
                                 {"browser", "Browser", {mime("text/html"), *ResourceKind::scheme("https")}}};
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST(ResourceKinds, ConstructorsRefuseWhatIsNoKindAndSchemesTravelAsMediaTypes) {
  struct Case {
    std::optional<ResourceKind> kind;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {ResourceKind::mime("Text/Plain"), "mime:text/plain"},
      {ResourceKind::mime("x-scheme-handler/https"), "scheme:https"},
      {ResourceKind::mime("text"), std::nullopt},
      {ResourceKind::mime("text/pl ain"), std::nullopt},
      {ResourceKind::mime("/plain"), std::nullopt},
      {ResourceKind::scheme("1http"), std::nullopt},
      {ResourceKind::scheme("web+app"), "scheme:web+app"},
      {ResourceKind::extension(".PDF"), "extension:pdf"},
      {ResourceKind::extension("tar.gz"), std::nullopt},
      {ResourceKind::parse("mime:application/xhtml+xml"), "mime:application/xhtml+xml"},
      {ResourceKind::parse("bogus:x"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind ? std::optional(c.kind->text()) : std::nullopt, c.text);
  }
  // Without a MIME database the small table names the kind.
  EXPECT_EQ(mime("application/pdf").display_label("/nonexistent-mime-root"), "PDF documents");
  EXPECT_EQ(mime("application/pkcs10").display_label("/nonexistent-mime-root"), "application/pkcs10");
  EXPECT_EQ(ResourceKind::scheme("https")->display_label(), "Web links (https)");
}

TEST_F(DefaultsFile, SaveKeepsOtherGroupsAndKeysAndReplacesOnlyOwnKinds) {
  std::ofstream(file) << "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
                         "text/plain=old.desktop;\nimage/png=viewer.desktop;\n";
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get(mime("text/plain")), "old");
  ASSERT_TRUE(store->set(mime("text/plain"), "editor", apps));
  ASSERT_TRUE(store->save_at(file));
  EXPECT_EQ(read(file),
            "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
            "image/png=viewer.desktop;\ntext/plain=editor.desktop;\n");
  auto again = PersonalDefaults::load_at(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(mime("text/plain")), "editor");
  EXPECT_EQ(again->get(mime("image/png")), "viewer");
}

TEST_F(DefaultsFile, SetRefusesAnAppThatDoesNotOpenTheKind) {
  PersonalDefaults store;
  EXPECT_FALSE(store.set(mime("text/plain"), "browser", apps));
  EXPECT_FALSE(store.set(mime("text/plain"), "missing", apps));
  EXPECT_FALSE(store.get(mime("text/plain")));
}

TEST_F(DefaultsFile, MissingFileLoadsEmptyAndSaveCreatesIt) {
  auto store = PersonalDefaults::load_at(dir / "sub" / "mimeapps.list");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(*ResourceKind::scheme("https"), "browser", apps));
  ASSERT_TRUE(store->save_at(dir / "sub" / "mimeapps.list"));
  EXPECT_EQ(read(dir / "sub" / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=browser.desktop;\n");
}

TEST_F(DefaultsFile, UnreadableFileFailsTheSaveInsteadOfBeingReplaced) {
  fs::create_directories(file);  // a folder where the list should be
  PersonalDefaults store;
  ASSERT_TRUE(store.set(mime("text/plain"), "editor", apps));
  EXPECT_FALSE(store.save_at(file));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(DefaultsFile, ResolverPrefersALivePersonalChoiceElseTheFirstHandler) {
  std::vector<AppCandidate> two = apps;
  two.push_back({"notes", "Notes", {mime("text/plain")}});
  const DefaultAppResolver resolver(two);
  PersonalDefaults store;
  EXPECT_EQ(resolver.resolve(mime("text/plain"), "", store, std::nullopt), "editor");
  ASSERT_TRUE(store.set(mime("text/plain"), "notes", two));
  EXPECT_EQ(resolver.resolve(mime("text/plain"), "", store, std::nullopt), "notes");
  EXPECT_EQ(DefaultAppResolver(apps).resolve(mime("text/plain"), "", store, std::nullopt), "editor");
  EXPECT_FALSE(resolver.resolve(mime("image/png"), "", store, std::nullopt));
}

TEST(ResourceKinds, NoKindOutgrowsTheKeyItIsPublishedUnder) {
  // "default_apps." + the kind's text must stay within the 256 bytes a setting key may have.
  const std::string part(120, 'a');
  const std::string longest_mime = part + "/" + std::string(238 - 121, 'b');
  ASSERT_EQ(("mime:" + longest_mime).size(), desktop_policy::defaults::kMaxKindTextBytes);
  const auto fits = ResourceKind::mime(longest_mime);
  ASSERT_TRUE(fits);
  EXPECT_LE(13 + fits->text().size(), 256U);
  EXPECT_FALSE(ResourceKind::mime(longest_mime + "b"));
  EXPECT_FALSE(ResourceKind::mime(std::string(127, 'a') + "/" + std::string(127, 'b')));
}

TEST_F(DefaultsFile, MediaTypesReadTheirEnglishCommentFromTheMimeDatabase) {
  const fs::path root = dir / "mime";
  fs::create_directories(root / "application");
  std::ofstream(root / "application" / "pkcs10.xml")
      << "<?xml version=\"1.0\"?>\n<mime-type type=\"application/pkcs10\">\n"
         "  <comment xml:lang=\"de\">PKCS#10-Zertifikatsanforderung</comment>\n"
         "  <comment>PKCS#10 certification request &amp; key</comment>\n</mime-type>\n";
  // A file with no English comment falls back on the table.
  std::ofstream(root / "application" / "pdf.xml") << "<mime-type><comment xml:lang=\"fr\">PDF</comment></mime-type>";
  EXPECT_EQ(mime("application/pkcs10").display_label(root), "PKCS#10 certification request & key");
  EXPECT_EQ(mime("application/pdf").display_label(root), "PDF documents");
}

TEST_F(DefaultsFile, ExtensionChoicesSurviveSaveAndLoadBesideTheList) {
  const auto pdf = *ResourceKind::extension("pdf");
  std::vector<AppCandidate> readers = apps;
  readers.push_back({"reader", "Reader", {pdf}});
  PersonalDefaults store;
  ASSERT_TRUE(store.set(pdf, "reader", readers));
  ASSERT_TRUE(store.set(mime("text/plain"), "editor", readers));
  ASSERT_TRUE(store.save_at(file));
  EXPECT_EQ(read(file), "[Default Applications]\ntext/plain=editor.desktop;\n");
  auto again = PersonalDefaults::load_at(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(pdf), "reader");
  EXPECT_EQ(again->get(mime("text/plain")), "editor");
}

TEST_F(DefaultsFile, AnUnparseableExtensionFileIsKeptAsideAndAnUnreadableOneFailsTheSave) {
  const fs::path extensions = PersonalDefaults::extensions_path(file);
  std::ofstream(extensions) << "{not json";
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->choices().empty());
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(extensions.filename().string() + ".invalid-")) {
      kept = read(entry.path()) == "{not json";
    }
  }
  EXPECT_TRUE(kept);

  fs::remove(extensions);
  fs::create_directories(extensions);  // a folder where the file should be
  const auto pdf = *ResourceKind::extension("pdf");
  std::vector<AppCandidate> readers{{"reader", "Reader", {pdf}}};
  PersonalDefaults next;
  ASSERT_TRUE(next.set(pdf, "reader", readers));
  EXPECT_FALSE(next.save_at(file));
  EXPECT_TRUE(fs::is_directory(extensions));
  EXPECT_FALSE(PersonalDefaults::load_at(file));
}

}  // namespace defaults_test
