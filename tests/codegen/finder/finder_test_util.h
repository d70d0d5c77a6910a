// Small helpers of the finder and gba_kiln tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Loads whole files as bytes or text, and symbol listings as a map from name to address. A file
// that cannot be opened is not reported: it gives an empty result, so a caller that needs content
// has to check.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Symbol values from "arm-none-eabi-nm" output ("08000123 T name").
inline std::map<std::string, uint32_t> read_nm(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string addr, type, name;
    // A line with fewer than three fields is skipped; a repeated name keeps its last address.
    if (ls >> addr >> type >> name) out[name] = uint32_t(std::stoul(addr, nullptr, 16));
  }
  return out;
}
