/*
 * Converts between byte strings and padded base64 text. One constant alphabet drives both
 * directions: the encoder indexes it directly, and the decoder uses a reverse table built from it
 * at compile time. Both public decoders share one routine and differ only in the flags for missing
 * padding and leftover bits. Bad input comes back as an error text, never as partial output.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>

namespace vq::support {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet stay at -1, '=' among them, so the decoder needs one lookup to reject
// them.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The unsigned casts matter where char is signed: a byte of 0x80 or more would otherwise
    // sign-extend and overwrite its neighbours' bits.
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // A lone "A" (0x41) gives the indexes 16 and 16, hence "QQ==".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

namespace {

std::expected<std::string, std::string> decode(std::string_view text, bool padding_optional,
                                               bool unused_bits_zero) {
  std::size_t pad = 0;
  // At most two '=' are stripped; a third stays in the body and fails the table lookup, as in
  // "A===".
  if (!text.empty() && text.back() == '=') {
    pad = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') pad = 2;
  }
  if (text.size() % 4 != 0) {
    // A remainder of 1 is refused even without padding, since one character holds 6 bits, less
    // than a byte.
    if (!padding_optional || pad != 0 || text.size() % 4 == 1) {
      return std::unexpected(std::string("invalid base64 length"));
    }
  }
  const std::string_view body = text.substr(0, text.size() - pad);
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return std::unexpected(std::string("invalid base64 character"));
    // Bits already written out shift off the top harmlessly; at most 12 pending bits matter here.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xff));
    }
  }
  // Unused low bits of the last character must be zero (one encoding per byte string).
  if (unused_bits_zero && bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(std::string("invalid base64 character"));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text,
                                                      bool padding_optional) {
  return decode(text, padding_optional, true);
}

std::expected<std::string, std::string> base64_decode_ignoring_unused_bits(std::string_view text) {
  return decode(text, false, false);
}

}  // namespace vq::support
