/*
 * Wraps dlopen, dlsym and dlclose so that a null handle or name is answered without reaching the
 * loader.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

void* dynlib_open(const std::string& path, std::string* error) {
  // RTLD_LOCAL keeps each overlay's own symbols (its g_ovl) apart.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && error != nullptr) {
    // dlerror also clears the stored message, so it is called once and its result kept.
    const char* e = ::dlerror();
    *error = e ? e : "unknown dlopen error";
  }
  return h;
}

void* dynlib_symbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle, name);
}

void dynlib_close(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}

}  // namespace platform
