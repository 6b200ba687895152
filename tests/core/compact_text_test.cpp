#include "support/compact_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/record.hpp"

namespace vq::support {
namespace {

// Lengths on both sides of what fits inside the value, and one well past it.
const std::vector<std::string> kTexts = {"",
                                         "7",
                                         "-1180.00",
                                         std::string(14, 'a'),
                                         std::string(15, 'b'),
                                         std::string(16, 'c'),
                                         "9e000000-0000-4000-8000-000000000042",
                                         std::string(5000, 'd'),
                                         std::string("nul\0inside", 10)};

TEST(CompactText, KeepsEveryLengthThroughCopiesAndMoves) {
  for (const auto& s : kTexts) {
    SCOPED_TRACE(s.size());
    Text t(s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.empty(), s.empty());
    Text copy = t;
    EXPECT_EQ(copy, t);
    if (s.size() > Text::kInlineCapacity) EXPECT_NE(copy.data(), t.data());  // a deep copy
    Text moved = std::move(copy);
    EXPECT_EQ(moved.view(), s);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    Text assigned("x");
    assigned = t;
    EXPECT_EQ(assigned.view(), s);
    assigned = Text(std::string(40, 'z'));
    EXPECT_EQ(assigned.view(), std::string(40, 'z'));
    auto& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.view(), std::string(40, 'z'));
    assigned = std::move(t);
    EXPECT_EQ(assigned.view(), s);
  }
}

// The wide text keeps a Tally GUID inside the value; lengths on both sides of its capacity.
TEST(CompactText, AWideTextKeepsAGuidInsideAndLongerTextsOnTheHeap) {
  struct Case {
    std::string text;
    bool inside;
  } cases[] = {
      {"", true},
      {"9e000000-0000-4000-8000-000000000042", true},
      {"9e000000-0000-4000-8000-000000000042-0000a1b2", true},
      {std::string(47, 'g'), true},
      {std::string(48, 'h'), false},
      {std::string(5000, 'i'), false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    GuidText g(c.text);
    const auto* begin = reinterpret_cast<const char*>(&g);
    EXPECT_EQ(g.data() >= begin && g.data() < begin + sizeof g, c.inside);
    EXPECT_EQ(g.view(), c.text);
    EXPECT_EQ(g.empty(), c.text.empty());
    GuidText copy = g;
    EXPECT_EQ(copy, g);
    if (!c.inside) EXPECT_NE(copy.data(), g.data());  // a deep copy
    GuidText moved = std::move(copy);
    EXPECT_EQ(moved.view(), c.text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    GuidText assigned(std::string(60, 'z'));
    assigned = g;
    EXPECT_EQ(assigned.view(), c.text);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), c.text);
    EXPECT_EQ(assigned, Text(c.text));  // compares with a narrow text by the bytes
    EXPECT_EQ(assigned, c.text);
  }
}

TEST(CompactText, ComparesByItsBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool less;
  } cases[] = {
      {"", "", true, false},
      {"", "a", false, true},
      {"abc", "abd", false, true},
      {"same long text beyond sixteen", "same long text beyond sixteen", true, false},
      {"short", "short but then much longer", false, true},
      {"\xff", "a", false, false},  // bytes order as unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(Text(c.a) == Text(c.b), c.equal);
    EXPECT_EQ(Text(c.a) == c.b, c.equal);
    EXPECT_EQ(std::string(c.b) == Text(c.a), c.equal);
    EXPECT_EQ(Text(c.a) < Text(c.b), c.less);
    EXPECT_EQ(Name(c.a) == Name(c.b), c.equal);
    EXPECT_EQ(Name(c.a) == std::string_view(c.b), c.equal);
    EXPECT_EQ(Name(c.a) < Name(c.b), c.less);
  }
}

