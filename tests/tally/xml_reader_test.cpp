// The tokenizer and the text rules on the quirks Tally writes.
#include "adapters/tally/xml_reader.hpp"

#include <gtest/gtest.h>

#include <span>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "tally/pieces.hpp"

namespace vq::tally {
namespace {

// Every token as the reader reports it (what it has of its own: a tag's name and attributes, a
// text's text), and where it stopped.
struct Token {
  XmlEvent event;
  std::string name, attributes, text;
  std::size_t depth, offset;
  friend bool operator==(const Token&, const Token&) = default;
};

std::vector<Token> tokens(XmlReader& r, std::string& error) {
  std::vector<Token> out;
  while (true) {
    const XmlEvent e = r.next();
    const bool tag = e == XmlEvent::Start || e == XmlEvent::End || e == XmlEvent::Empty;
    const bool text = e == XmlEvent::Text || e == XmlEvent::Ref;
    out.push_back({e, tag ? std::string(r.name()) : "", tag ? std::string(r.attributes()) : "",
                   text ? std::string(r.text()) : "", r.depth(), r.offset()});
    if (e == XmlEvent::Eof || e == XmlEvent::Error) break;
  }
  error = r.error();
  return out;
}

// Reads `xml` whole and fed in pieces every way testing::feeds names: every way must give the
// same tokens and the same error.
void expect_same_in_pieces(std::string_view xml, std::size_t every_split_up_to = 2048) {
  XmlReader whole(xml);
  std::string want_error;
  const auto want = tokens(whole, want_error);
  for (const auto& f : testing::feeds(xml.size(), every_split_up_to)) {
    testing::PiecesSource source(xml, f.cuts);
    XmlReader r(source);
    std::string error;
    const auto got = tokens(r, error);
    if (got != want || error != want_error) {
      std::size_t i = 0;
      while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
      ADD_FAILURE() << "read in " << f.name << " differs from the whole read at token " << i
                    << "; error \"" << error << "\" against \"" << want_error << "\"";
      return;
    }
  }
}

// The text of every <V> element, as the readers collect it, and the reader's end.
struct Collected {
  std::vector<std::string> values;
  bool error = false;
  std::string message;
};

Collected collect(std::string_view xml) {
  expect_same_in_pieces(xml);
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

// Each case's <V> texts and whether the reading stopped on an error.
template <class Cases>
void expect_collected(const Cases& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = collect(c.xml);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.error, c.error) << got.message;
  }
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
      {"CR past sixteen bytes",
       "<R><V>0123456789abcdef\r\n0123456789abcde\r\r\nx\r</V></R>",
       {"0123456789abcdef\n0123456789abcde\n\nx\n"},
       false},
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
  expect_collected(cases);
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

TEST(XmlReader, FedInPiecesReadsAsWhole) {
  // Each is also read whole and fed in pieces by expect_same_in_pieces: the tokens, their depth
  // and offset, and the error with its line and column must not depend on where the input was
  // cut.
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> values;
    bool error;
  };
  const Case cases[] = {
      {"multi-byte names, attributes and text",
       "<R><V N\xC3\x84ME=\"\xE2\x82\xB9 5\">\xE0\xA4\x95\xE0\xA4\xBE\xE0\xA4\xAE "
       "\xF0\x9F\x93\x84</V>"
       "<\xC3\x84><V>\xC3\xA9</V></\xC3\x84></R>",
       {"\xE0\xA4\x95\xE0\xA4\xBE\xE0\xA4\xAE \xF0\x9F\x93\x84", "\xC3\xA9"},
       false},
      {"CR LF in text, between tags and alone",
       "<R>\r\n<V>a\r\nb\r\n</V>\r\n<V>\r</V>\r\n<V>\r\n\r\n</V></R>\r\n",
       {"a\nb\n", "\n", "\n\n"},
       false},
      {"references at every length",
       "<R><V>&#4;&#x4;&#1234;&amp;&lt;&nbsp;</V><V>&amp</V><V>& #4;</V><V>&#x;&#;</V>"
       "<V>a&</V></R>",
       {"\x04\x04\xD3\x92&<", "&amp", "& #4;", "&#x;&#;", "a&"},
       false},
      {"markup of every kind",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE R [<!ENTITY x \"]>\">]>"
       "<R><!-- <V>no</V> --><V>a<![CDATA[<V>]]]]>b</V><V A='1' B=\"2\" /><V></V ></R>",
       {"ab", ""},
       false},
      {"error on a later line", "<A>\n  <B>\r\n  x</C>", {}, true},
      {"cut inside a reference", "<R><V>a&#12", {}, true},
      {"cut inside a comment opening", "<R><!-", {}, true},
      {"cut after a less-than", "<R><", {}, true},
      {"cut inside an end tag", "<R><V>a</V", {}, true},
  };
  expect_collected(cases);
  XmlReader r(std::string_view("<A>\n  <B>\r\n  x</C>"));
  std::string error;
  tokens(r, error);
  EXPECT_EQ(error, "end tag </C> does not match <B> at line 3 column 4");
}

// End tags are matched against the open element's name a word at a time, the last word
// overlapping the one before: a name of every length around a word's size must match only itself,
// whichever of its bytes differs, read whole and in pieces (where the open names outlive refills).
TEST(XmlReader, EndTagsMatchNamesOfEveryLength) {
  struct Case {
    std::string name;
    std::string xml;
    std::vector<std::string> values;
    std::string error;  // how the error starts; empty when the input reads to its end
  };
  std::vector<Case> cases;
  for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 33u}) {
    std::string tag;
    for (std::size_t i = 0; i < len; ++i) tag += static_cast<char>('A' + i % 26);
    const std::string open = "<R><" + tag + " A=\"1\"><V>" + tag + "</V>";
    cases.push_back({tag, open + "</" + tag + "></R>", {tag}, ""});
    cases.push_back({tag + " with a space", open + "</" + tag + " ></R>", {tag}, ""});
    for (std::size_t at : {std::size_t{0}, len / 2, len - 1}) {
      std::string other = tag;
      other[at] = 'z';
      cases.push_back({tag + " differing at " + std::to_string(at),
                       open + "</" + other + "></R>",
                       {tag},
                       "end tag </" + other + "> does not match <" + tag + "> at line 1"});
    }
    if (len > 1) {
      const std::string shorter = tag.substr(0, len - 1);
      cases.push_back({tag + " one byte short",
                       open + "</" + shorter + "></R>",
                       {tag},
                       "end tag </" + shorter + "> does not match <" + tag + ">"});
    }
    cases.push_back({tag + " one byte long",
                     open + "</" + tag + "Z></R>",
                     {tag},
                     "end tag </" + tag + "Z> does not match <" + tag + ">"});
    cases.push_back({tag + " cut at the end", open + "</" + tag, {tag}, "unterminated end tag"});
  }
  // Elements closed below what a refill had copied, then opened again.
  cases.push_back(
      {"nesting up and down",
       "<R><AAAAAAAAAAAAAAAAA><B><V>1</V></B></AAAAAAAAAAAAAAAAA><CCCCCCCCC><V>2</V>"
       "<DDDDDDDDDDDDDDDDDDDDDDDDD><V>3</V></DDDDDDDDDDDDDDDDDDDDDDDDD></CCCCCCCCC></R>",
       {"1", "2", "3"},
       ""});
  // Deeper than the stack of open elements starts out.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<N" + std::to_string(i) + ">";
  deep += "<V>deep</V>";
  for (int i = 39; i >= 0; --i) deep += "</N" + std::to_string(i) + ">";
  cases.push_back({"nesting deep", deep, {"deep"}, ""});
  cases.push_back({"nesting deep, the outermost left open",
                   deep.substr(0, deep.size() - 5),
                   {"deep"},
                   "the answer ended inside <N0>"});
  // Nesting as deep as it is read, and one level deeper: an error at the start tag too many.
  auto nested = [](std::size_t levels) {
    std::string xml;
    for (std::size_t i = 1; i < levels; ++i) xml += "<A>";
    xml += "<V>x</V>";
    for (std::size_t i = 1; i < levels; ++i) xml += "</A>";
    return xml;
  };
  cases.push_back({"nesting at the deepest", nested(XmlReader::kMaxDepth), {"x"}, ""});
  cases.push_back({"nesting one level too deep",
                   nested(XmlReader::kMaxDepth + 1),
                   {},
                   "elements nested deeper than 4096 levels at line 1 column " +
                       std::to_string(3 * XmlReader::kMaxDepth + 1)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also read in pieces every way, which must give the same tokens and error.
    const auto got = collect(c.xml);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.message.substr(0, c.error.size()), c.error);
    EXPECT_EQ(got.error, !c.error.empty()) << got.message;
  }
}

