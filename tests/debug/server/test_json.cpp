/*
 * Pins down what the project's JSON reader accepts, the exact message and offset when it refuses,
 * and how its accessors convert values. Tables of short documents go through json::parse, and the
 * resulting Value tree or the error text is compared. The reader is more lenient than the JSON
 * grammar about numbers and raw control bytes, and these tests hold it to that. The reply writer's
 * escaping is checked last.
 */
#include <gtest/gtest.h>

#include <string>

#include "debug/json.h"

using gbakiln::json::Value;
using Kind = gbakiln::json::Value::Kind;

namespace {

struct Good {
  const char* text;
  Kind kind;
  double number;
};

TEST(JsonReader, AcceptsDocuments) {
  // A leading plus, leading zeros and a missing digit on either side of the point are accepted
  // here, though the JSON grammar forbids them.
  const Good cases[] = {
      {"{}", Kind::Object, 0}, {"[]", Kind::Array, 0},     {"  null  ", Kind::Null, 0},
      {"true", Kind::Bool, 0}, {"-0", Kind::Number, -0.0}, {"1.5e3", Kind::Number, 1500},
      {"+1", Kind::Number, 1}, {"007", Kind::Number, 7},   {".5", Kind::Number, 0.5},
      {"5.", Kind::Number, 5}, {"\"a\"", Kind::String, 0}, {"\t\r\n[1 , 2]\n", Kind::Array, 0},
  };
  for (const Good& c : cases) {
    Value v;
    std::string err;
    ASSERT_TRUE(gbakiln::json::parse(c.text, v, err)) << c.text << ": " << err;
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // For other kinds the number column is only a filler and is not compared.
    if (c.kind == Kind::Number) {
      EXPECT_DOUBLE_EQ(v.number, c.number) << c.text;
    }
  }
}

struct Bad {
  std::string text;
  const char* error;
};

TEST(JsonReader, RejectsWithMessageAndOffset) {
  // Most offsets mark where reading stopped. A number is scanned as a whole run first, so 1-2
  // fails at 3, after its last character, while a bad word such as nul is reported at its start.
  // 0x10 reads as 0 followed by leftover text, and that message carries no offset.
  const Bad cases[] = {
      {"", "unexpected end at offset 0"},
      {"   ", "unexpected end at offset 3"},
      {"-", "bad number at offset 1"},
      {"1e", "bad number at offset 2"},
      {"1-2", "bad number at offset 3"},
      {"--1", "bad number at offset 3"},
      {"Infinity", "expected value at offset 0"},
      {"NaN", "expected value at offset 0"},
      {"True", "expected value at offset 0"},
      {"0x10", "trailing characters after JSON value"},
      {"[1,]", "expected value at offset 3"},
      {"[1 2]", "expected , or ] at offset 3"},
      {"{\"a\":1,}", "expected key at offset 7"},
      {"{\"a\" 1}", "expected : at offset 5"},
      {"{\"a\":1 \"b\"}", "expected , or } at offset 7"},
      {"[1", "expected , or ] at offset 2"},
      {"nul", "bad literal at offset 0"},
      {"truex", "trailing characters after JSON value"},
      {"\"abc", "unterminated string at offset 4"},
      {"\"ab\\", "unterminated string at offset 4"},
      {"\"\\q\"", "bad escape at offset 3"},
      {"\"\\u12", "short unicode escape at offset 3"},
      {"\"\\u12G4\"", "bad unicode escape at offset 6"},
      {"{1:2}", "expected key at offset 1"},
  };
  for (const Bad& c : cases) {
    Value v;
    std::string err;
    EXPECT_FALSE(gbakiln::json::parse(c.text, v, err)) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
  }
}

TEST(JsonReader, NestingLimit) {
  // The outermost value is at depth 0, so 65 arrays occupy depths 0 to 64 and the empty innermost
  // one still parses. A value inside it would be at depth 65, which is refused.
  std::string ok = std::string(65, '[') + std::string(65, ']');
  Value v;
  std::string err;
  EXPECT_TRUE(gbakiln::json::parse(ok, v, err)) << err;
  std::string deep = std::string(65, '[') + "1" + std::string(65, ']');
  EXPECT_FALSE(gbakiln::json::parse(deep, v, err));
  EXPECT_EQ(err, "nesting too deep at offset 65");
  std::string obj;
  for (int i = 0; i < 66; ++i) obj += "{\"a\":";
  obj += "1" + std::string(66, '}');
  EXPECT_FALSE(gbakiln::json::parse(obj, v, err));
  EXPECT_EQ(err.rfind("nesting too deep", 0), 0u) << err;
}

TEST(JsonReader, StringsAndEscapes) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"\"\\u00e9\"", "\xC3\xA9"},         {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud800x\"", "\xED\xA0\x80x"},   {"\"\\udc00\"", "\xED\xB0\x80"},
      {"\"\\u0041\\u07ff\"", "A\xDF\xBF"}, {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"raw\x01\xff\"", "raw\x01\xff"},
  };
  for (const Case& c : cases) {
    Value v;
    std::string err;
    ASSERT_TRUE(gbakiln::json::parse(c.text, v, err)) << c.text << err;
    EXPECT_EQ(v.text, c.bytes) << c.text;
  }
}

