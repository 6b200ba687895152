#pragma once
// Text helpers shared across the program: UTF-8 validation, JSON string escaping and the quoted
// debug form of a text used in log lines.

#include <string>
#include <string_view>

namespace vq::support {

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text: valid sequences kept, every byte that does not start one replaced by
// U+FFFD, so the result can always be written as JSON or logged.
std::string lossy_utf8(std::string_view bytes);

// Appends `text` as a JSON string literal (quotes included). Bytes that are not valid UTF-8 become
// U+FFFD, so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// The quoted debug form of a text: double quotes around it, with `"`, `\` and control characters
// escaped
// (\n, \r, \t, \0, \u{..}).
std::string debug_quoted(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);
namespace detail {
// Whether `c` is a printable ASCII character other than the space: one compare, and a text whose
// ends are such needs no trimming. (Control characters are left to the full trim, which knows
// that TAB to CR are white space and the others are not.)
constexpr bool is_printable_ascii(char c) noexcept {
  return static_cast<unsigned char>(c) - 0x21u < 0x5eu;
}
// trim_white_space for a text whose ends need decoding.
std::string_view trim_white_space_ends(std::string_view text);
}  // namespace detail

// `text` without the Unicode White_Space characters at both ends (UTF-8; invalid bytes are not
// white space). Inline for the common case, a text that begins and ends with a printable ASCII
// character: the readers trim every value they store.
inline std::string_view trim_white_space(std::string_view text) {
  if (text.empty() ||
      (detail::is_printable_ascii(text.front()) && detail::is_printable_ascii(text.back())))
    return text;
  return detail::trim_white_space_ends(text);
}
// Whether `text` is empty or only White_Space.
bool is_blank(std::string_view text);

// ASCII-only lower-casing (no locale).
std::string ascii_lower(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (ICU's default, language-independent mapping: "ẞ" to
// "ß", "İ" to "i̇", final sigma in context). Bytes that are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace vq::support
