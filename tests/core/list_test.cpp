#include "support/list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/compact_text.hpp"
#include "support/record.hpp"

namespace vq::support {
namespace {

// An element that counts the live ones, so that a list that leaks, or destroys one twice, shows.
struct Counted {
  static inline int live = 0;
  Text text;  // long ones own a heap block: a leak or a double free shows under the sanitizers
  Counted() noexcept { ++live; }
  explicit Counted(std::string_view t) : text(t) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.text == b.text; }
};

std::string nth(std::size_t i) {
  return i % 3 == 0 ? "a text long enough for a heap block #" + std::to_string(i)
                    : std::to_string(i);
}

List<Counted> made(std::size_t n) {
  List<Counted> l;
  for (std::size_t i = 0; i < n; ++i) l.emplace_back(nth(i));
  return l;
}

void expect_holds(const List<Counted>& l, std::size_t n) {
  ASSERT_EQ(l.size(), n);
  EXPECT_EQ(l.empty(), n == 0);
  std::size_t i = 0;
  for (const auto& c : l) ASSERT_EQ(c.text, nth(i++));
  EXPECT_EQ(i, n);
}

class ListLive : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

// Empty, one, a few, and very many elements, through growth, copies, moves and assignments.
TEST_F(ListLive, EverySizeThroughCopiesMovesAndAssignments) {
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 1000u, 100000u}) {
    SCOPED_TRACE(n);
    List<Counted> l = made(n);
    expect_holds(l, n);
    EXPECT_GE(l.capacity(), n);

    List<Counted> copy = l;
    expect_holds(copy, n);
    EXPECT_EQ(copy, l);
    if (n > 0) EXPECT_NE(copy.data(), l.data());  // a deep copy
    EXPECT_EQ(copy.capacity(), n);                // of exactly the size

    const Counted* at = copy.data();
    List<Counted> moved = std::move(copy);
    EXPECT_EQ(moved.data(), at);  // the elements stay where they are
    EXPECT_TRUE(copy.empty());    // NOLINT(bugprone-use-after-move): a moved-from list is empty
    expect_holds(moved, n);

    List<Counted> assigned = made(7);
    assigned = l;
    expect_holds(assigned, n);
    auto& self = assigned;
    assigned = self;
    expect_holds(assigned, n);
    assigned = std::move(moved);
    expect_holds(assigned, n);
    assigned = std::move(assigned);
    expect_holds(assigned, n);

    if (n > 0) {
      List<Counted> other = l;
      other.back().text = Text("changed");
      EXPECT_FALSE(other == l);
      EXPECT_EQ(l.back().text, nth(n - 1));  // the copy's change is its own
    }
    List<Counted> shorter = made(n + 1);
    EXPECT_FALSE(shorter == l);

    l.clear();
    EXPECT_TRUE(l.empty());
    l.push_back(Counted("again"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l.front().text, "again");
  }
}

TEST_F(ListLive, InitializerListsReserveAndPushingAnElementOfItsOwn) {
  List<Counted> l{Counted(nth(0)), Counted(nth(1)), Counted(nth(2))};
  expect_holds(l, 3);
  l = {Counted(nth(0))};
  expect_holds(l, 1);
  l.reserve(10);
  EXPECT_EQ(l.capacity(), 10u);
  const Counted* at = l.data();
  for (std::size_t i = 1; i < 10; ++i) l.emplace_back(nth(i));
  EXPECT_EQ(l.data(), at);  // within the room reserved
  expect_holds(l, 10);
  // An element of the list pushed onto it while it grows into a new block.
  List<Counted> grow = made(4);
  ASSERT_EQ(grow.size(), grow.capacity());
  grow.push_back(grow[0]);
  ASSERT_EQ(grow.size(), 5u);
  EXPECT_EQ(grow[4].text, nth(0));
  EXPECT_EQ(grow[0].text, nth(0));
}

