#pragma once
// QR codes (ISO/IEC 18004) through libqrencode: a text becomes a square matrix of dark and
// light modules at error-correction level M, 8-bit mode, the smallest version that holds it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_ui::qr {

class QrMatrix {
 public:
  QrMatrix() = default;
  QrMatrix(int size, std::vector<std::uint8_t> dark) : m_size(size), m_dark(std::move(dark)) {}
  // Modules per side (21 for version 1, 4 more per version).
  [[nodiscard]] int size() const { return m_size; }
  [[nodiscard]] bool dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < m_size && y < m_size && m_dark[static_cast<std::size_t>(y * m_size + x)] != 0;
  }
  [[nodiscard]] bool empty() const { return m_size == 0; }

 private:
  int m_size = 0;
  std::vector<std::uint8_t> m_dark;
};

// The encoder's own text on failure ("the text is too long for a QR code", ...).
[[nodiscard]] std::expected<QrMatrix, std::string> encode(std::string_view text);

}  // namespace zorv_ui::qr
