/*
 * Edits a secret text in place behind a mutex that all handles on the same buffer share. Editing
 * methods hold the lock through both the check and the change, while take and the copying methods
 * fill a fresh buffer. Shortening goes through shrink_to, which wipes the freed tail, and growth
 * relies on the allocator to wipe the block it replaces.
 */
#include "base/secret_buffer.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace base {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9) the byte A9 masked with C0 gives
// 80, so offset 1 is not a boundary.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when `offset` is a place a text edit may start or end without splitting a character.
bool on_char_boundary(const std::vector<char, ZeroingAllocator<char>>& bytes, std::size_t offset) {
  return offset == bytes.size() || (offset < bytes.size() && !is_continuation_byte(bytes[offset]));
}

}  // namespace

SecretBuffer::State::~State() {
  // The allocator wipes the block again on release; this also covers the empty-capacity case
  // cheaply and keeps the order "zero, then free" explicit.
  secure_wipe(bytes.data(), bytes.capacity());
}

SecretBuffer::SecretBuffer() : m_state(std::make_shared<State>()) {}

SecretBuffer::SecretBuffer(std::string_view text) : SecretBuffer() { set(text); }

void SecretBuffer::shrink_to(Bytes& bytes, std::size_t new_size) {
  const std::size_t old_size = bytes.size();
  if (new_size >= old_size) return;
  bytes.resize(new_size);
  // vector::resize leaves the bytes past the new end as they were; wipe them.
  secure_wipe(bytes.data() + new_size, old_size - new_size);
}

void SecretBuffer::set(std::string_view text) {
  std::lock_guard lock(m_state->mutex);
  Bytes& bytes = m_state->bytes;
  // Text no longer than the old one is written over it without a new block: "abc" over "secret"
  // leaves three old bytes, which shrink_to wipes.
  if (text.size() <= bytes.size()) {
    std::copy(text.begin(), text.end(), bytes.begin());
    shrink_to(bytes, text.size());
  } else {
    // Grows through the allocator, which wipes the block it replaces.
    bytes.assign(text.begin(), text.end());
  }
}

void SecretBuffer::append(std::string_view text) {
  std::lock_guard lock(m_state->mutex);
  m_state->bytes.insert(m_state->bytes.end(), text.begin(), text.end());
}

bool SecretBuffer::insert(std::size_t offset, std::string_view text) {
  std::lock_guard lock(m_state->mutex);
  Bytes& bytes = m_state->bytes;
  if (!on_char_boundary(bytes, offset)) return false;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), text.begin(), text.end());
  return true;
}

bool SecretBuffer::erase(std::size_t offset, std::size_t count) {
  std::lock_guard lock(m_state->mutex);
  Bytes& bytes = m_state->bytes;
  if (!on_char_boundary(bytes, offset)) return false;
  // The boundary check has shown that offset is at most the size, so the subtraction cannot wrap,
  // and clamping count first keeps the sum from overflowing.
  const std::size_t end = offset + std::min(count, bytes.size() - offset);
  if (!on_char_boundary(bytes, end)) return false;
  const std::size_t old_size = bytes.size();
  // Erasing 2 bytes at offset 1 of "abcdef" moves "def" down, giving "adefef"; shrinking to 4 then
  // wipes the last two.
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  shrink_to(bytes, old_size - (end - offset));
  return true;
}

std::size_t SecretBuffer::len() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->bytes.size();
}

bool SecretBuffer::is_empty() const { return len() == 0; }

void SecretBuffer::zero() {
  std::lock_guard lock(m_state->mutex);
  shrink_to(m_state->bytes, 0);
}

SecretBuffer SecretBuffer::take() {
  // Nobody else holds this new handle yet, so only the source's mutex needs locking.
  SecretBuffer taken;
  std::lock_guard lock(m_state->mutex);
  // A swap hands the storage over without copying the bytes anywhere.
  taken.m_state->bytes.swap(m_state->bytes);
  return taken;
}

SecretBuffer SecretBuffer::detached_copy() const {
  SecretBuffer copy;
  std::lock_guard lock(m_state->mutex);
  copy.m_state->bytes = m_state->bytes;
  return copy;
}

SecretBuffer SecretBuffer::trimmed_copy() const {
  SecretBuffer copy;
  std::lock_guard lock(m_state->mutex);
  const std::string_view kept = text::trim_ascii(std::string_view(m_state->bytes.data(), m_state->bytes.size()));
  copy.m_state->bytes.assign(kept.begin(), kept.end());
  return copy;
}

bool SecretBuffer::is_blank() const {
  std::lock_guard lock(m_state->mutex);
  return text::is_blank_ascii(std::string_view(m_state->bytes.data(), m_state->bytes.size()));
}

bool SecretBuffer::same_text(const SecretBuffer& other) const {
  // Two handles on one buffer must return here, because the lock below would otherwise take the
  // same mutex twice.
  if (shares_with(other)) return true;
  // Takes both mutexes with deadlock avoidance, so threads comparing the same pair in opposite
  // order cannot block each other.
  std::scoped_lock lock(m_state->mutex, other.m_state->mutex);
  const Bytes& a = m_state->bytes;
  const Bytes& b = other.m_state->bytes;
  if (a.size() != b.size()) return false;
  // Differences are gathered instead of returning at the first one, so for equal lengths the loop
  // runs over the full text wherever they differ.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void SecretBufferTesting::inspect_storage(const SecretBuffer& buffer,
                                          const std::function<void(std::span<const char>)>& fn) {
  std::lock_guard lock(buffer.m_state->mutex);
  fn(std::span<const char>(buffer.m_state->bytes.data(), buffer.m_state->bytes.capacity()));
}

}  // namespace base
