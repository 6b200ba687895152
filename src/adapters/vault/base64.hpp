#pragma once
// Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) as the vault file stores values.

#include <expected>
#include <string>
#include <string_view>

namespace vq::vault {

std::string base64_encode(std::string_view bytes);

// Fails with "invalid base64 length" when the length is not a multiple of four, and with "invalid
// base64 character" for a character outside the alphabet or a misplaced "=".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace vq::vault
