// The functions of libcurl the program calls (see library.hpp).
#include <curl/curl.h>

#include <cstdarg>

#include "on_demand/library.hpp"

using on_demand::kCurl;

ZORV_ON_DEMAND(kCurl, CURLcode, curl_global_init, (long flags), (flags))
ZORV_ON_DEMAND(kCurl, CURL*, curl_easy_init, (void), ())
ZORV_ON_DEMAND(kCurl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
ZORV_ON_DEMAND(kCurl, void, curl_easy_cleanup, (CURL * curl), (curl))
ZORV_ON_DEMAND(kCurl, const char*, curl_easy_strerror, (CURLcode code), (code))
ZORV_ON_DEMAND(kCurl, void, curl_free, (void* p), (p))
ZORV_ON_DEMAND(kCurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data))
ZORV_ON_DEMAND(kCurl, void, curl_slist_free_all, (curl_slist * list), (list))
ZORV_ON_DEMAND(kCurl, CURLU*, curl_url, (void), ())
ZORV_ON_DEMAND(kCurl, void, curl_url_cleanup, (CURLU * handle), (handle))
ZORV_ON_DEMAND(kCurl, CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
               (handle, what, part, flags))
ZORV_ON_DEMAND(kCurl, CURLUcode, curl_url_set,
               (CURLU * handle, CURLUPart what, const char* part, unsigned int flags), (handle, what, part, flags))
ZORV_ON_DEMAND(kCurl, const char*, curl_url_strerror, (CURLUcode code), (code))
ZORV_ON_DEMAND(kCurl, curl_version_info_data*, curl_version_info, (CURLversion version), (version))

// The two variadic functions take exactly one value after the option; its type is the one the
// option's number declares (curl's own rule), so it is read as that type and passed on.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto real = on_demand::function<CURLcode (*)(CURL*, CURLoption, ...)>(kCurl, "curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode result = CURLE_OK;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Data and callback pointers alike travel as one pointer.
    result = real(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(curl, option, va_arg(ap, curl_off_t));
  } else {
    result = real(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return result;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto real = on_demand::function<CURLcode (*)(CURL*, CURLINFO, ...)>(kCurl, "curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  // Every item is read into the place a pointer names.
  const CURLcode result = real(curl, info, va_arg(ap, void*));
  va_end(ap);
  return result;
}
