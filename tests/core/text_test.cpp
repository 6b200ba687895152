#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/base64.hpp"
#include "support/text.hpp"

namespace vq::support {
namespace {

TEST(Text, Utf8ValidationAndEscaping) {
  EXPECT_TRUE(is_valid_utf8("plain \xe2\x80\x94 dash \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01\xe2\x80\x94\xff");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xe2\x80\x94\xef\xbf\xbd\"");
  EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(ascii_lower("VQ-Info \xc3\x84"), "vq-info \xc3\x84");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Acme Ltd\t\n", "Acme Ltd"},
      {"\xc2\xa0\xe3\x80\x80"
       "Acme\xe2\x80\xa8",
       "Acme"},                                    // NBSP, ideographic space, line sep.
      {"\xe2\x80\x8b Acme", "\xe2\x80\x8b Acme"},  // zero-width space is not White_Space
      {" \xff ", "\xff"},                          // invalid bytes are kept
      {"\xc2\x85", ""},
      {"", ""},
      {"   ", ""},
      {"a \xc3\xa9", "a \xc3\xa9"},
      {"a\xe3\x80", "a\xe3\x80"},  // a cut-off U+3000 is not white space
      {"\x80\x80 ", "\x80\x80"},
      {" \xe2\x80\xa9\xe2\x80\xa8", ""},
      {"Acme", "Acme"},
      {"a", "a"},
      {"\x0b"
       "Acme\x0c",
       "Acme"},  // vertical tab and form feed are white space
      {"\x1f"
       "Acme\x7f",
       "\x1f"
       "Acme\x7f"},  // the other controls are not
      {"Acme \xc2\xa0", "Acme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(is_blank(c.in), std::string_view(c.out).empty()) << c.in;
  }
}

// UTF-8 of one code point.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
  return out;
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  // The 25 code points with White_Space (PropList.txt).
  const std::vector<char32_t> space = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,
                                       0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028,
                                       0x2029, 0x202f, 0x205f, 0x3000};
  std::size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const bool expected = std::find(space.begin(), space.end(), cp) != space.end();
    ASSERT_EQ(is_white_space(cp), expected) << std::hex << static_cast<std::uint32_t>(cp);
    count += expected;
    // Trimming agrees with the property at both ends, for every width of sequence.
    if (expected || cp % 251 == 0) {
      const std::string padded = utf8(cp) + "x" + utf8(cp);
      EXPECT_EQ(trim_white_space(padded), expected ? "x" : padded)
          << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  EXPECT_EQ(count, 25u);
  // Look-alikes that are not White_Space: zero-width space, Mongolian vowel separator, word
  // joiner, byte-order mark, the information separators U+001C..U+001F.
  for (char32_t cp : {0x200bU, 0x180eU, 0x2060U, 0xfeffU, 0x1cU, 0x1fU}) {
    EXPECT_EQ(trim_white_space(utf8(cp)), utf8(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Text, UnicodeLowerCasingIsFullAndLanguageIndependent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Acme TRADERS", "acme traders"},
      {"\u00c9CRIN", "\u00e9crin"},         // É
      {"\u1e9e", "\u00df"},                 // capital sharp s
      {"\u0130stanbul", "i\u0307stanbul"},  // İ grows to i + combining dot (3 bytes)
      {"\u03a3\u039f\u03a6\u0399\u0391", "\u03c3\u03bf\u03c6\u03b9\u03b1"},  // no final sigma
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma in context
      {"\u0930\u093e\u092e", "\u0930\u093e\u092e"},              // Devanagari has no case
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
      {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
  // Much growth: every İ gains a byte.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "\u0130";
  EXPECT_EQ(unicode_lower(many).size(), many.size() * 3 / 2);
  // Bytes that are not UTF-8 never crash the mapping and leave the ASCII around them lowered.
  const std::string bad = "AB\xff\xc3(CD";
  const std::string lowered = unicode_lower(bad);
  EXPECT_NE(lowered.find("ab"), std::string::npos);
  EXPECT_NE(lowered.find("cd"), std::string::npos);
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  const std::vector<std::string> samples = {
      "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  for (const auto& s : samples) {
    const auto enc = base64_encode(s);
    EXPECT_EQ(base64_decode(enc), s) << enc;
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_decode("Zm8", true), "fo");
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {{"Zm8", "invalid base64 length"},         {"Zm9vY", "invalid base64 length"},
             {"Zm=v", "invalid base64 character"},     {"Zm9*", "invalid base64 character"},
             {"Zm9=Zm9v", "invalid base64 character"}, {"Zm9=", "invalid base64 character"},
             {"Zh==", "invalid base64 character"}};
  for (const auto& c : bad) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64, EveryByteAndEveryLengthRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string bytes = all.substr(all.size() - n);
    const auto enc = base64_encode(bytes);
    EXPECT_EQ(enc.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(enc), bytes) << enc;
    // Unpadded, as a page may send it.
    std::string bare = enc;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    EXPECT_EQ(base64_decode(bare, true), bytes) << bare;
  }
  // Bytes held as octets encode the same.
  const std::vector<std::uint8_t> octets = {0x00, 0xfb, 0xff, 0x10};
  EXPECT_EQ(base64_encode(octets), "APv/EA==");
  EXPECT_EQ(base64_encode(std::string("\x00\xfb\xff\x10", 4)), "APv/EA==");
}

TEST(Base64, OptionalPaddingStillRefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"", nullptr},
      {"Zg", nullptr},
      {"Zm8", nullptr},
      {"Zm8=", nullptr},
      {"Zg==", nullptr},
      {"Z", "invalid base64 length"},
      {"Zm9vY", "invalid base64 length"},
      {"Zg=", "invalid base64 length"},
      {"=", "invalid base64 length"},
      {"Zm9v=", "invalid base64 length"},
      {"Zg===", "invalid base64 length"},
      {"Zm9v====", "invalid base64 character"},
      {"Zh", "invalid base64 character"},  // unused bits set
      {"Zm9", "invalid base64 character"},
      {"Zm 9", "invalid base64 character"},
      {"Zm-_", "invalid base64 character"},  // the URL alphabet is not this one
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text, true);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace vq::support
