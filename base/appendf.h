// printf-style append to a string: the one formatting helper of every layer
// that builds text piece by piece (generated C, reports, replies, probes).
#pragma once

#include <string>

namespace gbakiln {

// Formats like printf and appends the whole result to out; lines of any
// length are kept in full. An encoding error appends nothing.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gbakiln