// A source that gives what is asked for, and counts how often it was asked.
class AskedSource : public XmlSource {
 public:
  explicit AskedSource(std::string_view text) : text_(text) {}
  bool more(std::string& buffer, std::size_t want) override {
    if (at_ >= text_.size()) return false;
    ++calls;
    const std::size_t n = std::min(want, text_.size() - at_);
    buffer.append(text_.substr(at_, n));
    at_ += n;
    return true;
  }
  int calls = 0;

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

TEST(XmlReader, LongTokensAcrossManyPieces) {
  // Tokens far longer than a refill: text, a comment, an attribute list, a name.
  const std::string text(300 * 1024, 'x');
  const std::string name(70 * 1024, 'N');
  const std::string xml = "<R><V>" + text + "</V><!--" + text + "--><V A=\"" + text + "\">y</V><" +
                          name + ">z</" + name + "></R>";
  for (std::size_t piece : {997u, 65536u}) {
    SCOPED_TRACE(piece);
    std::vector<std::size_t> cuts;
    for (std::size_t at = piece; at < xml.size(); at += piece) cuts.push_back(at);
    XmlReader whole(xml);
    std::string want_error, error;
    const auto want = tokens(whole, want_error);
    testing::PiecesSource source(xml, cuts);
    XmlReader r(source);
    EXPECT_TRUE(tokens(r, error) == want);
    EXPECT_EQ(error, want_error);
  }
  // Asking for at least what is pending keeps the rounds few: a 10 MB text token is not read
  // again for every 64 KiB that arrives.
  const std::string big = "<R>" + std::string(10 << 20, 't') + "</R>";
  AskedSource asked(big);
  XmlReader r(asked);
  std::string error;
  const auto got = tokens(r, error);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].text.size(), 10u << 20);
  EXPECT_EQ(got[3].event, XmlEvent::Eof);
  EXPECT_LE(asked.calls, 12);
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

