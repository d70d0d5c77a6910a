// Helpers shared by the cartridge device tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/switch_env.h"

namespace carttest {

// Sets or unsets an environment variable for the lifetime of the object and
// restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value)
      gktest::set_env(name, value);
    else
      gktest::unset_env(name);
  }
  ~ScopedEnv() {
    if (old_)
      gktest::set_env(name_.c_str(), old_->c_str());
    else
      gktest::unset_env(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace carttest
