/*
 * Checks a text buffer whose copies are handles to one text and whose storage must be zero before
 * it is released. The ReleasedStorage tests hook an observer into the zeroing allocator and look
 * at each block it gives back; the other tests read the text through with_text, or the whole
 * storage through SecretBufferTesting. The observer and its log are shared by the whole process,
 * so the fixture clears the log and installs the observer before a test and removes the observer
 * after it.
 */
#include "base/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace secret_buffer_test {

std::string text_of(const base::SecretBuffer& buffer) {
  return buffer.with_text([](std::string_view text) { return std::string(text); });
}

// Holds for an empty span too, so a text that fills its storage exactly passes.
bool all_zero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Records every block the zeroing allocator gives back, as it looks at that moment.
struct ReleaseLog {
  // Static because the observer is a plain function pointer and can carry no state of its own.
  static inline std::vector<std::vector<unsigned char>> blocks;
  static void record(const unsigned char* data, std::size_t size) {
    // Copies the bytes, as the block itself is on its way back to the allocator and cannot be
    // looked at later.
    blocks.emplace_back(data, data + size);
  }
};

class ReleasedStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseLog::blocks.clear();
    base::zeroing_testing::set_release_observer(&ReleaseLog::record);
  }
  // Without this the tests outside the fixture would go on filling the log, one of them from a
  // second thread, and the log has no lock.
  void TearDown() override { base::zeroing_testing::set_release_observer(nullptr); }

  // Also true when no block was released, so a test that expects a release checks the log's size
  // as well.
  static bool every_released_block_is_zero() {
    return std::all_of(ReleaseLog::blocks.begin(), ReleaseLog::blocks.end(), [](const auto& b) {
      return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
    });
  }
};

TEST_F(ReleasedStorage, OldStorageIsZeroAfterGrowth) {
  base::SecretBuffer buffer("hunter2");
  for (int i = 0; i < 10; ++i) buffer.append("more secret text ");
  // "hunter2" has 7 bytes and each appended piece 17, so the text ends at 177 bytes.
  EXPECT_EQ(buffer.len(), 7u + 10 * 17);
  ASSERT_FALSE(ReleaseLog::blocks.empty()) << "growth should have replaced the first block";
  EXPECT_TRUE(every_released_block_is_zero());
}

TEST_F(ReleasedStorage, StorageIsZeroAfterLastHandleIsDropped) {
  // Optionals let the test drop each handle at a chosen moment: the first reset must release
  // nothing, the second exactly one block.
  std::optional<base::SecretBuffer> first(std::in_place, "correct horse battery staple");
  std::optional<base::SecretBuffer> second = *first;
  first.reset();
  EXPECT_TRUE(ReleaseLog::blocks.empty()) << "a remaining handle keeps the text alive";
  EXPECT_EQ(text_of(*second), "correct horse battery staple");
  second.reset();
  ASSERT_EQ(ReleaseLog::blocks.size(), 1u);
  // The text is 28 bytes long; the block may be larger, as capacity can exceed length.
  EXPECT_GE(ReleaseLog::blocks[0].size(), 28u);
  EXPECT_TRUE(every_released_block_is_zero());
}

TEST_F(ReleasedStorage, TakenTextMovesWithoutLeavingACopy) {
  base::SecretBuffer typed("pin-1234");
  base::SecretBuffer job = typed.take();
  EXPECT_TRUE(typed.is_empty());
  EXPECT_EQ(text_of(job), "pin-1234");
  EXPECT_TRUE(ReleaseLog::blocks.empty()) << "take hands the storage over, no copy to wipe";
  { auto gone = std::move(job); }
  EXPECT_TRUE(every_released_block_is_zero());
}

TEST(SecretBuffer, CopiesShareOneText) {
  base::SecretBuffer entry;
  // The copy is taken while the text is still empty, so seeing "abc" through it shows that both
  // handles follow later changes and are no snapshot. Zeroing through either handle empties both.
  base::SecretBuffer job_view = entry;
  entry.set("abc");
  EXPECT_EQ(text_of(job_view), "abc");
  EXPECT_TRUE(entry.shares_with(job_view));
  job_view.zero();
  EXPECT_TRUE(entry.is_empty());

  base::SecretBuffer own = entry.detached_copy();
  EXPECT_FALSE(own.shares_with(entry));
}

