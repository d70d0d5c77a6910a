/* Finder test cartridge, Thumb part: a compiled switch (jump table), calls
 * into ARM code and a routine that runs from IWRAM. */
int arm_switch(int x, int y);
int thumb_leaf(int x);
__attribute__((long_call)) int iwram_mix(int x);

volatile int g_sink;

__attribute__((noinline)) int thumb_leaf(int x) { return x * 3 + 1; }

__attribute__((noinline)) int thumb_switch(int x, int y) {
  switch (x) {
    case 0: return thumb_leaf(y) + 1;
    case 1: return thumb_leaf(y) * 3;
    case 2: return y - 7;
    case 3: return y ^ 5;
    case 4: return thumb_leaf(y + 9);
    case 5: return y << 2;
    case 6: return y * y;
    default: return -1;
  }
}

/* Runs from IWRAM; the start-up code copies it there. */
__attribute__((section(".iwram"), noinline)) int iwram_mix(int x) {
  int acc = 0;
  for (int i = 0; i < x; ++i) acc += (acc << 1) ^ i;
  return acc;
}

int main(void) {
  int v = 0;
  for (int i = 0; i < 8; ++i) {
    v += thumb_switch(i, v);
    v += arm_switch(i, v);
  }
  v += iwram_mix(v & 15);
  g_sink = v;
  for (;;) {
  }
}
