// A small JSON reader for request lines of the debugging service: strict
// about structure (depth, commas, colons, quoting), lenient about content.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gbakiln::json {

struct Value {
  enum class Kind : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;  // std::string compares bytes unsigned

  // Member lookups; they answer null / the fallback when this node is not an
  // object, the member is absent or has another kind.
  const Value* get(const char* key) const;
  double num(const char* key, double fallback) const;
  std::string str(const char* key, const std::string& fallback) const;
  // Number: truncated toward zero (clamped to the long long range, NaN gives
  // the fallback). String: strtoll base 0 when at least one character
  // converts.
  long long integer(const char* key, long long fallback) const;
};

namespace detail {

struct Parser {
  std::string_view input;
  size_t pos = 0;
  std::string error;

  bool value(Value& v, int depth);
  bool array(Value& v, int depth);
  bool object(Value& v, int depth);
  bool string(std::string& out);
  bool literal(const char* word);
  void fail(const char* message);
  void skip_ws();
  bool hex4(unsigned& out);
};

}  // namespace detail

// Parses one whole document. On failure err holds "<message> at offset N"
// (or a message without offset for trailing data) and out is to be dropped.
bool parse(std::string_view text, Value& out, std::string& err);

// Appends text as the inside of a JSON string: quote and backslash get a
// backslash, every control byte an escape; other bytes are copied.
void append_escaped(std::string& out, std::string_view text);

// {"ok":false,"error":"<escaped message>"}
std::string error_reply(std::string_view message);

}  // namespace gbakiln::json