TEST(SecretBuffer, TextFieldEditsKeepSpareCapacityZero) {
  struct Case {
    const char* name;
    std::string start;
    std::function<bool(base::SecretBuffer&)> edit;
    bool accepted;
    std::string expected;
  };
  // Positions and lengths count bytes. "é" takes two, so inserting at 1 would land inside it, and
  // erasing 2 bytes from the start of "aéb" would leave half of it; both are refused and the text
  // stays as it was. An erase that runs past the end is cut short, but one that starts past the
  // end is refused.
  const std::vector<Case> cases = {
      {"insert in middle", "pass", [](auto& b) { return b.insert(2, "XY"); }, true, "paXYss"},
      {"insert at end", "pass", [](auto& b) { return b.insert(4, "!"); }, true, "pass!"},
      {"insert past end", "pass", [](auto& b) { return b.insert(5, "!"); }, false, "pass"},
      {"insert inside character", "é", [](auto& b) { return b.insert(1, "x"); }, false, "é"},
      {"erase middle", "password", [](auto& b) { return b.erase(1, 3); }, true, "pword"},
      {"erase clamps to end", "password", [](auto& b) { return b.erase(4, 100); }, true, "pass"},
      {"erase past end", "pw", [](auto& b) { return b.erase(3, 1); }, false, "pw"},
      {"erase splitting character", "aéb", [](auto& b) { return b.erase(0, 2); }, false, "aéb"},
      {"erase whole character", "aéb", [](auto& b) { return b.erase(1, 2); }, true, "ab"},
      {"set shorter", "longer secret", [](auto& b) { b.set("short"); return true; }, true, "short"},
      {"zero", "secret", [](auto& b) { b.zero(); return true; }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::SecretBuffer buffer(c.start);
    EXPECT_EQ(c.edit(buffer), c.accepted);
    EXPECT_EQ(text_of(buffer), c.expected);
    // Looks at the storage beyond the text as well. After "longer secret" is set to "short", the
    // bytes from 5 on must be zero, or "r secret" would still be there.
    base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> storage) {
      EXPECT_TRUE(all_zero(storage.subspan(c.expected.size())))
          << "bytes past the text still hold old secret bytes";
    });
  }
}

TEST(SecretBuffer, SameTextComparesContentNotHandles) {
  base::SecretBuffer password("s3cret");
  base::SecretBuffer confirmation("s3cret");
  EXPECT_TRUE(password.same_text(confirmation));
  EXPECT_TRUE(password.same_text(password));
  confirmation.append("!");
  EXPECT_FALSE(password.same_text(confirmation));
}

// A pasted key keeps its line break; the trimmed copy drops it (and other ASCII white space at the
// ends) into a buffer of its own, leaving the typed text as it was.
TEST(SecretBuffer, TrimmedCopyAndBlankReadTheTextInPlace) {
  struct Case {
    std::string typed;
    std::string trimmed;
    bool blank;
  };
  const std::vector<Case> cases = {
      {" key\r\n", "key", false},
      {"\t\v\f", "", true},
      {"", "", true},
      {"in ner", "in ner", false},
      {"\xC2\xA0key\xC2\xA0", "\xC2\xA0key\xC2\xA0", false},  // only ASCII white space goes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    const base::SecretBuffer typed(c.typed);
    const base::SecretBuffer copy = typed.trimmed_copy();
    EXPECT_EQ(text_of(copy), c.trimmed);
    // Holds even for "in ner", where there is nothing to trim: the copy never falls back to
    // sharing the typed text.
    EXPECT_FALSE(copy.shares_with(typed));
    EXPECT_EQ(text_of(typed), c.typed);
    EXPECT_EQ(typed.is_blank(), c.blank);
  }
}

TEST(SecretBuffer, ThrowingReaderLeavesBufferUsableAndZeroable) {
  base::SecretBuffer buffer("abc");
  EXPECT_THROW(buffer.with_text([](std::string_view) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // A reader's exception must not leave the buffer locked or changed, or this read and the zeroing
  // after it would hang or fail.
  EXPECT_EQ(text_of(buffer), "abc");
  buffer.zero();
  EXPECT_TRUE(buffer.is_empty());
}

TEST(SecretBuffer, ConcurrentEditsAndReadsStayConsistent) {
  base::SecretBuffer buffer;
  // The thread captures a handle of its own to the same text; mutable is needed because append
  // changes the captured copy.
  std::thread writer([buffer]() mutable {
    for (int i = 0; i < 2000; ++i) buffer.append("ab");
  });
  for (int i = 0; i < 2000; ++i) {
    // Each append adds two bytes, so an odd length would mean a reader saw half an edit.
    buffer.with_text([](std::string_view text) { EXPECT_EQ(text.size() % 2, 0u); });
  }
  writer.join();
  EXPECT_EQ(buffer.len(), 4000u);
}

}  // namespace secret_buffer_test
