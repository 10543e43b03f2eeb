#include "on_demand/library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace on_demand {

void* symbol(const char* soname, const char* name) {
  // The library stays loaded for the life of the program; dlopen counts repeated opens itself.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  void* found = library != nullptr ? dlsym(library, name) : nullptr;
  if (found == nullptr) {
    const char* why = dlerror();
    (void)std::fprintf(stderr, "cannot load %s from %s: %s\n", name, soname, why != nullptr ? why : "not found");
    (void)std::fflush(stderr);
    _exit(127);
  }
  return found;
}

}  // namespace on_demand
