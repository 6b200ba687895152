#pragma once
// A pull tokenizer for Tally's answers, over text already decoded to UTF-8.
//
// It is lenient where Tally is sloppy and strict where a broken answer must not pass for a whole
// one:
// - a "&" that does not begin a reference ("Duties & Taxes") is ordinary text;
// - any entity reference is reported, known or not; the reader does not judge numeric values
// ("&#4;");
// - comments, CDATA sections, processing instructions and declarations (DOCTYPE) are skipped;
// - an end tag must match the open element, and the input must not end inside markup or inside an
// open
//   element: both are errors, reported with the line and column where reading stopped.
// Names, attribute text and text pieces are views into the input; nothing is copied.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::tally {

enum class XmlEvent {
  Start,  // <NAME ...>
  End,    // </NAME>
  Empty,  // <NAME .../>
  Text,   // a piece of character data (raw; references come as Ref)
  Ref,    // &name; or &#n; or &#xh; (text() is what stands between "&" and ";")
  Eof,    // the input ended with every element closed
  Error,  // see error(); every later call returns Error again
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : in_(input) {}

  XmlEvent next();

  std::string_view name() const { return name_; }
  std::string_view attributes() const { return attrs_; }
  std::string_view text() const { return text_; }
  std::size_t depth() const { return open_.size(); }
  // Bytes of the input read so far.
  std::size_t offset() const { return pos_; }
  // "<what> at line L column C"; empty unless next() returned Error.
  const std::string& error() const { return error_; }

 private:
  XmlEvent fail(std::string what, std::size_t at);
  XmlEvent markup();
  XmlEvent start_tag(std::size_t start);
  XmlEvent end_tag(std::size_t start);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string_view name_;
  std::string_view attrs_;
  std::string_view text_;
  std::vector<std::string_view> open_;
  std::string error_;
  bool failed_ = false;
};

// Appends a text piece with CR LF and lone CR turned into LF.
void append_text(std::string& buffer, std::string_view piece);

// Appends the character a reference stands for: the five predefined entities and decimal or
// hexadecimal character references (a code point that is not a Unicode scalar value adds nothing);
// any other entity adds nothing.
void append_reference(std::string& buffer, std::string_view reference);

// The value of the first attribute called exactly `name`, with its references resolved. Absent when
// the attributes before it cannot be read, it is missing, or its value holds a bare "&" or an
// entity other than the five predefined ones.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name);

}  // namespace vq::tally
