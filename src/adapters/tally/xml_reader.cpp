#include "adapters/tally/xml_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "adapters/tally/text.hpp"
#include "support/bytes.hpp"

namespace vq::tally {
namespace {

using support::load;
using support::same_bytes;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that may start a name (1) or go on one (2 as well); every byte of a multi-byte character
// counts as a letter.
constexpr auto kNameBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    t[c] = (start ? 1 : 0) | (more ? 2 : 0);
  }
  return t;
}();

bool is_name_start(char c) { return kNameBytes[static_cast<unsigned char>(c)] & 1; }

bool is_name_char(char c) { return kNameBytes[static_cast<unsigned char>(c)] & 2; }

struct Reference {
  std::size_t length;  // of the body, when it is well formed and closed by ";"; 0 otherwise
  bool open;           // `s` ended before the body did, so that more input could close it
};

// The reference body at `s` (after "&").
Reference reference_at(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    const std::size_t digits = i;
    auto digit = [hex](char c) {
      return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    while (i < s.size() && digit(s[i])) ++i;
    if (i == s.size()) return {0, true};
    if (i == digits) return {0, false};
  } else {
    if (i >= s.size()) return {0, true};
    if (!is_name_start(s[i])) return {0, false};
    while (i < s.size() && is_name_char(s[i])) ++i;
    if (i == s.size()) return {0, true};
  }
  return {s[i] == ';' ? i : 0, false};
}

std::optional<char32_t> reference_char(std::string_view ref) {
  if (ref == "lt") return U'<';
  if (ref == "gt") return U'>';
  if (ref == "amp") return U'&';
  if (ref == "apos") return U'\'';
  if (ref == "quot") return U'"';
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  const bool hex = ref[1] == 'x' || ref[1] == 'X';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  char32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return v;
}

#if defined(__SSE2__)
// Sixteen bytes at a time from `i`: the first byte whose bit is set in what `hits` makes of its
// block (a movemask), or, when no whole block holds one, where the bytes too few for a block
// begin, for the caller to look at one by one.
template <class Hits>
std::size_t first_in_blocks(const char* p, std::size_t i, std::size_t n, Hits hits) {
  for (; i + 16 <= n; i += 16) {
    const unsigned h = hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) & 0xFFFFu;
    if (h != 0) return i + static_cast<std::size_t>(__builtin_ctz(h));
  }
  return i;
}
#endif

// The first byte at or after `from` that is one of `Cs`, or the input's end. What is looked for
// is mostly a few bytes on, too near for a call to memchr (once per byte looked for) to pay;
// sixteen bytes are looked at a time.
template <char... Cs>
std::size_t find_first(std::string_view in, std::size_t from) {
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = from;
#if defined(__SSE2__)
  i = first_in_blocks(p, i, n, [](__m128i v) {
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  });
#endif
  for (; i < n; ++i) {
    if (((p[i] == Cs) || ...)) return i;
  }
  return n;
}

// Where the text at `from` ends: the first "<" or "&", or the input's end.
std::size_t text_end(std::string_view in, std::size_t from) {
  return find_first<'<', '&'>(in, from);
}

}  // namespace

// A text of up to sixteen bytes is looked at in two overlapping words, with no byte past either
// end read; a longer one sixteen bytes at a time.
bool has_cr(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  // A byte of x is zero when subtracting one from it borrows into its top bit; bytes above it may
  // be told wrongly only when one below is zero, so "any" is exact.
  auto any_cr = [](std::uint64_t x) {
    x ^= 0x0D0D0D0D0D0D0D0Dull;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
  };
  if (n > 16) return find_first<'\r'>(s, 0) < n;
  if (n >= 8) return any_cr(load<std::uint64_t>(p)) || any_cr(load<std::uint64_t>(p + n - 8));
  if (n >= 4) {
    const std::uint64_t words =
        load<std::uint32_t>(p) | static_cast<std::uint64_t>(load<std::uint32_t>(p + n - 4)) << 32;
    return any_cr(words);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\r') return true;
  }
  return false;
}

