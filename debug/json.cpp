/*
 * Reads JSON text into a tree of Value nodes by recursive descent, offers lookups with fallbacks
 * on that tree, and writes escaped text and error replies. parse sets up a Parser whose pos moves
 * forward through input; value chooses by the first character, and array and object call it again
 * for their contents. The first failure is recorded with its offset and false is handed back up
 * through the levels. After a failure the output may hold a partial tree, so callers need to test
 * the result before using the lookups.
 */
#include "debug/json.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace gbakiln::json {

namespace {

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// strtod in the "C" locale whatever the process locale says.
double strtod_c(const char* s, char** end) {
  // Created once and kept for the life of the process. Should creation fail, strtod follows the
  // process locale, where the decimal point may be a comma.
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  if (c_locale == nullptr) return std::strtod(s, end);
  return strtod_l(s, end, c_locale);
}

// U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not refused, so a lone one
// is written as three bytes.
void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

namespace detail {

void Parser::fail(const char* message) {
  if (!error.empty()) return;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s at offset %zu", message, pos);
  error = buf;
}

void Parser::skip_ws() {
  while (pos < input.size() && is_ws(input[pos])) ++pos;
}

// Needs pos within input, or the subtraction would wrap. What follows the word is left to the
// caller: truex matches true, then the x is refused.
bool Parser::literal(const char* word) {
  size_t n = std::strlen(word);
  if (input.size() - pos >= n && input.compare(pos, n, word) == 0) {
    pos += n;
    return true;
  }
  fail("bad literal");
  return false;
}

// Does not test for the end of input; callers first make sure that four characters remain.
bool Parser::hex4(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    char c = input[pos++];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else {
      fail("bad unicode escape");
      return false;
    }
    out = (out << 4) | d;
  }
  return true;
}

bool Parser::string(std::string& out) {
  ++pos;  // opening quote
  out.clear();
  for (;;) {
    if (pos >= input.size()) {
      fail("unterminated string");
      return false;
    }
    char c = input[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos;
      continue;
    }
    ++pos;
    if (pos >= input.size()) {
      fail("unterminated string");
      return false;
    }
    char e = input[pos++];
    switch (e) {
      case '"':
      case '\\':
      case '/': out.push_back(e); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (input.size() - pos < 4) {
          fail("short unicode escape");
          return false;
        }
        unsigned u;
        if (!hex4(u)) return false;
        // Six characters are needed for a second escape. D83D followed by DE00 gives 0x10000 +
        // 0xF400 + 0x200, which is 0x1F600; the largest pair gives 0x10FFFF, so four bytes
        // suffice.
        if (u >= 0xD800 && u <= 0xDBFF && input.size() - pos >= 6 && input[pos] == '\\' && input[pos + 1] == 'u') {
          pos += 2;
          unsigned l;
          if (!hex4(l)) return false;
          if (l >= 0xDC00 && l <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
          } else {
            // Not a low unit: write both units as they are.
            put_utf8(out, u);
            put_utf8(out, l);
          }
        } else {
          put_utf8(out, u);
        }
        break;
      }
      default: fail("bad escape"); return false;
    }
  }
}

