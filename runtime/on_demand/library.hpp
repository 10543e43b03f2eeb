#pragma once
// Shared libraries opened on their first call. The program links this module in place of the
// libraries themselves; each function of theirs it uses is defined here under its own name and
// finds the library's own definition on first use.

namespace on_demand {

inline constexpr const char* kCups = "libcups.so.2";
inline constexpr const char* kCurl = "libcurl.so.4";

// The address of `name` in the library `soname`, opened when first asked for. A library or
// function that cannot be found ends the program as the dynamic loader would have at its start
// (a message naming it and status 127): an installation without it cannot do what was asked.
void* symbol(const char* soname, const char* name);

template <typename F>
F function(const char* soname, const char* name) {
  return reinterpret_cast<F>(symbol(soname, name));
}

}  // namespace on_demand

// One forwarding definition: looks the function up once and calls it.
#define ZORV_ON_DEMAND(soname, ret, name, params, args)                                     \
  extern "C" ret name params {                                                             \
    static const auto real = ::on_demand::function<decltype(&name)>(soname, #name);        \
    return real args;                                                                      \
  }