namespace {

#if defined(__SSE2__)
// Which of the 16 bytes are in [lo, hi]: x is when x - lo, seen unsigned, is at most hi - lo; SSE2
// compares only signed bytes, so both sides are moved down by 128.
__m128i in_range(__m128i v, char lo, char hi) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo + 128)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo - 127)));
}
#endif

// How many newlines `s` holds. Counted whenever the buffer moves on, over everything read since:
// sixteen bytes at a time, each byte's hits summed in a byte of its own (at most 255 blocks
// before the sums are added up), where a plain count widens every byte to a word.
std::size_t count_newlines(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, count = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i sums = _mm_setzero_si128();
    const std::size_t end = i + 16 * std::min<std::size_t>(255, (n - i) / 16);
    for (; i < end; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(v, nl));  // a hit compares as -1
    }
    const __m128i both = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(both)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(both, both)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Where the name going on at `from` ends: the first byte that cannot go on a name, or the input's
// end. The same bytes as is_name_char, tested sixteen at a time by their ranges. Tally's names are
// mostly capital letters, told by one range: only a byte that is not one is tested against them
// all, and the full test goes on past it when it goes on the name.
[[gnu::always_inline]] inline std::size_t name_end(std::string_view in, std::size_t from) {
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = from;
#if defined(__SSE2__)
  i = first_in_blocks(p, i, n, [](__m128i v) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(in_range(v, 'A', 'Z')));
  });
  if (i < n && !is_name_char(p[i])) return i;
  i = first_in_blocks(p, i, n, [](__m128i v) {
    __m128i ok = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    ok = _mm_or_si128(ok, in_range(v, '0', ':'));
    ok = _mm_or_si128(ok, in_range(v, '-', '.'));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    ok = _mm_or_si128(ok, _mm_cmplt_epi8(v, _mm_setzero_si128()));  // bytes from 0x80 on
    return ~static_cast<unsigned>(_mm_movemask_epi8(ok));
  });
#endif
  while (i < n && is_name_char(p[i])) ++i;
  return i;
}

}  // namespace

