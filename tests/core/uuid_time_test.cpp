/*
 * Checks identifiers and times, mostly as text that must follow a fixed form and survive a round
 * trip. The UUID tests cover order, uniqueness, the embedded time and parsing; the time tests
 * cover RFC 3339 text, plain dates and Unix milliseconds. Refused input matters as much as
 * accepted input, because the parsers must report a near miss instead of repairing it.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/time.hpp"
#include "support/uuid.hpp"

namespace vq::support {
namespace {

// Ids made this quickly can share a millisecond, so the time alone cannot order them. Comparing
// text is enough, because lower-case hex of fixed width sorts like the bytes it stands for.
TEST(Uuid, V7IsOrderedAndWellFormed) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(uuid_v7().to_string());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& id = ids[i];
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[18], '-');
    EXPECT_EQ(id[23], '-');
    EXPECT_EQ(id[14], '7');
    // The top two bits of this digit are the variant, binary 10, which leaves 8, 9, a and b.
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (i > 0) {
      EXPECT_LT(ids[i - 1], id);
    }
  }
}

TEST(Uuid, V7OrderedAcrossThreads) {
  // Ids made under the generator's lock are unique even when threads race.
  std::vector<std::vector<Uuid>> per(4);
  std::vector<std::thread> threads;
  // Each thread fills its own vector, so the test needs no lock. Order is checked only within a
  // thread; across threads, the set reaches 4 x 2000 = 8000 only without duplicates.
  for (auto& v : per) {
    threads.emplace_back([&v] {
      for (int i = 0; i < 2000; ++i) v.push_back(uuid_v7());
    });
  }
  for (auto& t : threads) t.join();
  std::set<Uuid> all;
  for (auto& v : per) {
    for (std::size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1], v[i]);
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

TEST(Uuid, V7CarriesTheCurrentMillisecond) {
  const auto before = unix_millis(std::chrono::system_clock::now());
  const auto id = uuid_v7();
  std::int64_t ms = 0;
  // The first 48 bits hold the milliseconds with the highest byte first: bytes 01 90 would give
  // 0x0190, or 400.
  for (int i = 0; i < 6; ++i) ms = ms << 8 | id.bytes[i];
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, before + 1000);
}

TEST(Uuid, V4AndParsing) {
  const auto a = uuid_v4();
  EXPECT_EQ(a.version(), 4);
  EXPECT_EQ(a.to_string()[14], '4');
  EXPECT_NE(a, uuid_v4());
  EXPECT_EQ(a.to_simple().size(), 32u);
  EXPECT_EQ(Uuid::parse(a.to_string()), a);
  EXPECT_EQ(Uuid::parse(a.to_simple()), a);
  auto upper = a.to_string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(Uuid::parse(upper), a);
  EXPECT_FALSE(Uuid::parse("not-a-uuid"));
  // This has the right length, 32 hex digits and four dashes, but in the wrong places, so counting
  // characters is not enough to accept it.
  EXPECT_FALSE(Uuid::parse("0190a1b2c3d4-7e5f-8a9b-0c1d2e3f4a5b-"));
  EXPECT_FALSE(Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g"));
}

using namespace std::chrono;

TEST(Time, FormatsRfc3339) {
  const auto t =
      sys_days{year{2026} / 1 / 9} + hours{7} + minutes{5} + seconds{9} + milliseconds{5};
  EXPECT_EQ(format_rfc3339(t), "2026-01-09T07:05:09.005000Z");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::None), "2026-01-09T07:05:09Z");
  EXPECT_EQ(format_rfc3339(t, FractionDigits::Millis, false), "2026-01-09T07:05:09.005+00:00");
  // Auto writes only the groups of digits it needs: 5 ms gives .005, and 7 µs more gives .005007.
  EXPECT_EQ(format_rfc3339(t, FractionDigits::Auto), "2026-01-09T07:05:09.005Z");
  EXPECT_EQ(format_rfc3339(t + microseconds{7}, FractionDigits::Auto),
            "2026-01-09T07:05:09.005007Z");
  // Before 1970 the count is negative, here -3599.000001 s. It must be rounded down to the second,
  // as cutting towards zero would give 23:00:01 and a negative fraction.
  EXPECT_EQ(format_rfc3339(sys_days{year{1969} / 12 / 31} + hours{23} + microseconds{999999}),
            "1969-12-31T23:00:00.999999Z");
}

// An offset is subtracted to reach UTC: 12:35:09+05:30 is 07:05:09Z. A tenth fraction digit is
// accepted without changing the result, while a missing zone, an impossible date, second 60 or a
// trailing space refuses the whole text.
TEST(Time, ParsesRfc3339) {
  const auto t = sys_days{year{2026} / 1 / 9} + hours{7} + minutes{5} + seconds{9};
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  } cases[] = {
      {"2026-01-09T07:05:09Z", t},
      {"2026-01-09t07:05:09z", t},
      {"2026-01-09 07:05:09Z", t},
      {"2026-01-09T12:35:09+05:30", t},
      {"2026-01-09T07:05:09.123456789Z", t + nanoseconds{123456789}},
      {"2026-01-09T07:05:09.1234567891Z", t + nanoseconds{123456789}},
      {"2026-01-09T07:05:09", std::nullopt},
      {"2026-02-30T07:05:09Z", std::nullopt},
      {"2026-01-09T24:00:00Z", std::nullopt},
      {"2026-01-09T07:05:60Z", std::nullopt},
      {"2026-01-09T07:05:09.Z", std::nullopt},
      {"2026-01-09T07:05:09+0530", std::nullopt},
      {"2026-01-09T07:05:09Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
  const auto now = system_clock::now();
  // Nine digits are needed here, since the default six could lose part of the clock's reading.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now, FractionDigits::Nanos)), now);
}

// 2024 is a leap year and 2023 is not, so the same day is valid in one and refused in the other. A
// one-digit month is refused even where the date exists.
TEST(Time, Dates) {
  EXPECT_EQ(format_date(year{2026} / 4 / 1), "2026-04-01");
  EXPECT_EQ(parse_date("2024-02-29"), year{2024} / 2 / 29);
  EXPECT_FALSE(parse_date("2023-02-29"));
  EXPECT_FALSE(parse_date("2023-2-28"));
  EXPECT_EQ(from_unix_millis(unix_millis(sys_days{year{2026} / 1 / 1} + milliseconds{7})),
            sys_days{year{2026} / 1 / 1} + milliseconds{7});
}

}  // namespace
}  // namespace vq::support
