#include "zorv_ui/qr/qr_code.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zorv_ui::qr {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

std::string error_text(int err) {
  switch (err) {
    case ERANGE:
      return "the text is too long for a QR code";
    case EINVAL:
      return "the text cannot be encoded as a QR code";
    case ENOMEM:
      return "not enough memory to encode the QR code";
    default:
      return std::string("QR encoding failed: ") + std::strerror(err);
  }
}

}  // namespace

std::expected<QrMatrix, std::string> encode(std::string_view text) {
  if (text.empty()) return std::unexpected(error_text(EINVAL));
  // The encoder wants a NUL-terminated string and stops at the first NUL; 8-bit data takes the
  // bytes as they are, with their length.
  std::vector<unsigned char> bytes(text.begin(), text.end());
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), bytes.data(), 0, QR_ECLEVEL_M));
  const int err = errno;
  // The payload may carry a password (a hotspot join code); do not leave a copy behind.
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!code) return std::unexpected(error_text(err == 0 ? EINVAL : err));
  const int width = code->width;
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = code->data[i] & 1U;
  std::fill(code->data, code->data + dark.size(), 0);
  return QrMatrix(width, std::move(dark));
}

}  // namespace zorv_ui::qr
