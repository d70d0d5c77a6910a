/* Empty dispatch tables for programs linked without generated code (tools,
 * tests). The generated units define the same symbols strongly and win. */
#include "runtime/runtime_arm.h"

__attribute__((weak)) const DispatchEntry kDispatchTable[1] = {{0, 0, 0, 0, 0}};
__attribute__((weak)) const uint32_t kDispatchTableLen = 0;
__attribute__((weak)) const DispatchEntry kBiosDispatchTable[1] = {{0, 0, 0, 0, 0}};
__attribute__((weak)) const uint32_t kBiosDispatchTableLen = 0;