TEST(PooledName, TheSameTextIsHeldOnce) {
  const Name a("Sundry Creditors - Acme Traders Pvt Ltd");
  const Name b(std::string("Sundry Creditors - Acme Traders Pvt Ltd"));
  ASSERT_TRUE(a.pooled());
  EXPECT_EQ(a.data(), b.data());
  const Name copy = a;
  EXPECT_EQ(copy.data(), a.data());
  EXPECT_TRUE(Name().empty());
  EXPECT_TRUE(Name("").empty());
  EXPECT_FALSE(Name("").pooled());

  NameCache cache;
  const Name c = cache.get("Sundry Creditors - Acme Traders Pvt Ltd");
  EXPECT_EQ(c.data(), a.data());
  EXPECT_EQ(cache.get("Sundry Creditors - Acme Traders Pvt Ltd").data(), a.data());
}

// The cache hashes and compares a name a word at a time, the last word overlapping: names of
// every length around the word sizes, each beside names that differ from it in one byte only
// (first, middle, last), must each come back as themselves, the pooled copy.
TEST(PooledName, TheCacheTellsApartNamesThatDifferInOneByte) {
  NameCache cache;
  std::vector<std::string> texts;
  for (const std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33, 1023}) {
    const std::string base = [&] {
      std::string t;
      for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('A' + i % 26);
      return t;
    }();
    texts.push_back(base);
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string other = base;
      other[at] = '\0';
      texts.push_back(other);
    }
    texts.push_back(base + ' ');  // one byte longer
  }
  for (int round = 0; round < 2; ++round) {  // first met, then found again
    for (const auto& t : texts) {
      SCOPED_TRACE(testing::Message() << t.size() << " bytes, round " << round);
      const Name got = cache.get(t);
      EXPECT_EQ(got.view(), t);
      EXPECT_TRUE(got.pooled());
      EXPECT_EQ(got.data(), Name(t).data());
    }
  }
}

TEST(PooledName, ATooLongTextIsItsOwnCopy) {
  const std::string long_text(Name::kLongestPooled + 1, 'n');
  const Name a(long_text);
  EXPECT_FALSE(a.pooled());
  EXPECT_EQ(a.view(), long_text);
  Name copy = a;
  EXPECT_NE(copy.data(), a.data());
  EXPECT_EQ(copy, a);
  Name moved = std::move(copy);
  EXPECT_EQ(moved.view(), long_text);
  moved = a;
  EXPECT_EQ(moved, a);
}

// An answer of ever new names must not grow the pool past its limit: past it a name is its own
// copy, and everything pooled before stays valid.
TEST(PooledName, ThePoolStopsAtItsLimitAndNamesStayRight) {
  const Name early("Cash");
  std::vector<Name> past;
  NameCache cache;
  for (std::size_t i = 0; Name::pool_bytes() + 64 <= Name::kPoolLimit; ++i) {
    // Each name takes at most 44 bytes of pool; the loop stops within the last block's reach.
    cache.get("distinct ledger name " + std::to_string(i));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string text = "after the limit, ledger " + std::string(40, 'x') + std::to_string(i);
    past.push_back(cache.get(text));
    EXPECT_FALSE(past.back().pooled());
    EXPECT_EQ(past.back().view(), text);
  }
  EXPECT_LE(Name::pool_bytes(), Name::kPoolLimit);
  EXPECT_EQ(early.view(), "Cash");
  EXPECT_EQ(Name("Cash").data(), early.data());  // still found in the pool
}

struct Holder {
  Text text;
  Name name;
  static constexpr auto fields() {
    return std::tuple{field("text", &Holder::text), field("name", &Holder::name)};
  }
};

TEST(CompactText, ReadAndWrittenAsJsonStrings) {
  auto r = read_json<Holder>(Json::parse(R"({"text":"1180.00","name":"Sales"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "1180.00");
  EXPECT_EQ(r->name, "Sales");
  EXPECT_EQ(to_json(*r).dump(), R"({"text":"1180.00","name":"Sales"})");

  for (const char* absent : {R"({"text":null,"name":null})", "{}", "[]"}) {
    auto e = read_json<Holder>(Json::parse(absent));
    ASSERT_TRUE(e) << absent;
    EXPECT_TRUE(e->text.empty());
    EXPECT_TRUE(e->name.empty());
    EXPECT_EQ(to_json(*e).dump(), R"({"text":"","name":""})");
  }
  auto bad = read_json<Holder>(Json::parse(R"({"text":12})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `12`, expected a string");
}

}  // namespace
}  // namespace vq::support
