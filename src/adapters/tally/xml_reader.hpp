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
//
// The input is either all at hand (a view: names, attribute text and text pieces are views into
// it and live as long as it does) or taken piece by piece from an XmlSource as it arrives. Then the
// reader keeps a buffer of what it has not read yet: a token that runs past its end is read again
// once the source has appended more, so every token is the same as when the input is read whole.
// Views returned then stay valid through the next call to next() and until the one after it, so
// that a reader of values can keep a text as a view until the event after it shows whether it is
// the whole text.

#include <cstddef>
#include <cstdint>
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

// Where the text of an answer comes from when it is not all at hand.
class XmlSource {
 public:
  virtual ~XmlSource() = default;
  // Appends more UTF-8 text to `buffer`, about `want` bytes when that much is on its way, and
  // returns true; returns false, appending nothing, once the input has ended. It may append less
  // than asked (what has arrived) but never nothing when it returns true.
  virtual bool more(std::string& buffer, std::size_t want) = 0;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : in_(input), ended_(true) {}
  // Reads what `source` gives; the source must outlive the reader.
  explicit XmlReader(XmlSource& source) : source_(&source) {
    // Both buffers on the heap from the start: a short string held inline would move with the
    // swap that retires a buffer, and the views into it with it.
    buffer_.reserve(kRefill);
    spare_.reserve(kRefill);
  }
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  XmlEvent next();

  std::string_view name() const { return name_; }
  std::string_view attributes() const { return attrs_; }
  std::string_view text() const { return text_; }
  std::size_t depth() const { return depth_; }
  // Bytes of the input read so far.
  std::size_t offset() const { return base_ + pos_; }
  // Whether the views of an event stay valid after the second call to next() after it (they do
  // when the input is all at hand), and not only through the first.
  bool views_outlive_next() const { return source_ == nullptr; }
  // "<what> at line L column C"; empty unless next() returned Error.
  const std::string& error() const { return error_; }

  // The deepest nesting read: Tally's answers nest a few levels, and a hostile answer of nothing
  // but start tags must end in an error rather than in an ever larger stack of open elements.
  static constexpr std::size_t kMaxDepth = 4096;

  // What a source appends at least when the reader asks for more.
  static constexpr std::size_t kRefill = 64 * 1024;

 private:
  // Results of the steps inside next() that are not events.
  static constexpr auto kSkipped = static_cast<XmlEvent>(100);  // markup that is not reported
  static constexpr auto kMore = static_cast<XmlEvent>(101);     // the token runs past the buffer

  // next() without its short ways: every token, and reading on after a refill.
  [[gnu::noinline]] XmlEvent next_token();
  // At "&" with more after it: a reference that is all in the buffer, or the long way.
  [[gnu::noinline]] XmlEvent reference();
  XmlEvent step();
  [[gnu::cold]] XmlEvent fail(std::string what, std::size_t at);
  XmlEvent markup();
  XmlEvent start_tag(std::size_t start);
  XmlEvent end_tag(std::size_t start);
  void push_open(const char* name, std::size_t size);
  void pop_open();
  std::string_view open_name() const { return {open_[depth_ - 1].name, open_[depth_ - 1].size}; }
  // Drops the first `consumed` bytes of the buffer and asks the source for more; false when it
  // has ended. With `retire`, what is kept is copied into the spare buffer, which then takes the
  // buffer's place, so that the views into the buffer stay valid.
  bool refill(std::size_t consumed, bool retire);

  std::string_view in_;  // the whole input, or the buffer
  std::size_t pos_ = 0;
  XmlSource* source_ = nullptr;
  std::string buffer_;
  std::string spare_;  // the buffer before the last retiring refill
  bool ended_ = false;  // nothing more comes after in_
  // Where in_ starts in the whole input: bytes before it, and its line and column.
  std::size_t base_ = 0;
  std::size_t line_ = 1, column_ = 1;
  std::string_view name_;
  std::string_view attrs_;
  std::string_view text_;
  // The names of the open elements, the first `depth_` entries of open_, innermost last (open_
  // only grows, so that opening an element seldom allocates). They point where the start tag was
  // read: into the input, or into the buffer until a refill moves it. Then refill copies them into
  // open_names_, one after another in the order they were opened, so the first `copied_` entries
  // point there and the others into the buffer.
  struct Open {
    const char* name;
    std::size_t size;
  };
  std::vector<Open> open_;
  std::size_t depth_ = 0;
  std::string open_names_;
  std::size_t copied_ = 0;
  std::string error_;
  bool failed_ = false;
};

// Whether `s` holds a CR, which append_text would change.
bool has_cr(std::string_view s);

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
