/*
 * Pins down the strict JSON reader and the writer that returns its errors: member order is kept,
 * duplicates are refused unless allowed, and refusals carry a position.
 */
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
    // The JSON library's own message prefix must not show through.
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
  // With duplicates allowed, the last value wins.
  EXPECT_EQ((*v)["id"], 2);
}

TEST(StrictJson, DeepNestingDoesNotRecurse) {
  // A reader that recursed once per level could exhaust the stack here.
  std::string text(100000, '[');
  text += std::string(100000, ']');
  auto v = parse_json_strict(text);
  ASSERT_TRUE(v);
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