// The lists of one record cut from one block: each still a value of its own, whichever is moved
// away, replaced, grown or destroyed first, and the block freed with the last of them (the
// sanitizers and the live count tell a list whose elements outlived their memory or leaked).
TEST_F(ListLive, ListsCutFromOneBlockStayValuesOfTheirOwn) {
  using Pieces = std::vector<Counted>;
  auto pieces = [](std::size_t from, std::size_t n) {
    Pieces p;
    for (std::size_t i = 0; i < n; ++i) p.emplace_back(nth(from + i));
    return p;
  };
  struct Case {
    const char* what;
    void (*act)(List<Counted>& a, List<Counted>& b, List<Counted>& c);
  } cases[] = {
      {"destroyed in order", [](auto&, auto&, auto&) {}},
      {"the first replaced", [](auto& a, auto&, auto&) { a = made(2); }},
      {"the first cleared", [](auto& a, auto&, auto&) { a.clear(); }},
      {"the last grown", [](auto&, auto&, auto& c) { c.push_back(Counted("more")); }},
      {"the middle reserved", [](auto&, auto& b, auto&) { b.reserve(100); }},
      {"the first moved away and dropped",
       [](auto& a, auto&, auto&) { List<Counted> gone = std::move(a); }},
      {"two swapped", [](auto& a, auto&, auto& c) { a.swap(c); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Pieces pa = pieces(0, 3), pb = pieces(3, 1), pc = pieces(4, 2);
    auto a = std::make_unique<List<Counted>>();
    auto b = std::make_unique<List<Counted>>();
    auto c = std::make_unique<List<Counted>>();
    {
      ListBlock block(ListBlock::bytes_for<Counted>(6));
      *a = block.take(std::span(pa));
      *b = block.take(std::span(pb));
      *c = block.take(std::span(pc));
      Pieces extra = pieces(0, 1);
      EXPECT_THROW(block.take(std::span(extra)), std::logic_error);  // past the plan
    }
    pa.clear(), pb.clear(), pc.clear();
    EXPECT_EQ(b->data(), a->data() + 3);  // one block, in the order taken
    EXPECT_EQ(c->data(), b->data() + 1);
    EXPECT_EQ(a->capacity(), 3u);  // no room to grow into the next list

    const List<Counted> copy_b = *b;
    k.act(*a, *b, *c);
    EXPECT_EQ(*b, copy_b);
    // Destroyed in every order: the first list (whose elements open the block) first.
    a.reset();
    EXPECT_EQ(*b, copy_b);
    List<Counted> kept = std::move(*c);
    c.reset();
    b.reset();
    EXPECT_GE(kept.size(), 2u);
  }
}

TEST_F(ListLive, AnEmptyPlanAllocatesNothingAndEmptyPiecesMakeEmptyLists) {
  std::vector<Counted> none;
  ListBlock empty(0);
  List<Counted> l = empty.take(std::span(none));
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.data(), nullptr);
  std::vector<Counted> one(1);
  EXPECT_THROW(empty.take(std::span(one)), std::logic_error);
  // A block whose lists were never taken is freed by the planner.
  { ListBlock unused(ListBlock::bytes_for<Counted>(5)); }
}

// Many records' lists cut from an arena: across chunk boundaries, with a plan too large for a
// chunk among them, every list holds its own elements, and outlives the arena and the lists cut
// before and after it in whatever order they go.
TEST_F(ListLive, ListsCutFromAnArenaOutliveItAndEachOther) {
  constexpr std::size_t kRecords = 3000;  // a few chunks' worth
  const std::size_t huge = ListArena::kLargestShared / sizeof(Counted) + 1;
  std::vector<List<Counted>> firsts, seconds;
  {
    ListArena arena;
    for (std::size_t r = 0; r < kRecords; ++r) {
      const std::size_t n = r == 1234 ? huge : 1 + r % 9;
      std::vector<Counted> a, b;
      for (std::size_t i = 0; i < n; ++i) a.emplace_back(nth(i));
      for (std::size_t i = 0; i < r % 3; ++i) b.emplace_back(nth(i));
      ListBlock block(
          arena, ListBlock::bytes_for<Counted>(a.size()) + ListBlock::bytes_for<Counted>(b.size()));
      firsts.push_back(block.take(std::span(a)));
      seconds.push_back(block.take(std::span(b)));
    }
    // The arena's chunks are filled in order: two lists of one record lie side by side.
    EXPECT_EQ(seconds[5].data(), firsts[5].data() + firsts[5].size());
  }
  EXPECT_GT(Counted::live, 0);
  for (std::size_t r = 0; r < kRecords; ++r) {
    SCOPED_TRACE(r);
    expect_holds(firsts[r], r == 1234 ? huge : 1 + r % 9);
    expect_holds(seconds[r], r % 3);
  }
  // Dropped from both ends and the middle, some grown into blocks of their own first.
  for (std::size_t r = 0; r < kRecords; r += 2) firsts[r].push_back(Counted("more"));
  std::vector<List<Counted>> kept;
  for (std::size_t r = 0; r < kRecords; r += 97) kept.push_back(std::move(seconds[r]));
  firsts.clear();
  for (std::size_t r = kRecords; r-- > 0;) seconds[r].clear();
  for (std::size_t k = 0; k < kept.size(); ++k) expect_holds(kept[k], (k * 97) % 3);
}

// The lists of one block dropped on two threads at once: the block is freed once.
TEST_F(ListLive, ListsOfOneBlockDroppedOnTwoThreads) {
  for (int round = 0; round < 200; ++round) {
    std::vector<Counted> pa(3), pb(3);
    List<Counted> a, b;
    {
      ListBlock block(ListBlock::bytes_for<Counted>(6));
      a = block.take(std::span(pa));
      b = block.take(std::span(pb));
    }
    pa.clear(), pb.clear();
    std::thread t([l = std::move(a)]() mutable { l.clear(); });
    b.clear();
    t.join();
  }
}

struct Rec {
  std::string name;
  List<int> values;
  static constexpr auto fields() {
    return std::tuple{field("name", &Rec::name), field("values", &Rec::values)};
  }
  friend bool operator==(const Rec&, const Rec&) = default;
};

TEST(List, ReadAndWrittenAsAJsonSequence) {
  const Rec r{"r", {1, 2, 3}};
  const Json j = to_json(r);
  EXPECT_EQ(j.dump(), R"({"name":"r","values":[1,2,3]})");
  EXPECT_EQ(read_json<Rec>(j), r);
  EXPECT_EQ(read_json<Rec>(Json::parse(R"({"name":"e","values":[]})"))->values.size(), 0u);
  EXPECT_FALSE(read_json<Rec>(Json::parse(R"({"name":"e","values":"x"})")));
}

}  // namespace
}  // namespace vq::support
