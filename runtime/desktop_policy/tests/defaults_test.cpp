/*
 * Exercises resource kinds, the personal defaults store and the resolver, mostly through real
 * files in a scratch folder. The typical path writes a list or extension file as another program
 * would leave it, loads it, records a choice with set, saves, and compares the exact bytes on disk
 * before loading again. Since set accepts only an application that handles the kind, the fixture's
 * candidates decide which choices a test can make. ASSERT guards the steps whose result the next
 * lines depend on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "base/file_lock.hpp"
#include "desktop_policy/defaults.hpp"

namespace defaults_test {

namespace fs = std::filesystem;
using desktop_policy::defaults::AppCandidate;
using desktop_policy::defaults::DefaultAppResolver;
using desktop_policy::defaults::PersonalDefaults;
using desktop_policy::defaults::ResourceKind;

// Dereferences without a check, so it may be given only text that the constructor accepts.
ResourceKind mime(std::string_view t) { return *ResourceKind::mime(t); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id in the folder name keeps test processes running side by side apart. Within one
// process the tests use the same path one after another, which is why TearDown deletes it.
class DefaultsFile : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("defaults-test-" + std::to_string(::getpid()));
  // Built from dir, so it must stay declared after it: members are initialized in the order of
  // declaration.
  fs::path file = dir / "mimeapps.list";
  // "editor" handles only text/plain, and "browser" handles text/html and https. The tests below
  // rely on neither handling image/png or an extension.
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
  // An empty text means the constructor must refuse. Accepted text is normalized: capitals become
  // small letters, the dot before an extension goes, and the media type "x-scheme-handler/https"
  // becomes the scheme https. "tar.gz" is refused since an extension may not hold a dot.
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
  // With neither a database entry nor a table entry, the label falls back to the media type
  // itself.
  EXPECT_EQ(mime("application/pkcs10").display_label("/nonexistent-mime-root"), "application/pkcs10");
  EXPECT_EQ(ResourceKind::scheme("https")->display_label(), "Web links (https)");
}

TEST_F(DefaultsFile, SaveKeepsOtherGroupsAndKeysAndReplacesOnlyOwnKinds) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // load reads the file.
  std::ofstream(file) << "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
                         "text/plain=old.desktop;\nimage/png=viewer.desktop;\n";
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  // The id comes without its ".desktop" ending, and from the defaults group: the "other.desktop"
  // under "[Added Associations]" must not count.
  EXPECT_EQ(store->get(mime("text/plain")), "old");
  ASSERT_TRUE(store->set(mime("text/plain"), "editor", apps));
  ASSERT_TRUE(store->save_at(file));
  // The kind's line stays where it was and keeps what it listed, after the choice.
  EXPECT_EQ(read(file),
            "[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\n"
            "text/plain=editor.desktop;old.desktop;\nimage/png=viewer.desktop;\n");
  auto again = PersonalDefaults::load_at(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(mime("text/plain")), "editor");
  EXPECT_EQ(again->get(mime("image/png")), "viewer");
}

// Lists as people and other programs leave them. A choice changes its kind's line alone: the
// chosen application first, then what the line listed (each once); every other byte stays.
TEST_F(DefaultsFile, AChoiceChangesOnlyItsKindsLineOfTheList) {
  struct Case {
    std::string_view name;
    std::string before;
    ResourceKind kind;
    std::string_view app;
    std::string after;
  };
  // Used by two cases below: one kind already has a line here, the other has none. text/plain also
  // stands in a second group, where a save must not touch it.
  const std::string shared =
      "# kept by hand\n[Default Applications]\n"
      "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
      "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
      "text/plain=org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
      "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n";
  // In the second case the line lists a, editor, a, b, editor: the choice goes first, repeats are
  // dropped, "editor" counts as the same id as "editor.desktop", and "b" stays without an ending.
  // The repeated v.desktop of image/png stays, being another kind's line. In the CRLF case the key
  // keeps its capitals while the blanks around "=" and ";" go, and the line keeps its "\r\n". A
  // last line without an end gets none, unless a group must be added after it.
  const Case cases[] = {
      {"two ids on each of three kinds, a comment, another group", shared, mime("text/plain"), "editor",
       "# kept by hand\n[Default Applications]\n"
       "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
       "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
       "text/plain=editor.desktop;org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
       "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n"},
      {"an id listed twice, the chosen one among them",
       "[Default Applications]\ntext/plain=a.desktop;editor.desktop;a.desktop;b;editor;\nimage/png=v.desktop;v.desktop;\n",
       mime("text/plain"), "editor",
       "[Default Applications]\ntext/plain=editor.desktop;a.desktop;b;\nimage/png=v.desktop;v.desktop;\n"},
      {"a kind without a line goes after the group's last line, not after its blank",
       shared, *ResourceKind::scheme("https"), "browser",
       "# kept by hand\n[Default Applications]\n"
       "text/html=org.example.Browser.desktop;org.other.Browser.desktop;\n"
       "image/png=org.other.Viewer.desktop;org.zorv.ImageViewer.desktop;\n"
       "text/plain=org.example.TextEditor.desktop;org.other.Editor.desktop;\n"
       "x-scheme-handler/https=browser.desktop;\n"
       "\n[Added Associations]\ntext/plain=org.other.Editor.desktop;\n"},
      {"no group of defaults yet", "[Added Associations]\ntext/plain=x.desktop;", mime("text/plain"), "editor",
       "[Added Associations]\ntext/plain=x.desktop;\n\n[Default Applications]\ntext/plain=editor.desktop;\n"},
      {"the second line of a kind is not the one in force",
       "[Default Applications]\ntext/plain=a.desktop;\ntext/plain=b.desktop;\n", mime("text/plain"), "editor",
       "[Default Applications]\ntext/plain=editor.desktop;a.desktop;\ntext/plain=b.desktop;\n"},
      {"CRLF line ends, a key spelled with capitals and blanks, no end at the last line",
       "[Default Applications]\r\nText/Plain = a.desktop ; b.desktop\r\n# note\r\nimage/png=v.desktop;", mime("text/plain"),
       "editor", "[Default Applications]\r\nText/Plain=editor.desktop;a.desktop;b.desktop;\r\n# note\r\nimage/png=v.desktop;"},
      {"the last line, without its end, is the kind's",
       "[Default Applications]\ntext/plain=a.desktop;", mime("text/plain"), "editor",
       "[Default Applications]\ntext/plain=editor.desktop;a.desktop;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts by overwriting what the one before it saved; binary mode keeps the CRLF
    // bytes as given.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.before;
    auto store = PersonalDefaults::load_at(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set(c.kind, c.app, apps));
    ASSERT_TRUE(store->save_at(file));
    EXPECT_EQ(read(file), c.after);
    auto again = PersonalDefaults::load_at(file);
    ASSERT_TRUE(again);
    // Loading must agree with the rewritten line, also in the case with two lines for one kind,
    // where the first one counts.
    EXPECT_EQ(again->get(c.kind), c.app);
  }
}

// The pane loads the store when it opens; another program changes the list after that. A save
// of one kind is made on the list as it is then.
TEST_F(DefaultsFile, ASaveKeepsWhatAnotherProgramWroteSinceTheLoad) {
  std::ofstream(file) << "[Default Applications]\nimage/png=viewer.desktop;\n";
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  // The store still holds "viewer" for image/png from its load. Were a save to write every loaded
  // choice, it would undo the "other.desktop" put first here.
  std::ofstream(file, std::ios::trunc) << "[Default Applications]\nimage/png=other.desktop;viewer.desktop;\n"
                                          "application/pdf=reader.desktop;\n";
  // Only text/plain is chosen, so it is the only line added, after the last line that the other
  // program wrote.
  ASSERT_TRUE(store->set(mime("text/plain"), "editor", apps));
  ASSERT_TRUE(store->save_at(file));
  EXPECT_EQ(read(file), "[Default Applications]\nimage/png=other.desktop;viewer.desktop;\n"
                        "application/pdf=reader.desktop;\ntext/plain=editor.desktop;\n");
}

// Another Settings saving at the same moment holds the list's lock: the save gives up after the
// limit, names the file and leaves it as it was; once the lock is free the same save lands.
TEST_F(DefaultsFile, ASaveWhileAnotherWriterHoldsTheListGivesUpAndChangesNothing) {
  const std::string before = "[Default Applications]\ntext/plain=old.desktop;\n";
  std::ofstream(file) << before;
  // Takes the same lock file that save_at uses, so the save below meets a lock already held.
  auto held = base::lock_exclusive(dir / "mimeapps.list.lock", "mimeapps.list");
  ASSERT_TRUE(held);
  // Loading succeeds while the lock is held; only the save has to wait for it.
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(mime("text/plain"), "editor", apps));
  const auto started = std::chrono::steady_clock::now();
  const auto saved = store->save_at(file);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "mimeapps.list is in use by another program");
  // The lower bound shows that the save really waited before giving up, the upper one that it did
  // not wait on without limit. The margins allow for timer and scheduling differences.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(read(file), before);
  held->release();
  // The failed save left the choice pending in the store, so it can be saved again without another
  // call to set.
  ASSERT_TRUE(store->save_at(file));
  EXPECT_EQ(read(file), "[Default Applications]\ntext/plain=editor.desktop;old.desktop;\n");
}

// Covers both grounds for refusal: "browser" is a candidate but does not handle text/plain, and
// "missing" is no candidate at all. A refused choice must leave the store without an entry.
TEST_F(DefaultsFile, SetRefusesAnAppThatDoesNotOpenTheKind) {
  PersonalDefaults store;
  EXPECT_FALSE(store.set(mime("text/plain"), "browser", apps));
  EXPECT_FALSE(store.set(mime("text/plain"), "missing", apps));
  EXPECT_FALSE(store.get(mime("text/plain")));
}

TEST_F(DefaultsFile, MissingFileLoadsEmptyAndSaveCreatesIt) {
  // The folder "sub" does not exist either, so the load must treat that as a missing file and the
  // save must create the folder as well.
  auto store = PersonalDefaults::load_at(dir / "sub" / "mimeapps.list");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(*ResourceKind::scheme("https"), "browser", apps));
  ASSERT_TRUE(store->save_at(dir / "sub" / "mimeapps.list"));
  EXPECT_EQ(read(dir / "sub" / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=browser.desktop;\n");
}

TEST_F(DefaultsFile, UnreadableFileFailsTheSaveInsteadOfBeingReplaced) {
  fs::create_directories(file);  // a folder where the list should be
  PersonalDefaults store;
  // The choice is needed for the save to have something to write; without one it would have no
  // reason to touch the list.
  ASSERT_TRUE(store.set(mime("text/plain"), "editor", apps));
  EXPECT_FALSE(store.save_at(file));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(DefaultsFile, ResolverPrefersALivePersonalChoiceElseTheFirstHandler) {
  std::vector<AppCandidate> two = apps;
  two.push_back({"notes", "Notes", {mime("text/plain")}});
  // The resolver keeps a span and no copy, so the vector must outlive it and must not grow after
  // this point.
  const DefaultAppResolver resolver(two);
  PersonalDefaults store;
  // With no personal choice the given order decides: "editor" stands before "notes", and both
  // handle text/plain.
  EXPECT_EQ(resolver.resolve(mime("text/plain"), "", store, std::nullopt), "editor");
  ASSERT_TRUE(store.set(mime("text/plain"), "notes", two));
  EXPECT_EQ(resolver.resolve(mime("text/plain"), "", store, std::nullopt), "notes");
  // The store still says "notes", but this candidate list lacks it, so the choice is passed over
  // and the first handler is used.
  EXPECT_EQ(DefaultAppResolver(apps).resolve(mime("text/plain"), "", store, std::nullopt), "editor");
  EXPECT_FALSE(resolver.resolve(mime("image/png"), "", store, std::nullopt));
}

TEST(ResourceKinds, NoKindOutgrowsTheKeyItIsPublishedUnder) {
  // "default_apps." + the kind's text must stay within the 256 bytes a setting key may have.
  const std::string part(120, 'a');
  // 120 letters, the slash and 238 - 121 = 117 more make 238 bytes; with the 5 of "mime:" that is
  // 243, which equals 256 - 13.
  const std::string longest_mime = part + "/" + std::string(238 - 121, 'b');
  ASSERT_EQ(("mime:" + longest_mime).size(), desktop_policy::defaults::kMaxKindTextBytes);
  const auto fits = ResourceKind::mime(longest_mime);
  ASSERT_TRUE(fits);
  EXPECT_LE(13 + fits->text().size(), 256U);
  // One byte more gives 244 and must be refused, so the limit is exact and counts the form's
  // prefix too.
  EXPECT_FALSE(ResourceKind::mime(longest_mime + "b"));
  // Here the text would be 5 + 127 + 1 + 127 = 260 bytes, over the limit although neither half is
  // longer than 127.
  EXPECT_FALSE(ResourceKind::mime(std::string(127, 'a') + "/" + std::string(127, 'b')));
}

TEST_F(DefaultsFile, MediaTypesReadTheirEnglishCommentFromTheMimeDatabase) {
  const fs::path root = dir / "mime";
  fs::create_directories(root / "application");
  // The German comment stands first, so taking simply the first one would fail. The wanted comment
  // has no xml:lang, and its "&amp;" must come out as a plain "&".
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
  // The extension choice must not appear in the list, whose keys cannot name one; the load below
  // finds it through the extension file beside it.
  EXPECT_EQ(read(file), "[Default Applications]\ntext/plain=editor.desktop;\n");
  auto again = PersonalDefaults::load_at(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(pdf), "reader");
  EXPECT_EQ(again->get(mime("text/plain")), "editor");
}

// The extension file's copies kept aside, by their contents.
std::vector<std::string> kept_aside(const fs::path& extensions) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(extensions.parent_path())) {
    // Matches the extension file's own name followed by ".invalid-", whatever comes after that, so
    // the test does not depend on how the copies are told apart.
    if (entry.path().filename().string().starts_with(extensions.filename().string() + ".invalid-")) {
      out.push_back(read(entry.path()));
    }
  }
  return out;
}

TEST_F(DefaultsFile, AnUnparseableExtensionFileIsKeptAsideOnceByTheSaveThatReplacesItAndAnUnreadableOneFailsTheSave) {
  const fs::path extensions = PersonalDefaults::extensions_path(file);
  const auto pdf = *ResourceKind::extension("pdf");
  std::vector<AppCandidate> readers = apps;
  readers.push_back({"reader", "Reader", {pdf}});
  std::ofstream(extensions) << "{not json";
  // Reads, and a save of a media type, leave it alone.
  for (int i = 0; i < 10; ++i) {
    // Loading repeatedly shows that a read neither fails on the broken text nor leaves a copy
    // behind, which is checked after the loop.
    auto store = PersonalDefaults::load_at(file);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->choices().empty());
  }
  // A fresh store with only a media type chosen: its save has no extension entry to write and so
  // must leave the broken file untouched.
  PersonalDefaults plain;
  ASSERT_TRUE(plain.set(mime("text/plain"), "editor", readers));
  ASSERT_TRUE(plain.save_at(file));
  EXPECT_EQ(read(extensions), "{not json");
  EXPECT_TRUE(kept_aside(extensions).empty());

  // The save that replaces it keeps one copy; the next save has nothing to keep.
  for (int i = 0; i < 2; ++i) {
    // The first round finds the broken text, keeps it aside and writes valid JSON. The second
    // round loads that JSON, so it must not add another copy.
    auto store = PersonalDefaults::load_at(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set(pdf, "reader", readers));
    ASSERT_TRUE(store->save_at(file));
  }
  EXPECT_EQ(kept_aside(extensions), std::vector<std::string>{"{not json"});
  auto again = PersonalDefaults::load_at(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(pdf), "reader");
  // This choice was saved by the earlier store; the two extension saves since then must not have
  // disturbed the list.
  EXPECT_EQ(again->get(mime("text/plain")), "editor");

  // The file has to go first, as a folder cannot be created where a file of that name stands.
  fs::remove(extensions);
  fs::create_directories(extensions);  // a folder where the file should be
  PersonalDefaults next;
  ASSERT_TRUE(next.set(pdf, "reader", readers));
  EXPECT_FALSE(next.save_at(file));
  EXPECT_TRUE(fs::is_directory(extensions));
  // A folder in this place cannot be read, which is an error even for a load, unlike broken JSON,
  // which reads as empty.
  EXPECT_FALSE(PersonalDefaults::load_at(file));
}

TEST_F(DefaultsFile, AnExtensionChoiceChangesOnlyItsOwnEntry) {
  const fs::path extensions = PersonalDefaults::extensions_path(file);
  const auto pdf = *ResourceKind::extension("pdf");
  std::vector<AppCandidate> readers{{"reader", "Reader", {pdf}}};
  // "tar.gz" is no kind that the constructors accept, yet the entry belongs to whoever wrote it
  // and must survive the save.
  std::ofstream(extensions) << R"({"extensions":{"odt":"writer","pdf":"old","tar.gz":"archiver"}})";
  auto store = PersonalDefaults::load_at(file);
  ASSERT_TRUE(store);
  // Another program chose for ".odt" after the load.
  std::ofstream(extensions, std::ios::trunc) << R"({"extensions":{"odt":"office","pdf":"old","tar.gz":"archiver"}})";
  ASSERT_TRUE(store->set(pdf, "reader", readers));
  ASSERT_TRUE(store->save_at(file));
  // "office" shows that the save worked from the file as it was at that moment and not from the
  // loaded "writer". Only the value of pdf differs from the text written above.
  EXPECT_EQ(read(extensions), R"({"extensions":{"odt":"office","pdf":"reader","tar.gz":"archiver"}})");
  // No media type or scheme was chosen, so the save must not create a list that was not there.
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace defaults_test
