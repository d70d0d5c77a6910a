// A small strict JSON reader for reading report records back in tests.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace selfheal_test {

// Reads a JSON text into a tree of Json nodes by recursive descent. JsonReader moves one index
// through the text: value() picks the form from the next character and calls itself for nested
// items, while string(), lit() and ws() advance past what they accept. The first refusal travels
// up as false and leaves the output partly filled, so use the tree only after success. Each parse
// needs a fresh reader and a fresh Json, because the index is not rewound and containers are
// appended to.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  std::vector<std::string> order;  // member names in document order

  // A missing name gives a shared Null node instead of failing, so lookups can be chained. It
  // looks the same as a stored null; members.count() tells them apart.
  const Json& operator[](const std::string& k) const {
    static const Json none;
    auto it = members.find(k);
    return it == members.end() ? none : it->second;
  }
};

class JsonReader {
 public:
  // Keeps a reference, not a copy: the text must outlive the reader.
  explicit JsonReader(const std::string& t) : t_(t) {}
  // False on any syntax error or trailing data.
  bool parse(Json& out) {
    ws();
    if (!value(out, 0)) return false;
    ws();
    return i_ == t_.size();
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool lit(const char* w) {
    const std::string s(w);
    if (t_.compare(i_, s.size(), s) != 0) return false;
    i_ += s.size();
    return true;
  }
  bool string(std::string& out) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      // The cast matters where char is signed: byte 0xC3 would be -61 and be refused as a control
      // character.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return false;
      const char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i_ + 4 > t_.size()) return false;
          // Each digit is checked because strtoul would also accept blanks, a sign or fewer
          // digits.
          for (int k = 0; k < 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(t_[i_ + k]))) return false;
          out += static_cast<char>(std::strtoul(t_.substr(i_, 4).c_str(), nullptr, 16));
          i_ += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(Json& v, int depth) {
    // Bounds the recursion: 65 nested arrays pass, since the innermost is at depth 64, and a 66th
    // fails.
    if (depth > 64 || i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '{') {
      v.kind = Json::Object;
      ++i_;
      ws();
      // An empty object is accepted only here. After a comma the loop demands a name, so a
      // trailing comma fails.
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
      while (true) {
        ws();
        std::string k;
        if (!string(k)) return false;
        ws();
        if (i_ >= t_.size() || t_[i_++] != ':') return false;
        ws();
        Json m;
        if (!value(m, depth + 1)) return false;
        // A repeated name refuses the document instead of letting the last value win.
        if (v.members.count(k)) return false;
        v.order.push_back(k);
        v.members[k] = std::move(m);
        ws();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (t_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++i_;
      ws();
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
      while (true) {
        ws();
        Json m;
        if (!value(m, depth + 1)) return false;
        v.items.push_back(std::move(m));
        ws();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (t_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = Json::String;
      return string(v.str);
    }
    if (lit("true")) {
      v.kind = Json::Bool;
      v.b = true;
      return true;
    }
    if (lit("false")) {
      v.kind = Json::Bool;
      v.b = false;
      return true;
    }
    if (lit("null")) {
      v.kind = Json::Null;
      return true;
    }
    const size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    // Any character that starts no known form ends up here with nothing consumed, such as the
    // bracket in "[1,]".
    if (i_ == start) return false;
    v.kind = Json::Number;
    v.num = std::strtod(t_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }
  const std::string& t_;
  size_t i_ = 0;
};

inline bool parse_json(const std::string& text, Json& out) { return JsonReader(text).parse(out); }

}  // namespace selfheal_test
