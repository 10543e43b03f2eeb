#include "zorv_net/trust_roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

namespace zorv_net {

TrustRoots TrustRoots::system_roots() { return TrustRoots(); }

std::expected<TrustRoots, std::string> TrustRoots::from_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return std::unexpected(std::string("out of memory"));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  if (count == 0) return std::unexpected(std::string("no certificate in the PEM text"));
  TrustRoots roots;
  roots.m_pem = std::make_shared<const std::string>(pem);
  return roots;
}

std::expected<TrustRoots, std::string> TrustRoots::from_pem_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("could not read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return from_pem(text.str());
}

}  // namespace zorv_net
