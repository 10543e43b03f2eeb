/*
 * Exercises the document through its public interface alone: writes go in by put, put_object,
 * splice_text and delete_key, and come back through reads, change hashes or the text dump. Writes
 * stay pending until commit or heads closes them into a change, so the order of calls matters
 * wherever hashes or counts are checked. Each test builds its own documents, and object ids
 * returned by put_object are the handles for later calls. One test pins literal hashes, which
 * makes it sensitive to how operations are encoded as well as to what the document ends up
 * holding.
 */
#include "collab_doc/document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace collab_doc {
namespace document_test {

TEST(DocumentTest, ScalarsKeepTheirKind) {
  Document doc;
  ASSERT_TRUE(doc.put(ROOT, "b", true));
  ASSERT_TRUE(doc.put(ROOT, "f", 1.0));
  // The integer kind is spelled out because the constructor from plain int is deleted; a bare 1
  // would not compile.
  ASSERT_TRUE(doc.put(ROOT, "i", std::int64_t{1}));
  // A literal picks the const char* constructor; without that one, the pointer would convert to
  // bool and be stored as true.
  ASSERT_TRUE(doc.put(ROOT, "s", "x"));
  EXPECT_EQ(std::get<ScalarValue>(**doc.get(ROOT, "b")).kind(), ScalarKind::Bool);
  EXPECT_EQ(std::get<ScalarValue>(**doc.get(ROOT, "f")).kind(), ScalarKind::F64);
  EXPECT_EQ(std::get<ScalarValue>(**doc.get(ROOT, "i")).kind(), ScalarKind::Int);
  // Both hold one, but in different alternatives of the variant, and variants with different
  // indexes compare unequal.
  EXPECT_NE(std::get<ScalarValue>(**doc.get(ROOT, "f")), std::get<ScalarValue>(**doc.get(ROOT, "i")));
  // The outer expected succeeds and the inner optional is empty: a missing key is an answer, not
  // an error.
  EXPECT_FALSE(doc.get(ROOT, "missing")->has_value());
}

TEST(DocumentTest, TextSplicesCountCodePoints) {
  Document doc;
  auto id = doc.put_object(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(id);
  ASSERT_TRUE(doc.splice_text(*id, 0, 0, "héllo"));
  // In UTF-8 the é takes two bytes, so the text has 6 bytes but 5 code points. Deleting one unit
  // at position 1 must remove both bytes; counting bytes would leave a stray one behind.
  ASSERT_TRUE(doc.splice_text(*id, 1, 1, "e"));
  EXPECT_EQ(*doc.text(*id), "hello");
  EXPECT_EQ(*doc.length(*id), 5u);
  // Position 4 plus 2 deletions reaches 6, past the length of 5. The call fails as a whole, so the
  // last character is not removed either.
  EXPECT_FALSE(doc.splice_text(*id, 4, 2, ""));
  EXPECT_EQ(*doc.text(*id), "hello");
}

TEST(DocumentTest, InvalidUtf8BecomesReplacementCharacter) {
  Document doc;
  auto id = *doc.put_object(ROOT, "t", ObjType::Text);
  // The literal is split because a hex escape takes every hex digit after it, and b is one. The
  // byte 0xFF never occurs in valid UTF-8.
  ASSERT_TRUE(doc.splice_text(id, 0, 0, std::string("a\xff" "b")));
  EXPECT_EQ(*doc.text(id), "a\xEF\xBF\xBD" "b");
}

TEST(DocumentTest, ReplacedObjectIsGone) {
  Document doc;
  auto map = *doc.put_object(ROOT, "m", ObjType::Map);
  auto inner = *doc.put_object(map, "t", ObjType::Text);
  // Overwriting the entry drops the whole subtree: the id of the map and that of the text nested
  // inside it both stop resolving.
  ASSERT_TRUE(doc.put(ROOT, "m", "now a string"));
  EXPECT_EQ(doc.text(inner).error().kind, Error::Kind::NoSuchObject);
  EXPECT_EQ(doc.get(map, "t").error().kind, Error::Kind::NoSuchObject);
}

TEST(DocumentTest, WrongObjectTypeIsAnError) {
  Document doc;
  auto text = *doc.put_object(ROOT, "t", ObjType::Text);
  EXPECT_EQ(doc.get(text, "k").error().kind, Error::Kind::WrongObjectType);
  EXPECT_EQ(doc.text(ROOT).error().kind, Error::Kind::WrongObjectType);
  // An id that was never handed out gives a different kind from an existing object of the wrong
  // type, and writes report it just as reads do.
  EXPECT_EQ(doc.put(ObjId{999}, "k", true).error().kind, Error::Kind::NoSuchObject);
}

TEST(DocumentTest, CommitTurnsPendingOperationsIntoOneHead) {
  Document doc;
  // With nothing pending, neither heads nor commit makes an empty change.
  EXPECT_TRUE(doc.heads().empty());
  EXPECT_FALSE(doc.commit());
  ASSERT_TRUE(doc.put(ROOT, "a", true));
  ASSERT_TRUE(doc.put(ROOT, "b", false));
  EXPECT_EQ(doc.pending_ops(), 2u);
  auto first = doc.commit();
  ASSERT_TRUE(first);
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*first});
  ASSERT_TRUE(doc.put(ROOT, "a", false));
  auto second = doc.commit();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The second change builds on the first and replaces it as head, so there is one head although
  // two changes are counted.
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*second});
  EXPECT_EQ(doc.change_count(), 2u);
}

