#pragma once
// `SecretBuffer`: the one place a typed secret (a password, a PIN, an API key) lives.
//
// A handle on a shared, lock-protected text: copies of a handle share the same buffer, so the
// masked entry that edits it and the job that later reads it see one text. The bytes sit in
// storage that is wiped whenever it is given back (growth, shrinking, the last handle going
// away), and every byte past the text's end is kept at zero, so an erased or replaced secret
// does not linger in spare capacity.
//
// The text is only reachable through `with_text`, which lends a view for the length of a call;
// there is deliberately no accessor returning a std::string and no operator<< or formatter, so a
// secret cannot slip into a log line or an error text by accident.
//
// A callback that throws inside `with_text` releases the lock and leaves the buffer intact; there
// is no "broken" state in which a buffer would be skipped by zeroing.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/zeroing_allocator.hpp"

namespace base {

class SecretBuffer {
 public:
  // A new, empty buffer of its own.
  SecretBuffer();
  // A new buffer of its own holding a copy of `text`.
  explicit SecretBuffer(std::string_view text);

  // Copies share the buffer. There is no move: a moved-from handle would point nowhere, so a
  // "move" is a copy of the handle and the source keeps working.
  SecretBuffer(const SecretBuffer&) = default;
  SecretBuffer& operator=(const SecretBuffer&) = default;
  ~SecretBuffer() = default;

  // Replaces the whole text.
  void set(std::string_view text);
  void append(std::string_view text);
  // Inserts at a byte offset. False (and no change) when the offset is past the end or inside a
  // UTF-8 character.
  bool insert(std::size_t offset, std::string_view text);
  // Erases up to `count` bytes from `offset` (clamped to the end). False (and no change) when the
  // offset is past the end or either end of the range falls inside a UTF-8 character.
  bool erase(std::size_t offset, std::size_t count);

  // Calls `fn(std::string_view)` with the text while holding the lock and returns its result.
  // The view is valid only inside the call; keep the callback short and copy nothing out of it
  // except into another SecretBuffer.
  template <typename Fn>
  decltype(auto) with_text(Fn&& fn) const {
    std::lock_guard lock(m_state->mutex);
    return std::invoke(std::forward<Fn>(fn),
                       std::string_view(m_state->bytes.data(), m_state->bytes.size()));
  }

  [[nodiscard]] std::size_t len() const;
  [[nodiscard]] bool is_empty() const;

  // Overwrites every byte of the text with zero, then empties it.
  void zero();

  // Moves the text into a new buffer of its own and zeroes this one (for a job that consumes
  // what was typed).
  [[nodiscard]] SecretBuffer take();
  // A new buffer of its own with the same text (a job's private copy, zeroed when it dies).
  [[nodiscard]] SecretBuffer detached_copy() const;
  // A new buffer of its own with the text less the ASCII white space at either end (a pasted
  // password or key often brings a line break along); the text never leaves zeroed storage.
  [[nodiscard]] SecretBuffer trimmed_copy() const;
  // True when the text is empty or nothing but ASCII white space.
  [[nodiscard]] bool is_blank() const;

  // Constant-time comparison of the two texts (a password and its confirmation).
  [[nodiscard]] bool same_text(const SecretBuffer& other) const;
  // True when both handles refer to the same buffer.
  [[nodiscard]] bool shares_with(const SecretBuffer& other) const {
    return m_state == other.m_state;
  }

 private:
  using Bytes = std::vector<char, ZeroingAllocator<char>>;
  struct State {
    std::mutex mutex;
    Bytes bytes;
    ~State();
  };

  // Wipes bytes [new_size, old_size) after a shrink so that spare capacity stays zero.
  static void shrink_to(Bytes& bytes, std::size_t new_size);

  std::shared_ptr<State> m_state;

  friend struct SecretBufferTesting;
};

// For tests only: lends the buffer's whole allocated storage, spare capacity included.
struct SecretBufferTesting {
  static void inspect_storage(const SecretBuffer& buffer,
                              const std::function<void(std::span<const char>)>& fn);
};

}  // namespace base
