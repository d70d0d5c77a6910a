// Loading shared libraries (".so") and looking up their exports.
#pragma once

#include <string>

namespace platform {

// Handle of a loaded library, or null with *error filled.
void* dynlib_open(const std::string& path, std::string* error);
// Address of an exported symbol, or null.
void* dynlib_symbol(void* handle, const char* name);
void dynlib_close(void* handle);

}  // namespace platform
