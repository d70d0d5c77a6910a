// Included by the launcher's window tests: SDL stays initialised between the
// runs of the process. Closing it each time unloads the GL driver, whose
// allocations the leak checker then can no longer attribute (and so cannot
// suppress) at exit.
#pragma once

#include <gtest/gtest.h>

#include "launcher/launcher.h"

namespace lt {

class KeepSdl : public ::testing::Environment {
 public:
  void SetUp() override { kiln_launcher_set_preserve_sdl(1); }
};
inline const auto* const kKeepSdl = ::testing::AddGlobalTestEnvironment(new KeepSdl);

}  // namespace lt