// Names and texts are scanned many bytes at a time: every byte value, at every place in a name or
// text longer than one such step, must end it exactly where a byte-by-byte reading would.
TEST(XmlReader, EveryByteEndsNamesAndTextsWhereItShould) {
  auto goes_on_name = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.' || c >= 0x80;
  };
  // Runs of capital letters are told apart from the other name bytes first: both kinds around
  // every byte.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    for (const bool capitals : {false, true}) {
      for (std::size_t at = 1; at < 40; ++at) {
        SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at) +
                     (capitals ? " among capitals" : ""));
        const std::string prefix = "N" + std::string(at - 1, capitals ? 'X' : 'x');
        const std::string full = prefix + c + std::string(39 - at, capitals ? 'Y' : 'y');
        const std::string tag = "<" + full + " />";
        XmlReader r(tag);
        const XmlEvent e = r.next();
        if (goes_on_name(static_cast<unsigned char>(c))) {
          ASSERT_EQ(e, XmlEvent::Empty);
          EXPECT_EQ(r.name(), full);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>') {
          ASSERT_NE(e, XmlEvent::Error) << r.error();
          EXPECT_EQ(r.name(), prefix);
        } else {
          ASSERT_EQ(e, XmlEvent::Error);
          EXPECT_EQ(r.error().substr(0, 19), "malformed start tag");
        }

        const std::string text = full;
        const std::string doc = "<V>" + text + "</V>";
        XmlReader t(doc);
        ASSERT_EQ(t.next(), XmlEvent::Start);
        ASSERT_EQ(t.next(), XmlEvent::Text);
        EXPECT_EQ(t.text(), c == '<' || c == '&' ? prefix : text);
      }
    }
  }
}

