// A program that links two providers of the runtime's services. It must not
// link: services_twice.cmake builds it and expects the linker to refuse.
#include "runtime/runtime_arm.h"

int main() {
  runtime_tick(1);
  return static_cast<int>(bus_read_u8(0));
}
