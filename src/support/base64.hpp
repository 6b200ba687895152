#pragma once
// Base64 (RFC 4648 standard alphabet, no line breaks).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vq::support {

// With "=" padding.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decode. Fails with "invalid base64 length" when the length cannot be that of an encoding,
// and with "invalid base64 character" for a character outside the alphabet, a misplaced "=" or
// non-zero unused bits in the last character. With `padding_optional` the final "=" may also be
// left out.
std::expected<std::string, std::string> base64_decode(std::string_view text,
                                                      bool padding_optional = false);

// `base64_decode` (padding required) that ignores the unused bits of the last character, as the
// secret vault's file format reads a group: "QR==" is one byte, "A".
std::expected<std::string, std::string> base64_decode_ignoring_unused_bits(std::string_view text);

}  // namespace vq::support
