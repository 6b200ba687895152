#pragma once
// UTC time points and their RFC 3339 text. No locale is consulted anywhere.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::support {

using UtcTime = std::chrono::system_clock::time_point;

// Digits of the fraction of a second. Auto writes none, 3, 6 or 9 digits, as few as keep the value
// exact.
enum class FractionDigits { None, Millis, Micros, Nanos, Auto };

// "YYYY-MM-DDTHH:MM:SS[.fff...]Z" (or "+00:00" in place of "Z" when `zulu` is false). The fraction
// is truncated, not rounded.
std::string format_rfc3339(UtcTime t, FractionDigits digits = FractionDigits::Micros,
                           bool zulu = true);

// Parses an RFC 3339 date-time: "T", "t" or one space between date and time, any number of fraction
// digits (kept to the nanosecond), "Z", "z" or a numeric offset "+HH:MM"/"-HH:MM". Leap second 60
// is refused.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DD" of a calendar date, and its parse (strict: four, two and two digits, a real date).
std::string format_date(std::chrono::year_month_day date);
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

// Milliseconds since the Unix epoch, and back.
std::int64_t unix_millis(UtcTime t);
UtcTime from_unix_millis(std::int64_t ms);

}  // namespace vq::support
