/* Finder cartridge: main's last act is a call the compiler knows never
 * returns, so nothing follows the call but the 0xFF filler the image is
 * padded with to 8 MiB. */
#include <stdint.h>

#define RESULT (*(volatile uint32_t*)0x03007FF0)

__attribute__((noreturn, noinline)) static void stay(uint32_t word) {
  RESULT = word;
  for (;;) {
  }
}

int main(void) {
  volatile uint32_t sum = 0;
  for (uint32_t i = 0; i < 10; ++i) sum += i;
  stay(sum == 45 ? 0x600DC0DEu : 1u);
}
