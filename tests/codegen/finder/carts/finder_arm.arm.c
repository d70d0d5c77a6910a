/* Finder test cartridge, ARM part: a compiled switch and a call back into
 * Thumb code. */
int thumb_leaf(int x);

__attribute__((noinline)) int arm_leaf(int x) { return (x << 3) - x; }

__attribute__((noinline)) int arm_switch(int x, int y) {
  switch (x) {
    case 0: return arm_leaf(y) + 1;
    case 1: return thumb_leaf(y) * 3;
    case 2: return arm_leaf(y) - 7;
    case 3: return y ^ 5;
    case 4: return thumb_leaf(y + 9);
    case 5: return arm_leaf(y) << 2;
    case 6: return y * y + 1;
    default: return -1;
  }
}