TEST(DocumentTest, ReadingHeadsCommitsTheOpenTransaction) {
  Document doc;
  ASSERT_TRUE(doc.put(ROOT, "a", true));
  // This has to come before the call to heads, which would close the transaction and give the
  // document a head.
  EXPECT_TRUE(doc.committed_heads().empty());
  const auto heads = doc.heads();
  EXPECT_EQ(heads.size(), 1u);
  EXPECT_EQ(doc.pending_ops(), 0u);
  // Nothing is pending any more, so a second read makes no further change and returns the same
  // heads.
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(to_hex(heads[0]).size(), 64u);
}

TEST(DocumentTest, SameChangesFromSameActorHashAlike) {
  const ActorId actor{1, 2, 3};
  Document a(actor), b(actor);
  for (auto* d : {&a, &b}) {
    ASSERT_TRUE(d->put(ROOT, "k", 0.5));
    d->commit();
  }
  EXPECT_EQ(a.heads(), b.heads());
  // The operation is the same as above and only the actor differs, which must be enough to change
  // the hash.
  Document c(ActorId{9});
  ASSERT_TRUE(c.put(ROOT, "k", 0.5));
  c.commit();
  EXPECT_NE(a.heads(), c.heads());
}

// The hashes name changes that other copies of a document refer to, so the way they are computed
// must never drift: these were taken from a fixed history and stay the same whatever computes them.
TEST(DocumentTest, ChangeHashesOfAFixedHistoryNeverChange) {
  // The actor is fixed because it feeds into the hash; a random one would give new hashes on each
  // run.
  const ActorId actor{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 1, 2, 3, 4, 5, 6, 7, 8};
  Document doc(actor);
  struct Step {
    const char* what;
    std::function<void(Document&)> apply;
    const char* head;
  };
  // Filled in by the second step and used by the third, so it lives outside the lambdas, which
  // capture it by reference. The steps therefore depend on their order.
  ObjId text{};
  const std::vector<Step> steps = {
      {"every scalar kind",
       [](Document& d) {
         ASSERT_TRUE(d.put(ROOT, "null", ScalarValue{}));
         ASSERT_TRUE(d.put(ROOT, "bool", true));
         ASSERT_TRUE(d.put(ROOT, "int", std::int64_t{-42}));
         // The largest 64-bit unsigned value, 2^64 - 1, which no signed 64-bit integer can hold.
         ASSERT_TRUE(d.put(ROOT, "uint", std::uint64_t{18446744073709551615u}));
         ASSERT_TRUE(d.put(ROOT, "f64", 0.1));
         ASSERT_TRUE(d.put(ROOT, "str", "Grüße"));
         ASSERT_TRUE(d.put(ROOT, "bytes", std::vector<std::uint8_t>{0, 255, 7}));
       },
       "a8d6af3756db1411324c93708a9cba3fde893d05f70cd659645662af8a21ed6f"},
      {"a nested map and a text",
       [&text](Document& d) {
         const auto map = d.put_object(ROOT, "map", ObjType::Map);
         ASSERT_TRUE(map);
         ASSERT_TRUE(d.put(*map, "volume", 0.75));
         const auto made = d.put_object(ROOT, "text", ObjType::Text);
         ASSERT_TRUE(made);
         text = *made;
         ASSERT_TRUE(d.splice_text(text, 0, 0, "hello wörld"));
       },
       "65d020f3570b99b00c25ac6d44314f9958bbe5612cce3514d2318b8e8a45dfd6"},
      {"an edit and a deletion",
       [&text](Document& d) {
         // Code points 6 to 10 are "wörld", so the text becomes "hello there".
         ASSERT_TRUE(d.splice_text(text, 6, 5, "there"));
         ASSERT_TRUE(d.delete_key(ROOT, "null"));
         ASSERT_TRUE(d.put(ROOT, "bool", false));
       },
       "a1a81d7ee14f7721127651ded3be9dc0800a5f24c54c2390943bafc9d2862016"},
      {"an empty string", [](Document& d) { ASSERT_TRUE(d.put(ROOT, "", "")); },
       "35067221af1d858ebd045bd52486af306d702adc0c8f8fc79d66b9de1594eb66"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A failed ASSERT inside a step returns from that lambda only; the loop still goes on to
    // commit and compare, and the trace above names the step.
    step.apply(doc);
    const auto hash = doc.commit();
    ASSERT_TRUE(hash);
    EXPECT_EQ(to_hex(*hash), step.head);
    ASSERT_EQ(doc.heads().size(), 1u);
    EXPECT_EQ(to_hex(doc.heads()[0]), step.head);
  }
}

// Two programs editing one document must never take the same actor id.
TEST(DocumentTest, NewDocumentsDrawDifferentActors) {
  const Document a;
  const Document b;
  EXPECT_NE(a.actor_id(), b.actor_id());
  // Two ids could differ while one was left at its default, so that case is checked separately.
  EXPECT_NE(a.actor_id(), ActorId{});
}

TEST(DocumentTest, CloneIsIndependent) {
  Document doc;
  auto t = *doc.put_object(ROOT, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(t, 0, 0, "one"));
  Document copy = doc.clone();
  EXPECT_EQ(copy.actor_id(), doc.actor_id());
  // Nothing has been committed yet, so the object and its text reach the copy as part of the open
  // transaction. The same id then works in both documents.
  EXPECT_EQ(copy.pending_ops(), doc.pending_ops());
  ASSERT_TRUE(copy.splice_text(t, 0, 3, "two"));
  EXPECT_EQ(*doc.text(t), "one");
  EXPECT_EQ(*copy.text(t), "two");
}

TEST(DocumentTest, DumpShowsNestedState) {
  Document doc;
  auto m = *doc.put_object(ROOT, "m", ObjType::Map);
  ASSERT_TRUE(doc.put(m, "x", 2.5));
  ASSERT_TRUE(doc.put(ROOT, "s", "a\"b"));
  const auto text = doc.dump();
  EXPECT_NE(text.find("\"m\": map"), std::string::npos) << text;
  // The two leading spaces are part of the check: they show that the entry is indented beneath its
  // map.
  EXPECT_NE(text.find("  \"x\": f64 2.5"), std::string::npos) << text;
  EXPECT_NE(text.find("\"s\": str \"a\\\"b\""), std::string::npos) << text;
}

}  // namespace document_test
}  // namespace collab_doc
