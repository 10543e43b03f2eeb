/*
 * Checks the JSON snapshot that the app gives of its state: window and search fields, the rows now
 * in the sidebar, and the heads and pending operations of a document. The tests compare it before
 * layout, between typing and sync, and around a document with uncommitted changes.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "zorv_ui/draw/frame.hpp"

namespace app_test {
namespace snapshot_test {

// Without a shell there is no search field, so its entries are null and not false or zero, while
// the selected category is already known.
TEST_F(AppTest, SnapshotBeforeLayoutIsNotReady) {
  auto& app = make_app();
  collab_doc::Document doc;
  const auto s = app.snapshot(&doc, collab_doc::ROOT);
  EXPECT_EQ(s["search_id"], "settings.search");
  EXPECT_FALSE(s["ready"]);
  EXPECT_FALSE(s["narrow"]);
  EXPECT_FALSE(s["sidebar_open"]);
  EXPECT_TRUE(s["search_rect"].is_null());
  EXPECT_TRUE(s["search_focused"].is_null());
  EXPECT_EQ(s["rendered_result_count"], 0);
  EXPECT_TRUE(s["rendered_category_ids"].empty());
  EXPECT_EQ(s["selected_category"], "network");
  EXPECT_EQ(s["root_rect"], nlohmann::ordered_json::array({0.0, 0.0, 0.0, 0.0}));
}

TEST_F(AppTest, SnapshotShowsSearchStateAndRenderedRows) {
  auto& app = make_app();
  zorv_ui::draw::FrameRenderer frame;
  frame.layout(app, {1280, 800});
  w::SyncContext ctx;
  // Synchronised before the typing, so the snapshot must show both sides: "audio" as local text,
  // an unchanged applied query and all 22 rows.
  app.sync(ctx);
  (void)app.search_text_cell().set("audio");  // typed, not yet synchronised
  auto s = app.snapshot(nullptr, std::nullopt);
  EXPECT_TRUE(s["ready"]);
  EXPECT_TRUE(s["sidebar_open"]);
  EXPECT_EQ(s["local_search_text"], "audio");
  EXPECT_EQ(s["synchronized_search_query"], "");
  EXPECT_EQ(s["rendered_result_count"], 22);
  EXPECT_FALSE(s["search_focused"].is_null());
  EXPECT_EQ(s["search_rect"].size(), 4U);

  (void)app.search_text_cell().set("keyboard");
  app.sync(ctx);
  // Sync applies the query and the layout places the new rows; four of the 22 panes match.
  frame.layout(app, {1280, 800});
  s = app.snapshot(nullptr, std::nullopt);
  EXPECT_EQ(s["synchronized_search_query"], "keyboard");
  EXPECT_EQ(s["rendered_category_ids"], nlohmann::ordered_json::array({"bluetooth", "mouse_keyboard", "keyboard_shortcuts", "accessibility"}));
  EXPECT_EQ(s["rendered_result_count"], 4);
}

// One operation is committed and one left pending. Taking the snapshot must neither commit the
// pending one nor move the heads, so two snapshots agree and the count stays at 1.
TEST_F(AppTest, SnapshotLeavesTheDocumentUnchanged) {
  auto& app = make_app();
  collab_doc::Document doc;
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "a11y.high_contrast", true));
  doc.commit();
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "audio.volume", 0.5));  // left pending
  // Taken after the pending put, to be compared with the heads after both snapshots.
  const auto committed = doc.committed_heads();
  const auto first = app.snapshot(&doc, collab_doc::ROOT);
  const auto second = app.snapshot(&doc, collab_doc::ROOT);
  EXPECT_EQ(first["effective_document_heads"], second["effective_document_heads"]);
  EXPECT_EQ(first["original_pending_ops"], 1);
  EXPECT_EQ(second["original_pending_ops"], 1);
  EXPECT_EQ(doc.pending_ops(), 1U);
  EXPECT_EQ(doc.committed_heads(), committed);
  EXPECT_EQ(first["document_witness_kind"], "effective_heads_on_disposable_clone");
  EXPECT_EQ(first["document_actor"].get<std::string>().size(), 32U);
  EXPECT_NE(first["effective_document_heads"], nlohmann::ordered_json(std::vector<std::string>{}));
  // The string form the runtime asks for is the same object.
  const auto text = app.debug_snapshot(doc, collab_doc::ROOT);
  ASSERT_TRUE(text);
  EXPECT_EQ(nlohmann::ordered_json::parse(*text)["original_pending_ops"], 1);
}

}  // namespace snapshot_test
}  // namespace app_test
