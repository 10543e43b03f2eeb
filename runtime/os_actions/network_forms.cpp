// The checks every network backend shares: the hotspot form and its join code, and the 802.1X
// form with its mandatory CA certificate.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"
#include "os_actions/network.hpp"

namespace os_actions::network {
namespace {

// Counted in bytes, not characters: a name of 20 two-byte UTF-8 letters is 40 bytes and is
// refused.
constexpr std::size_t kMaxSsidBytes = 32;
constexpr std::size_t kMinPassphrase = 8;
constexpr std::size_t kMaxPassphrase = 63;
constexpr std::size_t kHexKeyLength = 64;
// A CA file larger than this is not a certificate anyone hands out.
constexpr long kMaxCertificateBytes = 1L << 20;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns the refusal text, or none when the passphrase is acceptable. The 64-character case has
// to come before the upper limit, or a hexadecimal key would be refused as too long: 63 characters
// may be any printable ASCII, 64 must all be hexadecimal digits, 65 is refused.
std::optional<std::string> passphrase_refusal(std::string_view text) {
  if (text.size() < kMinPassphrase) return "hotspot password must have at least 8 characters";
  if (text.size() == kHexKeyLength) {
    for (char c : text) {
      if (!is_hex(c)) return "hotspot password of 64 characters must be hexadecimal digits";
    }
    return std::nullopt;
  }
  if (text.size() > kMaxPassphrase) return "hotspot password must have at most 63 characters";
  for (char c : text) {
    // Plain `char` may be signed, so the byte is compared as 0 to 255. An "é" in UTF-8 is 0xC3
    // 0xA9, both above 0x7E, and is refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return "hotspot password must use printable ASCII characters only";
  }
  return std::nullopt;
}

// Appends `text` with the join code's special characters escaped.
template <class Out>
void append_escaped(Out& out, std::string_view text) {
  // One pass over the source text, so an added backslash is not escaped again: `a;b\c` becomes
  // `a\;b\\c`. Writing straight into `out` keeps a password from passing through a plain string.
  for (char c : text) {
    if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"') out.append("\\");
    out.append(std::string_view(&c, 1));
  }
}

// Deleters for `std::unique_ptr`, so the OpenSSL objects in `check_ca_file` are released on every
// return path.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Reads the file as a PEM or DER X.509 certificate.
Done check_ca_file(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("a CA certificate is required to check the network's server"));
  if (path.front() != '/') return std::unexpected(std::string("CA certificate path must be absolute"));
  // Cleared first, so the message below cannot report a code left over from an earlier call.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(fmt::format("CA certificate could not be read: {}", std::strerror(errno)));
  std::string bytes;
  char chunk[4096];
  // A read of zero bytes ends the loop both at the end of the file and on an error; `ferror` below
  // tells the two apart.
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) {
    bytes.append(chunk, n);
    // Checked while reading, so an endless source stops after one chunk past the limit. The limit
    // also keeps the size within the `int` that the memory BIO takes.
    if (static_cast<long>(bytes.size()) > kMaxCertificateBytes) {
      return std::unexpected(std::string("CA certificate file is not an X.509 certificate"));
    }
  }
  if (std::ferror(file.get())) return std::unexpected(std::string("CA certificate could not be read: read error"));
  // The BIO reads `bytes` in place without a copy, so `bytes` must outlive it and stay unchanged.
  std::unique_ptr<BIO, BioFree> pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  std::unique_ptr<X509, X509Free> cert(pem ? PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    // `d2i_X509` moves the pointer it is given, hence the separate variable. DER is tried on the
    // same bytes once PEM has found nothing.
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    cert.reset(d2i_X509(nullptr, &der, static_cast<long>(bytes.size())));
  }
  if (!cert) return std::unexpected(std::string("CA certificate file is not an X.509 certificate"));
  return {};
}

// False means the optional holds a value, which lets the TLS checks below dereference it.
bool blank(const std::optional<std::string>& text) {
  return !text || base::text::is_blank_ascii(*text, base::text::kBlanksAndLineEnds);
}

}  // namespace

std::expected<HotspotConfiguration, std::string> HotspotConfiguration::validate(std::string ssid,
                                                                                 const base::SecretBuffer& password,
                                                                                 std::uint8_t band) {
  if (ssid.empty()) return std::unexpected(std::string("hotspot name must not be empty"));
  if (ssid.size() > kMaxSsidBytes) return std::unexpected(std::string("hotspot name must have at most 32 bytes"));
  if (band > 2) return std::unexpected(std::string("hotspot band is not supported"));
  auto refusal = password.with_text([](std::string_view text) { return passphrase_refusal(text); });
  if (refusal) return std::unexpected(std::move(*refusal));
  return HotspotConfiguration{std::move(ssid), password.detached_copy(), band};
}

std::expected<base::SecretBuffer, std::string> HotspotConfiguration::qr_payload() const {
  // The fields are public and may have been set without `validate`, so they are checked again
  // before a code is built from them.
  auto valid = validate(ssid, password, band);
  if (!valid) return std::unexpected(valid.error());
  base::SecretBuffer out;
  out.append("WIFI:T:WPA;S:");
  append_escaped(out, ssid);
  out.append(";P:");
  password.with_text([&](std::string_view text) { append_escaped(out, text); });
  out.append(";;");
  // `validate` made a second copy of the password; it is wiped here, as the payload was built from
  // the member.
  valid->password.zero();
  return out;
}

// Field checks run first and the certificate file is read last, so an incomplete form is refused
// without touching the disk.
Done check_enterprise_configuration(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) {
  using Method = EnterpriseWifiConfig::Method;
  if (config.ssid.empty()) return std::unexpected(std::string("enterprise network name must not be empty"));
  if (config.ssid.size() > kMaxSsidBytes) {
    return std::unexpected(std::string("enterprise network name must have at most 32 bytes"));
  }
  if (config.identity.empty()) return std::unexpected(std::string("identity must not be empty"));
  if (config.method == Method::tls) {
    if (blank(config.client_certificate)) return std::unexpected(std::string("TLS needs a client certificate path"));
    if (blank(config.private_key)) return std::unexpected(std::string("TLS needs a private key path"));
    if (config.client_certificate->front() != '/' || config.private_key->front() != '/') {
      return std::unexpected(std::string("client certificate and private key paths must be absolute"));
    }
  } else {
    if (password.is_empty()) return std::unexpected(std::string("password must not be empty"));
    // The comparison is exact, so "MSCHAPv2" is refused; leaving the field out is accepted.
    if (config.phase2 && *config.phase2 != "mschapv2" && *config.phase2 != "pap" && *config.phase2 != "chap") {
      return std::unexpected(fmt::format("inner authentication {} is not supported", *config.phase2));
    }
  }
  return check_ca_file(config.ca_certificate);
}

}  // namespace os_actions::network
