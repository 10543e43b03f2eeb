/*
 * Builds one PROPFIND request and sends it. The request takes its user name and password from the
 * DavClient and its body from propfind_body, which first registers every property's namespace in a
 * table and then names each element with the prefix found there. The status is not judged here:
 * whatever response arrives goes back to the caller, and only a failed send becomes a DavError.
 */
#include "account_probe/dav.hpp"

#include <algorithm>

namespace account_probe {

namespace {
constexpr std::string_view kDavNamespace = "DAV:";
constexpr std::string_view kContentType = "application/xml; charset=utf-8";

std::string_view depth_text(Depth depth) {
  switch (depth) {
    case Depth::zero: return "0";
    case Depth::one: return "1";
    case Depth::infinity: return "infinity";
  }
  return "0";
}

// The result points into `table`, so it is valid only while the table lives unchanged.
std::string_view prefix_of(const NamespaceTable& table, std::string_view uri) {
  for (const auto& [known, prefix] : table)
    if (known == uri) return prefix;
  return {};
}
}  // namespace

std::expected<zorv_net::http::BlockingClient, std::string> build_http_client(const zorv_net::TrustRoots& roots,
                                                                            const HttpClientOptions& options) {
  auto client = zorv_net::http::blocking_client(roots);
  if (!client) return std::unexpected(client.error());
  client->timeout(options.timeout).connect_timeout(options.connect_timeout).follow_redirects(options.follow_redirects);
  return client;
}

std::expected<zorv_net::http::Response, DavError> propfind_request(const DavClient& client, const std::string& url,
                                                                  Depth depth, const std::vector<Property>& props) {
  zorv_net::http::Request request;
  request.method = "PROPFIND";
  request.url = url;
  // Without credentials the request carries no user or password; an empty user name is still set.
  if (const DavCredentials* credentials = client.credentials()) {
    request.basic_user = credentials->username;
    request.basic_password = credentials->password;
  }
  request.headers.emplace_back("Depth", std::string(depth_text(depth)));
  request.headers.emplace_back("Content-Type", std::string(kContentType));
  request.body = propfind_body(props);
  auto response = client.http().send(request);
  if (!response) return std::unexpected(DavError{DavError::Kind::transport, std::move(response.error().text)});
  return std::move(*response);
}

// `entries_before` counts the "DAV:" entry too. With an unknown URI, then CalDAV, then another
// unknown one, the prefixes are x1, C and x3; the gap is harmless, and the growing count keeps
// them distinct.
std::string namespace_prefix(std::string_view uri, std::size_t entries_before) {
  if (uri == kDavNamespace) return "D";
  if (uri == "urn:ietf:params:xml:ns:caldav") return "C";
  if (uri == "urn:ietf:params:xml:ns:carddav") return "CR";
  return "x" + std::to_string(entries_before);
}

NamespaceTable namespace_table(const std::vector<Property>& props) {
  NamespaceTable table;
  const auto add = [&](std::string_view uri) {
    // A URI is registered once, since declaring the same prefix twice on one element is not
    // well-formed XML.
    if (std::ranges::any_of(table, [&](const auto& entry) { return entry.first == uri; })) return;
    table.emplace_back(std::string(uri), namespace_prefix(uri, table.size()));
  };
  add(kDavNamespace);
  for (const Property& p : props) add(p.namespace_uri);
  return table;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string propfind_body(const std::vector<Property>& props) {
  const NamespaceTable table = namespace_table(props);
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?><D:propfind)";
  for (const auto& [uri, prefix] : table) out += " xmlns:" + prefix + "=\"" + xml_escape(uri) + "\"";
  out += "><D:prop>";
  // Properties keep their order and their duplicates; only the namespaces are merged.
  for (const Property& p : props) out += "<" + std::string(prefix_of(table, p.namespace_uri)) + ":" + p.local_name + "/>";
  out += "</D:prop></D:propfind>";
  return out;
}

}  // namespace account_probe