// A piece is looked at in words for a CR before it is appended: a CR (alone or before LF) at every
// place of a piece of every length up to past two words must be folded, and none made up.
TEST(XmlReader, AppendTextFindsEveryCr) {
  for (std::size_t len = 0; len <= 20; ++len) {
    const std::string plain(len, 'a');
    std::string out = "x";
    append_text(out, plain);
    EXPECT_EQ(out, "x" + plain) << len;
    EXPECT_FALSE(has_cr(plain)) << len;
    for (std::size_t at = 0; at < len; ++at) {
      for (const char* cr : {"\r", "\r\n"}) {
        SCOPED_TRACE(std::to_string(len) + " bytes, CR at " + std::to_string(at));
        std::string piece = plain;
        piece.replace(at, 1, cr);
        std::string want = plain;
        want[at] = '\n';
        out = "x";
        append_text(out, piece);
        EXPECT_EQ(out, "x" + want);
        EXPECT_TRUE(has_cr(piece));
      }
    }
  }
}

// Fed in pieces, an event's views stay as they were through the next call to next(), however
// many refills that call makes: a reader of values keeps a text as a view until the event after
// it.
TEST(XmlReader, ViewsLastThroughTheNextEvent) {
  const std::string xml =
      "<R><V A=\"1\">text<!-- a comment long enough to need refills --></V><W/>"
      "<V>a&amp;b</V><![CDATA[xx]]><V>\r\nline</V><LONGERNAME>x</LONGERNAME></R>";
  for (const auto& f : testing::feeds(xml.size())) {
    testing::PiecesSource source(xml, f.cuts);
    XmlReader r(source);
    std::string name, attributes, text;
    std::string_view name_view, attributes_view, text_view;
    while (true) {
      const XmlEvent e = r.next();
      ASSERT_EQ(name_view, name) << f.name;
      ASSERT_EQ(attributes_view, attributes) << f.name;
      ASSERT_EQ(text_view, text) << f.name;
      if (e == XmlEvent::Eof || e == XmlEvent::Error) {
        EXPECT_EQ(e, XmlEvent::Eof);
        break;
      }
      name_view = r.name();
      attributes_view = r.attributes();
      text_view = r.text();
      name = name_view;
      attributes = attributes_view;
      text = text_view;
    }
  }
}

// The line of an error counts every newline before it, also where the tokenizer's buffer moved
// on over large pieces (the newlines are counted in blocks there).
TEST(XmlReader, LinesCountedOverLargePieces) {
  std::string xml = "<R>\n";
  for (int i = 0; i < 20000; ++i) xml += i % 3 ? "<V>\xE2\x82\xB9 line</V>\n" : "<V>a</V>\r\n\n";
  xml += "  <V>x</W>";
  const std::size_t lines = 1 + 1 + 20000 + 20000 / 3 + 1;
  const std::string want = "end tag </W> does not match <V> at line " + std::to_string(lines) +
                           " column 7";
  std::vector<std::size_t> sizes = {4096, 65536, 100000, 250001};
  std::string error;
  {
    XmlReader whole(xml);
    tokens(whole, error);
    EXPECT_EQ(error, want);
  }
  for (std::size_t size : sizes) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < xml.size(); at += size) cuts.push_back(at);
    testing::PiecesSource source(xml, cuts);
    XmlReader r(source);
    tokens(r, error);
    EXPECT_EQ(error, want) << "pieces of " << size;
  }
}

