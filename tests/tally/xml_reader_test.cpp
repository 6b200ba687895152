// The tokenizer and the text rules on the quirks Tally writes.
#include "adapters/tally/xml_reader.hpp"

#include <gtest/gtest.h>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"

namespace vq::tally {
namespace {

// The text of every <V> element, as the readers collect it, and the reader's end.
struct Collected {
  std::vector<std::string> values;
  bool error = false;
  std::string message;
};

Collected collect(std::string_view xml) {
  XmlReader r(xml);
  Collected c;
  std::string buf;
  bool capture = false;
  while (true) {
    const XmlEvent e = r.next();
    if (e == XmlEvent::Eof) break;
    if (e == XmlEvent::Error) {
      c.error = true;
      c.message = r.error();
      break;
    }
    if (e == XmlEvent::Start && r.name() == "V") {
      capture = true;
      buf.clear();
    } else if (e == XmlEvent::Text && capture) {
      append_text(buf, r.text());
    } else if (e == XmlEvent::Ref && capture) {
      append_reference(buf, r.text());
    } else if (e == XmlEvent::End && r.name() == "V") {
      capture = false;
      c.values.push_back(buf);
    }
  }
  return c;
}

TEST(XmlReader, QuirksOfTallysAnswers) {
  struct Case {
    const char* name;
    const char* xml;
    std::vector<std::string> values;
    bool error;
  };
  const Case cases[] = {
      {"control reference",
       "<R><V>a&#4;b</V></R>",
       {"a\x04"
        "b"},
       false},
      {"hex reference", "<R><V>&#x41;&#65;</V></R>", {"AA"}, false},
      {"five entities", "<R><V>&lt;&gt;&amp;&apos;&quot;</V></R>", {"<>&'\""}, false},
      {"unknown entity dropped", "<R><V>a&nbsp;b</V></R>", {"ab"}, false},
      {"bare ampersand is text", "<R><V>Duties & Taxes</V></R>", {"Duties & Taxes"}, false},
      {"ampersand at the end", "<R><V>A &</V></R>", {"A &"}, false},
      {"invalid code point adds nothing", "<R><V>a&#xD800;&#1114112;b</V></R>", {"ab"}, false},
      {"CR LF folded", "<R><V>a\r\nb\rc</V></R>", {"a\nb\nc"}, false},
      {"CDATA skipped", "<R><V>a<![CDATA[<x>]]>b</V></R>", {"ab"}, false},
      {"comment skipped", "<R><V>a<!-- <V>x</V> -->b</V></R>", {"ab"}, false},
      {"PI and doctype skipped",
       "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x \"y\">]><R><V>a</V></R>",
       {"a"},
       false},
      {"self-closing contributes nothing", "<R><V/><V>b</V></R>", {"b"}, false},
      {"second root is read", "<R><V>a</V></R><R><V>b</V></R>", {"a", "b"}, false},
      {"attribute with > in quotes", "<R><V A=\"x>y\">a</V></R>", {"a"}, false},
      {"mismatched end tag stops", "<R><V>a</V><W>b</X><V>c</V></R>", {"a"}, true},
      {"end tag without start", "</R>", {}, true},
      {"truncated inside an element", "<R><V>a</V><V>b", {"a"}, true},
      {"truncated inside a tag", "<R><V>a</V><V", {"a"}, true},
      {"unterminated comment", "<R><V>a</V><!-- x", {"a"}, true},
      {"lone less-than", "<R><V>a</V>< b</R>", {"a"}, true},
      {"empty input", "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = collect(c.xml);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.error, c.error) << got.message;
  }
}

TEST(XmlReader, ErrorNamesLineAndColumnAndSticks) {
  XmlReader r("<A>\n  <B></C>");
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Error && e != XmlEvent::Eof) {
  }
  ASSERT_EQ(e, XmlEvent::Error);
  EXPECT_EQ(r.error(), "end tag </C> does not match <B> at line 2 column 6");
  EXPECT_EQ(r.next(), XmlEvent::Error);
}

TEST(XmlReader, AttributeNameRules) {
  struct Case {
    const char* attrs;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {" NAME=\"Acme &amp; Co\"", "Acme & Co"},
      {" RESERVEDNAME=\"\" NAME='x&#65;'", "xA"},
      {" NAME=\"a\" NAME=\"b\"", "a"},
      {" name=\"lower\"", std::nullopt},
      {" NAME=\"Duties & Taxes\"", std::nullopt},  // bare ampersand does not unescape
      {" NAME=\"a&nbsp;b\"", std::nullopt},        // unknown entity
      {" X=1 NAME=\"a\"", std::nullopt},           // unreadable attributes before it
      {" NAME=\"unterminated", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(attribute(c.attrs, "NAME"), c.name);
  }
}

TEST(TallyText, DecodesByCharsetAndMark) {
  const std::string utf16le_bom("\xFF\xFE<\0A\0\xA0\x00", 8);
  const std::string utf16be("\0<\0A", 4);
  const std::string utf16le("<\0A\0", 4);
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::string want;
  };
  const Case cases[] = {
      {"utf-8 default", "caf\xC3\xA9", "text/xml", "caf\xC3\xA9"},
      {"utf-8 lossy", "a\xC3\x28z", "text/xml; charset=utf-8", "a\xEF\xBF\xBD(z"},
      {"utf-8 truncated sequence", "a\xE2\x82", "", "a\xEF\xBF\xBD"},
      {"utf-8 mark removed", "\xEF\xBB\xBFok", "text/xml", "ok"},
      {"utf-16 with mark, any label", utf16le_bom, "text/xml; charset=utf-8", "<A\xC2\xA0"},
      {"utf-16 big endian without mark", utf16be, "text/xml; charset=UTF-16", "<A"},
      {"utf-16 little endian without mark", utf16le, "text/xml; charset=\"utf-16\"", "<A"},
      {"utf-16le label", utf16le, "text/xml;charset=utf-16le", "<A"},
      {"utf-16 odd byte", std::string("<\0A", 3), "text/xml; charset=utf-16le", "<\xEF\xBF\xBD"},
      {"latin-1 read as 1252", "\xE9\x80", "text/xml; charset=ISO-8859-1", "\xC3\xA9\xE2\x82\xAC"},
      {"windows-1252", "\x93q\x94", "text/xml; charset=windows-1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unknown label is utf-8", "ok", "text/xml; charset=klingon", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body(c.body, c.content_type), c.want);
  }
}

TEST(TallyText, EscapeTrimCleanAlterId) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("plain \xE2\x82\xB9"), "plain \xE2\x82\xB9");
  EXPECT_EQ(trim("\xC2\xA0\t x \xE3\x80\x80\n"), "x");
  // A sequence cut off at either end is not white space (the start of U+3000, of U+00A0).
  EXPECT_EQ(trim("a\xE3\x80"), "a\xE3\x80");
  EXPECT_EQ(trim("\xE3\x80 a"), "\xE3\x80 a");
  EXPECT_EQ(trim("a \xC2"), "a \xC2");
  EXPECT_TRUE(is_blank(" \xE2\x80\xAF\n"));  // U+202F
  EXPECT_FALSE(is_blank("\xE3\x80"));
  EXPECT_EQ(clean_text("\x04 Primary\x7F"), "Primary");
  EXPECT_EQ(clean_text("a\xC2\x85z"), "az");  // U+0085 is a control character
  EXPECT_EQ(clean_text("\xC2\x80\xC2\x9F\xC2\xA0x\xC2\xA9\t"), "x\xC2\xA9");  // U+00A0 trimmed
  EXPECT_EQ(clean_text("a\xE3\x80"), "a\xE3\x80");
  EXPECT_EQ(parse_alter_id(" 42 "), 42);
  EXPECT_EQ(parse_alter_id("+15"), 15);
  EXPECT_EQ(parse_alter_id("-3"), -3);
  EXPECT_EQ(parse_alter_id("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_alter_id("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_alter_id("9223372036854775808"), std::nullopt);
  for (const char* bad : {"", " ", "+", "-", "abc", "1 2", "1.0", "++1", "0x10"}) {
    EXPECT_EQ(parse_alter_id(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(utf8_prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(TallyReaders, CurrentCompanyRules) {
  // A blank NAME is skipped; the next company with a name wins; the last GUID wins.
  auto c = read_current_company(
      "<ENVELOPE><COMPANY><NAME> </NAME><GUID>g0</GUID></COMPANY>"
      "<COMPANY NAME=\"ignored\"><NAME.LIST><NAME> Acme </NAME></NAME.LIST><NAME>Other</NAME>"
      "<GUID>g1</GUID><GUID> g2 </GUID><GUID></GUID></COMPANY></ENVELOPE>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Acme");
  EXPECT_EQ(c->guid, "g2");
  // Only the attribute: no company.
  EXPECT_FALSE(read_current_company("<ENVELOPE><COMPANY NAME=\"A\"></COMPANY></ENVELOPE>"));
  // A company cut off still counts; a blank company's GUID does not leak.
  c = read_current_company("<ENVELOPE><COMPANY><GUID>x</GUID></COMPANY><COMPANY><NAME>B</NAME>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "B");
  EXPECT_EQ(c->guid, std::nullopt);
}

TEST(TallyReaders, BooksFromForms) {
  using std::chrono::year_month_day, std::chrono::year, std::chrono::month, std::chrono::day;
  const year_month_day apr1{year{2024}, month{4}, day{1}};
  EXPECT_EQ(read_books_from("<E><BOOKSFROM>20240401</BOOKSFROM></E>"), apr1);
  EXPECT_EQ(read_books_from("<E><BOOKSFROM> 1-Apr-2024 </BOOKSFROM></E>"), apr1);
  EXPECT_EQ(read_books_from("<E><BOOKSFROM>01-APR-2024</BOOKSFROM></E>"), apr1);
  EXPECT_EQ(read_books_from("<E><BOOKSFROM>2024-04-01</BOOKSFROM></E>"), std::nullopt);
  EXPECT_EQ(read_books_from("<E><BOOKSFROM>20240231</BOOKSFROM></E>"), std::nullopt);
  EXPECT_EQ(read_books_from("<E><BOOKSFROM></BOOKSFROM><BOOKSFROM>20240401</BOOKSFROM></E>"),
            std::nullopt);
  EXPECT_EQ(read_books_from("<E></E>"), std::nullopt);
}

TEST(TallyReaders, CompanyNames) {
  EXPECT_EQ(collect_company_names(
                "<E><NAME>outside</NAME><COMPANY NAME=\" A \"><NAME>A</NAME></COMPANY>"
                "<COMPANY NAME=\"a\"/><COMPANY><NAME/><NAME>\n</NAME><NAME>B &amp; Co</NAME>"
                "</COMPANY><COMPANY NAME=\"Bad & name\"><NAME>C</NAME></COMPANY></E>"),
            (std::vector<std::string>{"A", "A", "a", "B & Co", "C"}));
  // A reader error keeps what came before.
  EXPECT_EQ(collect_company_names("<E><COMPANY NAME=\"A\"></COMPANY><X></Y><COMPANY NAME=\"B\"/>"),
            (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace vq::tally
