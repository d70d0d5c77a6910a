// Changes one variable of the process environment and has the switch
// registry read the environment again, as a freshly started process would.
#pragma once

#include <cstdlib>

#include "base/switches.h"

namespace gktest {

inline void set_env(const char* name, const char* value) {
  ::setenv(name, value, 1);
  gbakiln::switches::reload();
}

inline void unset_env(const char* name) {
  ::unsetenv(name);
  gbakiln::switches::reload();
}

}  // namespace gktest
