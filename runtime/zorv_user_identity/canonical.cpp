/*
 * Builds the byte string of a signed record by appending to one growing buffer. The constructor
 * writes the tag, and callers then append the fields in their fixed order, since nothing in the
 * buffer names a field.
 */
#include "zorv_user_identity/canonical.hpp"

#include <fmt/format.h>

#include <limits>

namespace zorv_user_identity::canonical {

std::string CanonicalError::to_string() const {
  return fmt::format("canonical {} failed: {}", kind == Kind::Serialize ? "encoding" : "decoding", message);
}

Encoder::Encoder(std::string_view domain_tag) {
  m_out.assign(domain_tag.begin(), domain_tag.end());
  m_out.push_back(0);  // the tag ends here, whatever follows
}

void Encoder::bytes(std::span<const std::uint8_t> data) { m_out.insert(m_out.end(), data.begin(), data.end()); }

void Encoder::u8(std::uint8_t value) { m_out.push_back(value); }

void Encoder::u64(std::uint64_t value) {
  // Shifts give the same order on every host: 0x0102 goes out as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::expected<void, CanonicalError> Encoder::text(std::string_view value) {
  // Checked before anything is appended, so a refused text leaves the buffer unchanged.
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CanonicalError{CanonicalError::Kind::Serialize, "text is too long"});
  }
  const auto length = static_cast<std::uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  m_out.insert(m_out.end(), value.begin(), value.end());
  return {};
}

}  // namespace zorv_user_identity::canonical