bool Parser::array(Value& v, int depth) {
  ++pos;
  v.kind = Value::Kind::Array;
  skip_ws();
  // The empty list is handled here alone, so a comma before the bracket fails: in [1,] value meets
  // ] and reports expected value.
  if (pos < input.size() && input[pos] == ']') {
    ++pos;
    return true;
  }
  for (;;) {
    Value element;
    bool ok = value(element, depth + 1);
    v.items.push_back(std::move(element));
    if (!ok) return false;
    skip_ws();
    if (pos < input.size() && input[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < input.size() && input[pos] == ']') {
      ++pos;
      return true;
    }
    fail("expected , or ]");
    return false;
  }
}

bool Parser::object(Value& v, int depth) {
  ++pos;
  v.kind = Value::Kind::Object;
  skip_ws();
  if (pos < input.size() && input[pos] == '}') {
    ++pos;
    return true;
  }
  for (;;) {
    skip_ws();
    if (pos >= input.size() || input[pos] != '"') {
      fail("expected key");
      return false;
    }
    std::string key;
    if (!string(key)) return false;
    skip_ws();
    if (pos >= input.size() || input[pos] != ':') {
      fail("expected :");
      return false;
    }
    ++pos;
    Value member;
    bool ok = value(member, depth + 1);
    // A repeated key replaces the earlier value. The member is stored before ok is tested, so a
    // partly read one stays in the tree.
    v.members[key] = std::move(member);
    if (!ok) return false;
    skip_ws();
    if (pos < input.size() && input[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < input.size() && input[pos] == '}') {
      ++pos;
      return true;
    }
    fail("expected , or }");
    return false;
  }
}

bool Parser::value(Value& v, int depth) {
  // Bounds the recursion and so the stack. The top value has depth 0, so 65 arrays nested in one
  // another pass and a 66th fails.
  if (depth > 64) {
    fail("nesting too deep");
    return false;
  }
  skip_ws();
  if (pos >= input.size()) {
    fail("unexpected end");
    return false;
  }
  char c = input[pos];
  switch (c) {
    case '"': v.kind = Value::Kind::String; return string(v.text);
    case '[': return array(v, depth);
    case '{': return object(v, depth);
    case 't':
      v.kind = Value::Kind::Bool;
      v.boolean = true;
      return literal("true");
    case 'f':
      v.kind = Value::Kind::Bool;
      v.boolean = false;
      return literal("false");
    case 'n': v.kind = Value::Kind::Null; return literal("null");
    default: break;
  }
  size_t start = pos;
  size_t end = pos;
  if (input[end] == '+' || input[end] == '-') ++end;
  while (end < input.size()) {
    char d = input[end];
    if ((d >= '0' && d <= '9') || d == '+' || d == '-' || d == '.' || d == 'E' || d == 'e')
      ++end;
    else
      break;
  }
  if (end == start) {
    fail("expected value");
    return false;
  }
  // strtod needs a terminated string, which a view does not give. The scan is loose: +1 and 007
  // are accepted as numbers, while 1-2 fails because strtod stops after the 1.
  std::string token(input.substr(start, end - start));
  char* stop = nullptr;
  v.kind = Value::Kind::Number;
  v.number = strtod_c(token.c_str(), &stop);
  pos = end;
  if (stop != token.c_str() + token.size()) {
    fail("bad number");
    return false;
  }
  return true;
}

}  // namespace detail

// The pointer refers into this Value's own map, so it lasts no longer than that member.
const Value* Value::get(const char* key) const {
  if (kind != Kind::Object) return nullptr;
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

double Value::num(const char* key, double fallback) const {
  const Value* m = get(key);
  return (m && m->kind == Kind::Number) ? m->number : fallback;
}

std::string Value::str(const char* key, const std::string& fallback) const {
  const Value* m = get(key);
  return (m && m->kind == Kind::String) ? m->text : fallback;
}

// Numbers lose their fraction towards zero, so 3.9 gives 3. Text is read too, unlike in num: 0x10
// gives 16, 010 gives 8 and 12abc gives 12.
long long Value::integer(const char* key, long long fallback) const {
  const Value* m = get(key);
  if (!m) return fallback;
  if (m->kind == Kind::Number) {
    double d = m->number;
    if (std::isnan(d)) return fallback;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double kTop = 9223372036854775808.0;
    // Both bounds come before the cast, which is undefined for a value outside the range.
    if (d >= kTop) return std::numeric_limits<long long>::max();
    if (d <= -kTop) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  if (m->kind == Kind::String) {
    const char* s = m->text.c_str();
    char* end = nullptr;
    errno = 0;
    long long r = std::strtoll(s, &end, 0);
    if (end == s) return fallback;
    return r;  // strtoll saturates out-of-range text itself
  }
  return fallback;
}

bool parse(std::string_view text, Value& out, std::string& err) {
  detail::Parser p;
  p.input = text;
  out = Value{};
  p.skip_ws();
  if (!p.value(out, 0)) {
    err = p.error.empty() ? "invalid JSON" : p.error;
    return false;
  }
  p.skip_ws();
  // Without this test, input such as {} x would count as valid after its first value.
  if (p.pos != text.size()) {
    err = "trailing characters after JSON value";
    return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative, pass the test
  // below 0x20 and be escaped instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

std::string error_reply(std::string_view message) {
  std::string r = "{\"ok\":false,\"error\":\"";
  append_escaped(r, message);
  r += "\"}";
  return r;
}

}  // namespace gbakiln::json
