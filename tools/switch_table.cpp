// Prints the reference table of the environment switches (docs/switches.md).
#include <cstdio>

#include "base/switches.h"

int main() {
  const std::string text = gbakiln::switches::reference_markdown();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
