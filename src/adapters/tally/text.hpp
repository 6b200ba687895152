#pragma once
// Text helpers of the Tally client: decoding of Tally's answers, escaping of values put into
// envelopes, and the trimming and cleaning rules that the answer readers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace vq::tally {

// Decodes an answer body to UTF-8 by the charset named in its Content-Type (UTF-8 when none is
// named or the name is unknown). A byte order mark wins over the label. UTF-16 without a mark is
// told LE from BE by where its zero bytes are. ISO-8859-1 is read as Windows-1252, as browsers do.
// Bytes that do not decode become U+FFFD.
std::string decode_body(std::string body, std::string_view content_type);

// Decodes an answer body to UTF-8 as it arrives, by the rules of decode_body: the charset is
// decided once the first three bytes are in (or the body ended before), and a character cut by
// the end of a piece is decoded when the rest of it arrives.
class BodyDecoder {
 public:
  explicit BodyDecoder(std::string_view content_type);
  // Appends the text of `bytes` to `out`; what may be the start of a cut character is kept back.
  void feed(std::string_view bytes, std::string& out);
  // The body ended: appends what was kept back (a character cut off becomes U+FFFD).
  void finish(std::string& out);

  enum class Charset : std::uint8_t { Utf8, Utf16Le, Utf16Be, Utf16Unknown, Cp1252 };

 private:
  void decide();
  void decode(const unsigned char* p, std::size_t n, std::string& out);

  Charset label_;
  Charset charset_ = Charset::Utf8;
  bool decided_ = false;
  // Before the charset is decided: the first bytes. After: the bytes of a character cut by a
  // piece's end (at most three for UTF-8, one for UTF-16).
  std::string held_;
  char16_t high_ = 0;  // a UTF-16 high surrogate waiting for its low half
};

// The five XML-reserved characters replaced by their predefined entities ("&" first).
std::string xml_escape(std::string_view text);

// Removes Unicode White_Space at both ends (bytes that are not valid UTF-8 are not white space).
inline std::string_view trim(std::string_view text) { return support::trim_white_space(text); }
using support::is_blank;

// Removes U+0000..U+001F and U+007F..U+009F anywhere, then trims.
std::string clean_text(std::string_view text);

// An optional single sign, then one or more ASCII digits, nothing else, within the signed 64-bit
// range; the text is trimmed first.
std::optional<std::int64_t> parse_alter_id(std::string_view text);

// Exactly three characters equal to "yes" without regard to ASCII case (Tally's flags).
bool is_yes(std::string_view text);

// Whether `text` contains `needle` (ASCII lower case) when ASCII letters of `text` are lower-cased.
bool contains_ascii_ci(std::string_view text, std::string_view needle);

// The first `count` characters (code points) of a UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Appends a code point as UTF-8; invalid code points (surrogates, above U+10FFFF) add nothing.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vq::tally
