#include "zorv_net/http/blocking_client.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <mutex>

#include "base/interface_thread.hpp"
#include "base/text.hpp"

namespace zorv_net::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string_view line(data, size * count);
  line = base::text::trim_ascii_back(line, "\r\n");
  // A new status line (after a 100 Continue, say) starts the headers over.
  if (line.starts_with("HTTP/")) response->headers.clear();
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view value = base::text::trim_ascii_front(line.substr(colon + 1), " ");
    response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// "Authorization: Basic <base64(user:password)>", NUL-terminated, built only in wiped storage.
base::SecretBuffer basic_header(const std::string& user, const base::SecretBuffer& password) {
  base::SecretBuffer plain(user);
  plain.append(":");
  password.with_text([&](std::string_view p) { plain.append(p); });
  base::SecretBuffer header("Authorization: Basic ");
  plain.with_text([&](std::string_view text) {
    std::vector<unsigned char, base::ZeroingAllocator<unsigned char>> out(4 * ((text.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    header.append(std::string_view(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n)));
  });
  header.append(std::string_view("\0", 1));
  return header;
}

}  // namespace

std::expected<BlockingClient, std::string> blocking_client(const TrustRoots& roots) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0)
    return std::unexpected(std::string("the HTTP library has no TLS support"));
  BlockingClient client;
  client.m_roots = roots;
  return client;
}

BlockingClient& BlockingClient::timeout(std::chrono::milliseconds whole_request) {
  m_timeout = whole_request;
  return *this;
}
BlockingClient& BlockingClient::connect_timeout(std::chrono::milliseconds connect) {
  m_connect_timeout = connect;
  return *this;
}
BlockingClient& BlockingClient::follow_redirects(bool follow) {
  m_follow_redirects = follow;
  return *this;
}

std::expected<Response, TransportError> BlockingClient::send(const Request& request) const {
  base::interface_thread::refuse_wait("zorv_net::http::BlockingClient::send");
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(TransportError{"could not create an HTTP request"});
  CURL* h = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  Response response;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The user's proxy (https_proxy, all_proxy, no_proxy, as curl reads them) is honoured, but only
  // as a CONNECT tunnel: TLS still runs end to end and the certificate is checked against the
  // named host, so a proxy sees that host name and ciphertext, never the credential.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (const std::string* pem = m_roots.pem()) {
    curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, m_follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty() || request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);

  List headers(nullptr, &curl_slist_free_all);
  // curl would otherwise add "Expect: 100-continue" and wait for it on larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  for (const auto& [name, value] : request.headers)
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));

  const auto perform = [&](curl_slist* list) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    return curl_easy_perform(h);
  };
  CURLcode code;
  if (request.basic_user) {
    // The authorization line is not copied into curl's list: a node of our own points into the
    // wiped buffer for the length of the request, and the buffer is zeroed once it is sent.
    base::SecretBuffer auth = basic_header(*request.basic_user, request.basic_password);
    code = auth.with_text([&](std::string_view text) {
      curl_slist node{const_cast<char*>(text.data()), headers.get()};
      return perform(&node);
    });
    auth.zero();
  } else {
    code = perform(headers.get());
  }
  if (code != CURLE_OK) {
    std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    return std::unexpected(TransportError{std::move(text)});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace zorv_net::http
