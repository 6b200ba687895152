#include "support/json.hpp"

#include <gtest/gtest.h>

namespace vq::support {
namespace {

TEST(StrictJson, ReadsAndKeepsMemberOrder) {
  auto v = parse_json_strict(R"( {"b":1,"a":[true,null,"x"],"c":{"z":1.5}} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"b":1,"a":[true,null,"x"],"c":{"z":1.5}})");
}

TEST(StrictJson, RefusalsNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"id\":1,\n  \"id\":2}", "duplicate member `id` at line 2 column 6"},
      {R"({"a":{"k":1,"k":2}})", "duplicate member `k` at line 1 column 15"},
      {"[1, tru]", "at line 1 column 8"},
      {"{\"a\":1} x", "at line 1 column 9"},
      {"", "at line 1 column 0"},
      {"\"\xff\"", "at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_strict(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().find(c.error), std::string::npos) << c.text << " -> " << v.error();
    EXPECT_EQ(v.error().find("json.exception"), std::string::npos) << v.error();
  }
}

TEST(StrictJson, DuplicatesInSeparateObjectsAreFine) {
  auto v = parse_json_strict(R"([{"id":1},{"id":2}])");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)[1]["id"], 2);
}

TEST(StrictJson, DuplicatesAllowedWhenAsked) {
  auto v = parse_json_strict(R"({"id":1,"id":2})", false);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["id"], 2);
}

// Repeated names are refused only in the objects at the given places; inside any other value they
// are taken, the later member winning.
TEST(StrictJson, DuplicatesRefusedOnlyAtTheGivenPlaces) {
  const JsonPlaces places{"", "/data", "/data/companies/*"};
  struct Case {
    const char* text;
    const char* duplicate;  // nullptr: the text reads
    const char* error;
  } cases[] = {
      {R"({"data":{"x":{"k":1,"k":2}},"extra":{"a":[{"b":1,"b":2}],"a":3}})", nullptr, ""},
      {R"({"data":{"companies":[{"id":1,"meta":{"id":1,"id":2}}]}})", nullptr, ""},
      {R"([{"a":1,"a":2}])", nullptr, ""},  // places name objects: the top here is an array
      {R"({"data":[{"a":1,"a":2}]})", nullptr, ""},
      {R"({"data":1,"data":2})", "data", "duplicate member `data` at line 1 column 16"},
      {"{\"data\":{\"user\":1,\n\"user\":2}}", "user",
       "duplicate member `user` at line 2 column 6"},
      {R"({"data":{"companies":[{"id":1},{"id":1,"id":2}]}})", "id",
       "duplicate member `id` at line 1 column 43"},
      {R"({"extra":{"k":1,"k":2},"x":1,"x":2})", "x", "duplicate member `x` at line 1 column 32"},
  };
  for (const auto& c : cases) {
    auto v = read_json_strict(c.text, places);
    if (!c.duplicate) {
      ASSERT_TRUE(v) << c.text << " -> " << v.error().message;
      EXPECT_EQ(*v, Json::parse(c.text)) << c.text;  // the later member wins, as the library's
      continue;
    }
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
    EXPECT_EQ(v.error().duplicate, c.duplicate) << c.text;
    EXPECT_EQ(at_line_column(c.text, v.error().offset),
              std::string(c.error).substr(std::string(c.error).find(" at line")));
  }
  // "*" stands for a member name too; a syntax fault is no duplicate.
  auto named = read_json_strict(R"({"x":{"a":1,"a":2}})", JsonPlaces{"/*"});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().duplicate, "a");
  auto syntax = read_json_strict(R"({"a":{"k":1,"k":2}, tru})", places);
  ASSERT_FALSE(syntax);
  EXPECT_FALSE(syntax.error().duplicate);
  EXPECT_NE(syntax.error().message.find("at line 1 column 24"), std::string::npos)
      << syntax.error().message;
}

TEST(StrictJson, ValueEndsByPath) {
  const std::string text = "{\"a\": 12, \"b\": [true, {\"c\": \"x\"}, -1.5e3 ],\n \"n\": null} ";
  // Each value's end, given as the text that ends there.
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases{
      {{"a"}, "{\"a\": 12"},
      {{"b", "0"}, "[true"},
      {{"b", "1", "c"}, "\"x\""},
      {{"b", "1"}, "\"x\"}"},
      {{"b", "2"}, "-1.5e3"},
      {{"b"}, "-1.5e3 ]"},
      {{"n"}, "null"},
      {{}, "null}"},
      {{"z"}, std::nullopt},
      {{"b", "3"}, std::nullopt},
      {{"a", "0"}, std::nullopt},
  };
  for (const auto& [path, ends_with] : cases) {
    const auto end = json_value_end(text, path);
    const std::string where = path.empty() ? "top" : path.back();
    if (!ends_with) {
      EXPECT_FALSE(end) << where;
      continue;
    }
    ASSERT_TRUE(end) << where;
    EXPECT_TRUE(text.substr(0, *end).ends_with(*ends_with))
        << where << ": " << text.substr(0, *end);
  }
  EXPECT_EQ(json_value_end("7", {}), 1u);  // a number that ends the input
  EXPECT_EQ(json_value_end("[7]", std::vector<std::string>{"0"}), 2u);
  EXPECT_EQ(at_line_column("ab\ncd", 4), " at line 2 column 1");
}

// A value nested past the limit is refused where it goes too deep: once read, such a value would
// exhaust the stack when written or freed (a page message 20,000 deep, a cloud answer 100,000
// deep).
TEST(StrictJson, NestingPastTheLimitIsRefusedWithAClearError) {
  const std::size_t deep = 100000;
  const std::vector<std::string> inputs{
      std::string(deep, '[') + std::string(deep, ']'),
      [&] {
        std::string t;
        for (std::size_t i = 0; i < deep; ++i) t += "{\"data\":";
        return t + "1" + std::string(deep, '}');
      }(),
      std::string(deep, '['),  // not even closed
      "{\"records\": " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
  };
  static const JsonPlaces kRecords{"/data", "/records/*"};
  for (const auto& text : inputs) {
    auto strict = read_json_strict(text, kRecords);
    ASSERT_FALSE(strict) << text.substr(0, 20);
    EXPECT_NE(strict.error().message.find("nesting deeper than 256 levels at line 1 column "),
              std::string::npos)
        << strict.error().message;
    EXPECT_FALSE(parse_json_strict(text, false));
    EXPECT_FALSE(json_value_end(text, std::vector<std::string>(200, "0")));
  }

  // At the limit the value reads, and writes back as it came.
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  auto v = parse_json_strict(at_limit);
  ASSERT_TRUE(v);
  EXPECT_EQ(*try_dump(*v), at_limit);
  std::vector<std::string> deepest(kMaxJsonDepth - 1, "0");
  EXPECT_EQ(json_value_end(at_limit, deepest), kMaxJsonDepth + 1);
}

TEST(Dump, InvalidUtf8IsAnErrorNotACrash) {
  Json j = std::string("\xff");
  auto d = try_dump(j);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("UTF-8"), std::string::npos);
  EXPECT_EQ(*try_dump(Json{{"a", 1}}), R"({"a":1})");
}

}  // namespace
}  // namespace vq::support
