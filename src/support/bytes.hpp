#pragma once
// Word-at-a-time reads and compares of short byte runs (names, tags): too short for a call to
// memcmp to pay.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vq::support {

// The `sizeof(T)` bytes at `p`, whatever their alignment.
template <class T>
inline T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the `n` bytes at `a` and at `b` are the same: compared in words, the last one
// overlapping the one before it, so that no byte past either end is read.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n <= 16) {
      return ((load<std::uint64_t>(a) ^ load<std::uint64_t>(b)) |
              (load<std::uint64_t>(a + n - 8) ^ load<std::uint64_t>(b + n - 8))) == 0;
    }
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8)
      diff |= load<std::uint64_t>(a + i) ^ load<std::uint64_t>(b + i);
    diff |= load<std::uint64_t>(a + n - 8) ^ load<std::uint64_t>(b + n - 8);
    return diff == 0;
  }
  if (n >= 4) {
    return ((load<std::uint32_t>(a) ^ load<std::uint32_t>(b)) |
            (load<std::uint32_t>(a + n - 4) ^ load<std::uint32_t>(b + n - 4))) == 0;
  }
  if (n >= 2) return load<std::uint16_t>(a) == load<std::uint16_t>(b) && a[n - 1] == b[n - 1];
  return n == 0 || a[0] == b[0];
}

}  // namespace vq::support
