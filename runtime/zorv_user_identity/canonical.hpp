#pragma once
// The bytes a certificate or revocation is signed over.
//
// Each record kind starts with a domain tag of its own, so a signature over one kind can never
// be replayed as another, followed by every field but the signature in a fixed binary layout:
// keys as their 32 bytes, integers little-endian, texts as a 32-bit little-endian length and
// their bytes, booleans and enum values as one byte, an optional value as a presence byte and
// its value. The SHA-256 of these bytes is what the identity key signs. Changing any of this
// invalidates every certificate and revocation ever issued.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_user_identity::canonical {

struct CanonicalError {
  enum class Kind : std::uint8_t { Serialize, Deserialize };
  Kind kind = Kind::Serialize;
  std::string message;
  [[nodiscard]] std::string to_string() const;
};

class Encoder {
 public:
  explicit Encoder(std::string_view domain_tag);
  void bytes(std::span<const std::uint8_t> data);
  void u8(std::uint8_t value);
  void u64(std::uint64_t value);
  void boolean(bool value) { u8(value ? 1 : 0); }
  // Fails when the text is too long for its length prefix.
  std::expected<void, CanonicalError> text(std::string_view value);
  [[nodiscard]] const std::vector<std::uint8_t>& data() const { return m_out; }

 private:
  std::vector<std::uint8_t> m_out;
};

}  // namespace zorv_user_identity::canonical
