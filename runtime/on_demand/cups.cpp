// The functions of libcups the program calls (see library.hpp).
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <cstdarg>
#include <cstdio>

#include "on_demand/library.hpp"

using on_demand::kCups;

// Each entry gives the library, the return type, the function's name, its parameter list and the
// same parameters again as plain arguments. The two lists must agree in number and order; two
// swapped arguments of the same type, such as scheme and username, would still compile. The
// parentheses keep each list together as one macro argument despite its commas, and a function
// without parameters is written (void) and then (). A cups function that takes a variable argument
// list does not fit this pattern and needs a body of its own, as at the end.
ZORV_ON_DEMAND(kCups, ipp_t*, cupsDoRequest, (http_t * http, ipp_t* request, const char* resource),
               (http, request, resource))
ZORV_ON_DEMAND(kCups, http_encryption_t, cupsEncryption, (void), ())
ZORV_ON_DEMAND(kCups, ipp_status_t, cupsLastError, (void), ())
ZORV_ON_DEMAND(kCups, const char*, cupsLastErrorString, (void), ())
ZORV_ON_DEMAND(kCups, const char*, cupsServer, (void), ())
ZORV_ON_DEMAND(kCups, void, cupsSetServer, (const char* server), (server))
ZORV_ON_DEMAND(kCups, void, cupsSetPasswordCB2, (cups_password_cb2_t cb, void* user_data), (cb, user_data))
ZORV_ON_DEMAND(kCups, const char*, cupsUser, (void), ())
ZORV_ON_DEMAND(kCups, http_uri_status_t, httpAssembleURI,
               (http_uri_coding_t encoding, char* uri, int urilen, const char* scheme, const char* username,
                const char* host, int port, const char* resource),
               (encoding, uri, urilen, scheme, username, host, port, resource))
ZORV_ON_DEMAND(kCups, void, httpClose, (http_t * http), (http))
ZORV_ON_DEMAND(kCups, http_t*, httpConnect2,
               (const char* host, int port, http_addrlist_t* addrlist, int family, http_encryption_t encryption,
                int blocking, int msec, int* cancel),
               (host, port, addrlist, family, encryption, blocking, msec, cancel))
ZORV_ON_DEMAND(kCups, void, httpSetTimeout, (http_t * http, double timeout, http_timeout_cb_t cb, void* user_data),
               (http, timeout, cb, user_data))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippAddBoolean, (ipp_t * ipp, ipp_tag_t group, const char* name, char value),
               (ipp, group, name, value))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippAddInteger,
               (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value),
               (ipp, group, value_tag, name, value))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippAddString,
               (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, const char* language,
                const char* value),
               (ipp, group, value_tag, name, language, value))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippAddStrings,
               (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int num_values,
                const char* language, const char* const* values),
               (ipp, group, value_tag, name, num_values, language, values))
ZORV_ON_DEMAND(kCups, void, ippDelete, (ipp_t * ipp), (ipp))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippFindAttribute, (ipp_t * ipp, const char* name, ipp_tag_t value_tag),
               (ipp, name, value_tag))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippFirstAttribute, (ipp_t * ipp), (ipp))
ZORV_ON_DEMAND(kCups, int, ippGetBoolean, (ipp_attribute_t * attr, int element), (attr, element))
ZORV_ON_DEMAND(kCups, int, ippGetCount, (ipp_attribute_t * attr), (attr))
ZORV_ON_DEMAND(kCups, ipp_tag_t, ippGetGroupTag, (ipp_attribute_t * attr), (attr))
ZORV_ON_DEMAND(kCups, int, ippGetInteger, (ipp_attribute_t * attr, int element), (attr, element))
ZORV_ON_DEMAND(kCups, const char*, ippGetName, (ipp_attribute_t * attr), (attr))
ZORV_ON_DEMAND(kCups, const char*, ippGetString, (ipp_attribute_t * attr, int element, const char** language),
               (attr, element, language))
ZORV_ON_DEMAND(kCups, ipp_t*, ippNewRequest, (ipp_op_t op), (op))
ZORV_ON_DEMAND(kCups, ipp_attribute_t*, ippNextAttribute, (ipp_t * ipp), (ipp))
ZORV_ON_DEMAND(kCups, int, ippPort, (void), ())

// A variadic function cannot pass its arguments on; it formats the resource as libcups does and
// hands the result to the plain form, with libcups' own limit on the resource's length.
extern "C" http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int urilen, const char* scheme,
                                              const char* username, const char* host, int port,
                                              const char* resourcef, ...) {
  // Without a format or room for a result there is nothing to build. The buffer is emptied where
  // there is one, so a caller that ignores the status does not read old text; uri may itself be
  // null here, hence the inner test.
  if (resourcef == nullptr || uri == nullptr || urilen < 1) {
    if (uri != nullptr) *uri = '\0';
    return HTTP_URI_STATUS_BAD_ARGUMENTS;
  }
  // The size includes the terminating zero, so the longest resource that fits has 1023 characters.
  char resource[1024];
  va_list ap;
  va_start(ap, resourcef);
  const int bytes = std::vsnprintf(resource, sizeof resource, resourcef, ap);
  // Ends the argument list before the result is looked at, so both ways out below are covered.
  va_end(ap);
  // vsnprintf returns the length the full text needs, not what it wrote. A resource of 1023
  // characters passes; one of 1024 gives 1024, which is not below the buffer size, and is refused.
  // A negative value means that formatting itself failed, and it is reported with the same status.
  if (bytes < 0 || static_cast<std::size_t>(bytes) >= sizeof resource) {
    *uri = '\0';
    // A resource that was cut short is never passed on, since it would name a different path on
    // the server.
    return HTTP_URI_STATUS_OVERFLOW;
  }
  // The formatted text goes in as a plain string, so a percent sign in it is not read as a format
  // again. The remaining arguments are not checked here; the plain form judges them, and its
  // status is returned unchanged. The local buffer lives until that call is over.
  return httpAssembleURI(encoding, uri, urilen, scheme, username, host, port, resource);
}
