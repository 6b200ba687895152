#pragma once
// UUIDs (RFC 9562): version 4 (random) and version 7 (time-ordered). Version 7 ids come from one
// process-wide generator: ids made later in the process always sort after earlier ones, also within
// one millisecond. The random bits come from the operating system's random source.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::support {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 8-4-4-4-12 hyphenated lower-case hexadecimal, 36 characters.
  std::string to_string() const;
  // 32 lower-case hexadecimal digits, no hyphens.
  std::string to_simple() const;
  // Accepts the hyphenated form (either case) or the 32-digit form.
  static std::optional<Uuid> parse(std::string_view text);
  // Also the hyphenated form in braces ("{...}") and the URN form ("urn:uuid:...", prefix in any
  // case).
  static std::optional<Uuid> parse_any(std::string_view text);

  int version() const { return bytes[6] >> 4; }
  bool is_nil() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

Uuid uuid_v4();
Uuid uuid_v7();

// Fills `out` from the operating system's random source (getrandom); never fails in practice,
// aborts if the kernel refuses.
void random_bytes(void* out, std::size_t n);

}  // namespace vq::support