TEST(JsonReader, ObjectsArraysAndAccessors) {
  Value v;
  std::string err;
  ASSERT_TRUE(
      gbakiln::json::parse(R"({"a":1,"a":2,"s":"0x10","t":"12abc","u":"abc","f":2.9,"g":-2.9,"big":1e999,"neg":-1e999,)"
                           R"("arr":[1,"x",null],"b":true})",
                           v, err))
      << err;
  // For a repeated key the last value wins. num and str insist on the matching kind and otherwise
  // return the fallback, while integer also reads leading digits from strings, hex included.
  // Fractions are cut towards zero (-2.9 gives -2), and values out of range stop at the 64-bit
  // limits.
  EXPECT_EQ(v.members.count("a"), 1u);
  EXPECT_EQ(v.num("a", 0), 2);
  EXPECT_EQ(v.num("s", -1), -1);
  EXPECT_EQ(v.str("s", "fb"), "0x10");
  EXPECT_EQ(v.str("a", "fb"), "fb");
  EXPECT_EQ(v.integer("s", -1), 16);
  EXPECT_EQ(v.integer("t", -1), 12);
  EXPECT_EQ(v.integer("u", -1), -1);
  EXPECT_EQ(v.integer("f", -1), 2);
  EXPECT_EQ(v.integer("g", -1), -2);
  EXPECT_EQ(v.integer("big", 0), INT64_MAX);
  EXPECT_EQ(v.integer("neg", 0), INT64_MIN);
  EXPECT_EQ(v.integer("b", 7), 7);
  EXPECT_EQ(v.integer("missing", 9), 9);
  ASSERT_NE(v.get("arr"), nullptr);
  ASSERT_EQ(v.get("arr")->items.size(), 3u);
  EXPECT_EQ(v.get("arr")->items[1].text, "x");
  EXPECT_EQ(v.get("arr")->items[2].kind, Kind::Null);
  EXPECT_EQ(v.get("arr")->integer("a", 5), 5);  // not an object
  EXPECT_EQ(v.get("arr")->get("a"), nullptr);
  // Keys are ordered by bytes, a prefix first.
  ASSERT_TRUE(gbakiln::json::parse(R"({"b":1,"ab":2,"a":3,"\u00e9":4})", v, err));
  std::string order;
  for (const auto& [k, m] : v.members) order += k + ",";
  EXPECT_EQ(order, "a,ab,b,\xC3\xA9,");
}

TEST(JsonReader, NumbersIgnoreProcessLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  std::string saved = old ? old : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  Value v;
  std::string err;
  bool ok = gbakiln::json::parse("1.25", v, err);
  // Restored before the checks, since a failing ASSERT returns at once and would leave the German
  // locale, with its decimal comma, active for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(ok) << err;
  EXPECT_DOUBLE_EQ(v.number, 1.25);
  if (!switched) GTEST_LOG_(INFO) << "de_DE locale not installed; checked the C locale only";
}

TEST(JsonReader, ErrorReplyEscapes) {
  // Only quotes, backslashes and control bytes below 0x20 are escaped; 0x7F and the lone UTF-8
  // lead byte C3 pass through unchanged.
  EXPECT_EQ(gbakiln::json::error_reply("a\"b\\c\td\x01\n\r\x7f\xc3"),
            "{\"ok\":false,\"error\":\"a\\\"b\\\\c\\td\\u0001\\n\\r\x7f\xc3\"}");
  EXPECT_EQ(gbakiln::json::error_reply(""), "{\"ok\":false,\"error\":\"\"}");
}

}  // namespace
