// Writes the static-form C unit of the snippet table to the path given.
#include <cstdio>
#include <string>

#include "snippet_unit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.c\n", argv[0]);
    return 2;
  }
  const std::string src = snippets::static_unit_source();
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::perror(tmp.c_str());
    return 1;
  }
  const bool ok = std::fwrite(src.data(), 1, src.size(), f) == src.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
