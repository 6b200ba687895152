/*
 * Checks the text helpers and the Base64 codec on their edge cases: malformed UTF-8, escaping,
 * Unicode white space, padding and stray bits.
 */
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "support/text.hpp"

namespace vq::support {
namespace {

TEST(Text, Utf8ValidationAndEscaping) {
  EXPECT_TRUE(is_valid_utf8("plain \xe2\x80\x94 dash \xf0\x9f\x98\x80"));
  // In order: a byte UTF-8 has no use for, an overlong NUL, a surrogate, a sequence cut short, and
  // a code point above U+10FFFF.
  for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01\xe2\x80\x94\xff");
  // The stray 0xFF comes out as U+FFFD (EF BF BD), while the valid dash passes unchanged.
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xe2\x80\x94\xef\xbf\xbd\"");
  EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(ascii_lower("VQ-Info \xc3\x84"), "vq-info \xc3\x84");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  // The second input is split before "Acme" because A and c are hex digits and would be read into
  // the \x80 escape.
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
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  // Lengths 0 to 6 cover each padding; the explicit length 3 keeps the leading NUL.
  const std::vector<std::string> samples = {
      "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  for (const auto& s : samples) {
    const auto enc = base64_encode(s);
    EXPECT_EQ(base64_decode(enc), s) << enc;
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_decode("Zm8", true), "fo");
  // "Zh==" has a valid shape, but h stands for 33 (100001), whose low four bits belong to no byte
  // and must be 0.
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

}  // namespace
}  // namespace vq::support
