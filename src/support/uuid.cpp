/*
 * Builds, prints and parses 16-byte UUIDs. Both generators draw from the kernel's random source
 * and then overwrite the version and variant bits; the time-ordered one also keeps a last
 * millisecond and a counter, shared by all threads under a mutex. Bytes are stored most
 * significant first, so comparing the arrays, or the lower-case text, gives the order in which
 * those ids were made. Parsing strips an optional wrapper, gathers 32 digits and returns nullopt
 * for anything else.
 */
#include "support/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/text.hpp"

namespace vq::support {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from where it stopped. Other errors abort, because returning would leave the caller
  // with unfilled bytes.
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the places
    // `parse` checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

std::string Uuid::to_simple() const {
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::optional<Uuid> Uuid::parse_any(std::string_view text) {
  // Only one wrapper is removed, so braces after the URN prefix are refused. The remainder may be
  // in either form that `parse` takes.
  if (text.size() >= 9 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") {
    text.remove_prefix(9);
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  return parse(text);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place) {
        if (text[i] != '-') return std::nullopt;
      } else {
        // Characters are not checked here; a misplaced hyphen ends up among the digits and is
        // refused by `hex_value` below.
        digits.push_back(text[i]);
      }
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  Uuid out;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

Uuid uuid_v4() {
  Uuid u;
  random_bytes(u.bytes.data(), u.bytes.size());
  // The masks keep the random low bits: 0xff becomes 0x4f here and 0xbf in byte 8, leaving 122
  // random bits.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);
  return u;
}

// Layout (RFC 9562, fixed-length counter method): 48 bits of Unix milliseconds, version, a 42-bit
// counter spread over rand_a (12 bits) and the top 30 bits of rand_b, variant, then 32 random bits.
// The counter starts at a random value with its top bit clear in each new millisecond and is
// incremented within one; when it would overflow, or when the system clock steps back, the
// generator moves its own millisecond forward so that every id sorts after the one before it.
Uuid uuid_v7() {
  static std::mutex mutex;
  static std::uint64_t last_ms = 0;
  static std::uint64_t counter = 0;
  constexpr std::uint64_t kCounterBits = 42;
  constexpr std::uint64_t kCounterMax = (std::uint64_t{1} << kCounterBits) - 1;

  unsigned char rnd[10];
  random_bytes(rnd, sizeof rnd);
  std::uint64_t fresh_counter = 0;
  std::memcpy(&fresh_counter, rnd, 6);
  // Keeps 41 of the 48 bits copied. The clear top bit leaves room for at least 2^41 increments
  // before the counter runs out.
  fresh_counter &= (std::uint64_t{1} << (kCounterBits - 1)) - 1;

  const auto now_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  std::uint64_t ms = 0;
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex);
    // The clock was read before taking the lock, so a thread can arrive with an older time. With
    // last_ms 1000 and counter 7, a caller holding 999 or 1000 gets 1000 and 8, while one holding
    // 1001 starts a fresh counter.
    if (now_ms > last_ms) {
      last_ms = now_ms;
      counter = fresh_counter;
    } else if (counter < kCounterMax) {
      ++counter;
    } else {
      ++last_ms;
      counter = fresh_counter;
    }
    // Copied under the lock, so that no other thread can change the pair before it is written out.
    ms = last_ms;
    count = counter;
  }

  Uuid u;
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  // The split keeps the counter's high bits in the earlier bytes, so ids of one millisecond sort
  // by count. A count of 2^30 + 5 gives 1 here and 5 in the low part, ending up in bytes 7 and 11.
  const std::uint64_t rand_a = count >> 30;            // 12 bits
  const std::uint64_t rand_b_hi = count & 0x3fffffff;  // 30 bits
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0f));
  u.bytes[7] = static_cast<std::uint8_t>(rand_a & 0xff);
  u.bytes[8] = static_cast<std::uint8_t>(0x80 | ((rand_b_hi >> 24) & 0x3f));
  u.bytes[9] = static_cast<std::uint8_t>((rand_b_hi >> 16) & 0xff);
  u.bytes[10] = static_cast<std::uint8_t>((rand_b_hi >> 8) & 0xff);
  u.bytes[11] = static_cast<std::uint8_t>(rand_b_hi & 0xff);
  // Uses the four random bytes that did not feed the counter, so the tail does not repeat its
  // bits.
  std::memcpy(&u.bytes[12], rnd + 6, 4);
  return u;
}

}  // namespace vq::support
