/*
 * Converts UTC time points and calendar dates to fixed-layout text and back, and time points to
 * and from Unix milliseconds. Formatting splits a time into day, second and nanosecond parts and
 * prints each with zero padding. Parsing reads digits at fixed positions, lets the calendar types
 * judge whether the date exists, and returns nullopt at the first mismatch or when text is left
 * over. The functions share no state, so they can be called in any order.
 */
#include "support/time.hpp"

#include <cstdio>

namespace vq::support {

namespace {

using namespace std::chrono;

// Reads exactly `n` decimal digits and takes no sign or space. The bounds check lets callers ask
// before they know the text is long enough; `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_rfc3339(UtcTime t, FractionDigits fraction, bool zulu) {
  // Rounding down rather than toward zero keeps the time of day positive before 1970: half a
  // second before the epoch gives 1969-12-31 and 23:59:59 with 500000000 nanoseconds left.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto since_midnight = t - day;
  const auto secs = floor<seconds>(since_midnight);
  const hh_mm_ss<seconds> hms{secs};
  const auto nanos = duration_cast<nanoseconds>(since_midnight - secs).count();

  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  int width = 0;
  switch (fraction) {
    case FractionDigits::None:
      width = 0;
      break;
    case FractionDigits::Millis:
      width = 3;
      break;
    case FractionDigits::Micros:
      width = 6;
      break;
    case FractionDigits::Nanos:
      width = 9;
      break;
    case FractionDigits::Auto:
      // 120000000 ns needs 3 digits, 1234000 needs 6 and 1500 needs 9.
      width = nanos == 0 ? 0 : nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
      break;
  }
  if (width > 0) {
    long long value = nanos;
    // Drops the digits beyond the width: 5999999 ns at width 3 becomes 5, which the zero padding
    // prints as ".005".
    for (int i = width; i < 9; ++i) value /= 10;
    n = std::snprintf(buf, sizeof buf, ".%0*lld", width, value);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += zulu ? "Z" : "+00:00";
  return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must come before the direct indexing: 19 characters cover everything up to the
  // seconds, so the separators below can be read without further checks.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  std::size_t pos = 19;
  long long frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but not added, which also keeps the value from
      // overflowing. Shorter fractions are scaled up below: ".5" gives 5, then eight
      // multiplications make it 500000000.
      if (count < 9) frac_ns = frac_ns * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) frac_ns *= 10;
  }
  // A zone is required; text that ends after the seconds or the fraction is refused.
  if (pos >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_min = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The text holds local time, so the offset is subtracted: 12:00+02:00 becomes 10:00 UTC.
  const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns};
  return time_point_cast<system_clock::duration>(local - minutes{offset_min});
}

// Years 0 to 9999 can be read back by `parse_date`; a larger year prints more than ten characters
// and is refused there.
std::string format_date(year_month_day date) {
  char buf[32];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<year_month_day> parse_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::int64_t unix_millis(UtcTime t) {
  // The cast truncates toward zero, so 1.5 ms before the epoch gives -1, not -2.
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

UtcTime from_unix_millis(std::int64_t ms) { return UtcTime{milliseconds{ms}}; }

}  // namespace vq::support