// Decodes `body` fed in pieces every way testing::feeds names: each must give what decode_body
// gives for the whole body.
void expect_same_decoded_in_pieces(const std::string& body, std::string_view content_type) {
  const std::string want = decode_body(body, content_type);
  for (const auto& f : testing::feeds(body.size())) {
    BodyDecoder decoder(content_type);
    std::string got;
    std::size_t at = 0;
    for (std::size_t cut : f.cuts) {
      decoder.feed(std::string_view(body).substr(at, cut - at), got);
      at = cut;
    }
    decoder.feed(std::string_view(body).substr(at), got);
    decoder.finish(got);
    if (got != want) {
      ADD_FAILURE() << "decoded in " << f.name << " differs from the whole body";
      return;
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string body;
  const char* content_type;
  std::string want;
};

// Each body decoded whole, and in pieces every way.
void expect_decoded(std::span<const DecodeCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body(c.body, c.content_type), c.want);
    expect_same_decoded_in_pieces(c.body, c.content_type);
  }
}

TEST(TallyText, DecodesByCharsetAndMark) {
  const std::string utf16le_bom("\xFF\xFE<\0A\0\xA0\x00", 8);
  const std::string utf16be("\0<\0A", 4);
  const std::string utf16le("<\0A\0", 4);
  const DecodeCase cases[] = {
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
  expect_decoded(cases);
}

TEST(TallyText, DecodesAsTheBodyArrives) {
  // Characters, marks and CR LF cut by a piece's end; every case is decoded whole and in pieces
  // every way, and must decode the same.
  auto utf16 = [](std::u16string_view units, bool little, bool mark) {
    std::string out;
    if (mark) out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : units) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  // U+1F4C4 as a surrogate pair, U+20B9, CR LF, a lone low and a lone high surrogate.
  const std::u16string text = u"<A>\U0001F4C4 \u20B9\r\n\xDC00x\xD800y</A>";
  const std::string want_text =
      "<A>\xF0\x9F\x93\x84 \xE2\x82\xB9\r\n\xEF\xBF\xBDx\xEF\xBF\xBDy</A>";
  const DecodeCase cases[] = {
      {"utf-8 of every length", "<A>a\xC3\xA9\xE2\x82\xB9\xF0\x9F\x93\x84\r\n</A>", "text/xml",
       "<A>a\xC3\xA9\xE2\x82\xB9\xF0\x9F\x93\x84\r\n</A>"},
      {"utf-8 with a mark", "\xEF\xBB\xBF<A>\xC3\xA9</A>", "", "<A>\xC3\xA9</A>"},
      {"utf-8 broken in the middle and at the end", "a\xE2\x82z\xF0\x9F\x93\xED\xA0\x80\xF0\x9F",
       "", "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a mark and nothing else", "\xEF\xBB\xBF", "", ""},
      {"the start of a mark only", "\xEF\xBB", "", "\xEF\xBF\xBD"},
      {"utf-16le with a mark", utf16(text, true, true), "text/xml", want_text},
      {"utf-16be with a mark", utf16(text, false, true), "text/xml; charset=utf-8", want_text},
      {"utf-16be told by its zero byte", utf16(text, false, false), "text/xml; charset=utf-16",
       want_text},
      {"utf-16le told by its zero byte", utf16(text, true, false), "text/xml; charset=utf-16",
       want_text},
      {"utf-16 ending on a high surrogate and an odd byte", utf16(u"<\xD83D", true, true) + "<", "",
       "<\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cp1252", "<A>\x93\x80\xE9\r\n</A>", "text/xml; charset=windows-1252",
       "<A>\xE2\x80\x9C\xE2\x82\xAC\xC3\xA9\r\n</A>"},
  };
  expect_decoded(cases);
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