XmlEvent XmlReader::fail(std::string what, std::size_t at) {
  failed_ = true;
  std::size_t line = line_, col = column_;
  for (std::size_t i = 0; i < at && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(in_[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  error_ = what + " at line " + std::to_string(line) + " column " + std::to_string(col);
  return XmlEvent::Error;
}

bool XmlReader::refill(std::size_t consumed, bool retire) {
  if (ended_) return false;
  // The names of the elements opened since the last refill point into the buffer, which is about
  // to change: they move to open_names_, after those moved before.
  if (copied_ < depth_) {
    std::size_t adding = 0;
    for (std::size_t k = copied_; k < depth_; ++k) adding += open_[k].size;
    const bool reallocates = open_names_.size() + adding > open_names_.capacity();
    std::size_t at = open_names_.size();
    for (std::size_t k = copied_; k < depth_; ++k) open_names_.append(open_[k].name, open_[k].size);
    // A new block moves the names copied before too; they lie one after another from its start.
    std::size_t k = copied_;
    if (reallocates) {
      k = 0;
      at = 0;
    }
    for (; k < depth_; ++k) {
      open_[k].name = open_names_.data() + at;
      at += open_[k].size;
    }
    copied_ = depth_;
  }
  // The line and column where the kept part starts; newlines are counted in bulk, columns only
  // after the last of them.
  const std::string_view gone = in_.substr(0, consumed);
  const std::size_t last_nl = gone.rfind('\n');
  std::size_t from = 0;
  if (last_nl != std::string_view::npos) {
    line_ += count_newlines(gone);
    column_ = 1;
    from = last_nl + 1;
  }
  for (std::size_t i = from; i < gone.size(); ++i) {
    if ((static_cast<unsigned char>(gone[i]) & 0xC0) != 0x80) ++column_;
  }
  base_ += consumed;
  if (retire) {
    // The buffer the last event's views point into is kept whole, as the spare, until a refill
    // in a later call retires the buffer in its turn.
    spare_.assign(in_.substr(consumed));
    buffer_.swap(spare_);
  } else {
    buffer_.erase(0, consumed);
  }
  // The last event's views are not reported again over the buffer as it now stands.
  name_ = attrs_ = text_ = {};
  pos_ = 0;
  // Asking for at least what is pending makes a long token read in a number of rounds that grows
  // with the logarithm of its length, not with the length.
  const bool more = source_->more(buffer_, std::max(kRefill, buffer_.size()));
  if (!more) ended_ = true;
  in_ = buffer_;
  return more;
}

void XmlReader::push_open(const char* name, std::size_t size) {
  if (depth_ == open_.size())
    open_.resize(std::min(kMaxDepth, std::max<std::size_t>(16, 2 * open_.size())));
  open_[depth_++] = {name, size};
}

void XmlReader::pop_open() {
  --depth_;
  if (depth_ < copied_) {
    // The names copied by refill lie one after another: the last one is dropped with its entry.
    copied_ = depth_;
    open_names_.resize(static_cast<std::size_t>(open_[depth_].name - open_names_.data()));
  }
}

XmlEvent XmlReader::next() {
  const std::size_t start = pos_;
  const char* const p = in_.data();
  const std::size_t n = in_.size();
  // Most events take one of the short ways here, read without a call: an end tag that closes
  // the open element at once, a start tag with ">" right after its name, a text that ends inside
  // the buffer, a reference. The rest, and every token that may run past the buffer's end, go the
  // long way from the same place.
  if (!failed_ && start + 1 < n) {
    if (p[start] == '<') {
      const char after = p[start + 1];
      if (after == '/') {
        // The names refill copied go the long way, which drops their copies.
        if (depth_ > copied_) {
          const Open& top = open_[depth_ - 1];
          const std::size_t close = start + 2 + top.size;
          if (close < n && p[close] == '>' && same_bytes(p + start + 2, top.name, top.size)) {
            name_ = {p + start + 2, top.size};
            attrs_ = {};
            --depth_;
            pos_ = close + 1;
            return XmlEvent::End;
          }
        }
      } else if (is_name_start(after) && depth_ < open_.size()) {
        const std::size_t end = name_end(in_, start + 2);
        if (end < n && p[end] == '>') {
          name_ = {p + start + 1, end - start - 1};
          attrs_ = {p + end, 0};
          pos_ = end + 1;
          open_[depth_++] = {name_.data(), name_.size()};
          return XmlEvent::Start;
        }
      }
    } else if (p[start] != '&') {
      const std::size_t end = text_end(in_, start);
      if (end < n) {
        text_ = {p + start, end - start};
        pos_ = end;
        return XmlEvent::Text;
      }
    } else {
      // A jump, not a call, so that the other ways need no stack frame.
      return reference();
    }
  }
  return next_token();
}

XmlEvent XmlReader::reference() {
  const std::size_t len = reference_at(in_.substr(pos_ + 1)).length;
  if (len == 0) return next_token();
  text_ = in_.substr(pos_ + 1, len);
  pos_ += len + 2;
  return XmlEvent::Ref;
}

XmlEvent XmlReader::next_token() {
  if (failed_) return XmlEvent::Error;
  // Only the first refill of a call retires the buffer: the views of the event before are in it.
  bool retire = true;
  while (true) {
    const std::size_t start = pos_;
    const XmlEvent e = step();
    if (e == kSkipped) continue;
    if (e != kMore) return e;
    // The token is read again from its start, over the longer buffer; once the source has ended
    // the same step reports what the input's end means there.
    pos_ = start;
    refill(start, retire);
    retire = false;
  }
}

XmlEvent XmlReader::step() {
  if (pos_ >= in_.size()) {
    if (!ended_) return kMore;
    if (depth_ > 0) {
      return fail("the answer ended inside <" + std::string(open_name()) + ">", in_.size());
    }
    return XmlEvent::Eof;
  }
  const char c = in_[pos_];
  if (c == '<') return markup();
  if (c == '&') {
    const std::string_view rest = in_.substr(pos_ + 1);
    const auto [len, open] = reference_at(rest);
    if (len > 0) {
      text_ = rest.substr(0, len);
      pos_ += len + 2;
      return XmlEvent::Ref;
    }
    if (open && !ended_) return kMore;
    // A bare ampersand is text; it runs to the next markup or reference.
    std::size_t end = pos_ + 1;
    while (end < in_.size() && in_[end] != '<' && in_[end] != '&') ++end;
    if (end == in_.size() && !ended_) return kMore;
    text_ = in_.substr(pos_, end - pos_);
    pos_ = end;
    return XmlEvent::Text;
  }
  const std::size_t end = text_end(in_, pos_);
  // Text that runs to the buffer's end may go on in what has not arrived.
  if (end == in_.size() && !ended_) return kMore;
  text_ = in_.substr(pos_, end - pos_);
  pos_ = end;
  return XmlEvent::Text;
}

// At "<". Returns kSkipped for markup that is not reported, otherwise the event.
XmlEvent XmlReader::markup() {
  const std::size_t start = pos_;
  auto skip_to = [&](std::string_view close, const char* what) -> XmlEvent {
    const std::size_t end = in_.find(close, pos_);
    if (end == std::string_view::npos) {
      if (!ended_) return kMore;
      return fail(std::string("unterminated ") + what, start);
    }
    pos_ = end + close.size();
    return kSkipped;
  };
  if (pos_ + 1 >= in_.size() && !ended_) return kMore;
  // Tags first, told apart by the byte after "<": they are almost all of an answer's markup.
  const char after = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
  if (after == '/') return end_tag(start);
  if (after != '!' && after != '?') return start_tag(start);
  // The longest opening told apart below is "<![CDATA[".
  if (in_.size() - pos_ < 9 && !ended_) return kMore;
  const std::string_view rest = in_.substr(pos_);
  if (rest.starts_with("<!--")) {
    pos_ += 4;
    return skip_to("-->", "comment");
  }
  if (rest.starts_with("<![CDATA[")) {
    pos_ += 9;
    return skip_to("]]>", "CDATA section");
  }
  if (rest.starts_with("<?")) {
    pos_ += 2;
    return skip_to("?>", "processing instruction");
  }
  {
    // What is left starts "<!": a declaration such as DOCTYPE, possibly with an internal subset in
    // brackets.
    std::size_t i = pos_ + 2;
    int brackets = 0;
    char quote = 0;
    for (; i < in_.size(); ++i) {
      const char c = in_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        break;
      }
    }
    if (i >= in_.size()) {
      if (!ended_) return kMore;
      return fail("unterminated declaration", start);
    }
    pos_ = i + 1;
    return kSkipped;
  }
}

// The end tags next() does not read at once: spaces before ">", a wrong name, or one cut off.
XmlEvent XmlReader::end_tag(std::size_t start) {
  std::size_t i = pos_ + 2;
  const std::size_t name_start = i;
  while (i < in_.size() && is_name_char(in_[i])) ++i;
  const std::string_view name = in_.substr(name_start, i - name_start);
  while (i < in_.size() && is_space(in_[i])) ++i;
  if (i >= in_.size()) {
    if (!ended_) return kMore;
    return fail("unterminated end tag", start);
  }
  if (name.empty() || !is_name_start(name.front()) || in_[i] != '>')
    return fail("malformed end tag", start);
  if (depth_ == 0) return fail("end tag </" + std::string(name) + "> without start tag", start);
  const std::string_view open = open_name();
  if (open != name) {
    return fail("end tag </" + std::string(name) + "> does not match <" + std::string(open) + ">",
                start);
  }
  pop_open();
  name_ = name;
  attrs_ = {};
  pos_ = i + 1;
  return XmlEvent::End;
}

XmlEvent XmlReader::start_tag(std::size_t start) {
  std::size_t i = pos_ + 1;
  if (i >= in_.size()) return ended_ ? fail("unterminated start tag", start) : kMore;
  if (!is_name_start(in_[i])) return fail("malformed start tag", start);
  const std::size_t name_start = i;
  i = name_end(in_, i);
  const std::string_view name = in_.substr(name_start, i - name_start);
  if (i < in_.size() && !is_space(in_[i]) && in_[i] != '>' && in_[i] != '/')
    return fail("malformed start tag", start);
  const std::size_t attrs_start = i;
  // Up to ">", over quoted values that may hold one.
  while (true) {
    i = find_first<'"', '\'', '>', '<'>(in_, i);
    if (i >= in_.size() || in_[i] == '>') break;
    if (in_[i] == '<') return fail("malformed start tag", start);
    i = in_[i] == '"' ? find_first<'"'>(in_, i + 1) : find_first<'\''>(in_, i + 1);
    if (i >= in_.size()) break;
    ++i;
  }
  if (i >= in_.size()) return ended_ ? fail("unterminated start tag", start) : kMore;
  const bool empty = i > attrs_start && in_[i - 1] == '/';
  name_ = name;
  attrs_ = in_.substr(attrs_start, i - attrs_start - (empty ? 1 : 0));
  pos_ = i + 1;
  if (empty) return XmlEvent::Empty;
  if (depth_ >= kMaxDepth) {
    return fail("elements nested deeper than " + std::to_string(kMaxDepth) + " levels", start);
  }
  push_open(name.data(), name.size());
  return XmlEvent::Start;
}

void append_text(std::string& buffer, std::string_view piece) {
  // Pieces are mostly a few bytes without a CR: that is told in a word or two, without a call to
  // memchr, and the piece appended whole.
  if (!has_cr(piece)) {
    buffer.append(piece);
    return;
  }
  std::size_t i = 0;
  while (true) {
    const std::size_t cr = find_first<'\r'>(piece, i);
    if (cr > i) buffer.append(piece.data() + i, cr - i);
    if (cr == piece.size()) return;
    buffer.push_back('\n');
    i = cr + 1;
    if (i < piece.size() && piece[i] == '\n') ++i;
  }
}

void append_reference(std::string& buffer, std::string_view reference) {
  if (auto c = reference_char(reference)) append_utf8(buffer, *c);
}

std::optional<std::string> attribute(std::string_view a, std::string_view name) {
  std::size_t i = 0;
  while (true) {
    while (i < a.size() && is_space(a[i])) ++i;
    if (i >= a.size()) return std::nullopt;
    const std::size_t key_start = i;
    while (i < a.size() && is_name_char(a[i])) ++i;
    const std::string_view key = a.substr(key_start, i - key_start);
    if (key.empty()) return std::nullopt;
    while (i < a.size() && is_space(a[i])) ++i;
    if (i >= a.size() || a[i] != '=') return std::nullopt;
    ++i;
    while (i < a.size() && is_space(a[i])) ++i;
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) return std::nullopt;
    const char quote = a[i++];
    const std::size_t value_start = i;
    const std::size_t end = a.find(quote, i);
    if (end == std::string_view::npos) return std::nullopt;
    i = end + 1;
    if (i < a.size() && !is_space(a[i])) return std::nullopt;
    if (key != name) continue;
    const std::string_view raw = a.substr(value_start, end - value_start);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size();) {
      if (raw[k] != '&') {
        out.push_back(raw[k++]);
        continue;
      }
      const std::size_t len = reference_at(raw.substr(k + 1)).length;
      if (len == 0) return std::nullopt;
      const auto c = reference_char(raw.substr(k + 1, len));
      if (!c) return std::nullopt;
      append_utf8(out, *c);
      k += len + 2;
    }
    return out;
  }
}

}  // namespace vq::tally
