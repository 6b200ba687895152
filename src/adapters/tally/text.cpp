#include "adapters/tally/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace vq::tally {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

using Charset = BodyDecoder::Charset;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Charset charset_of(std::string_view content_type) {
  const std::string ct = lower(content_type);
  auto pos = ct.find("charset");
  if (pos == std::string::npos) return Charset::Utf8;
  pos = ct.find('=', pos);
  if (pos == std::string::npos) return Charset::Utf8;
  std::string_view v(ct);
  v.remove_prefix(pos + 1);
  while (!v.empty() &&
         (v.front() == ' ' || v.front() == '\t' || v.front() == '"' || v.front() == '\''))
    v.remove_prefix(1);
  std::size_t end = 0;
  while (end < v.size() && v[end] != ';' && v[end] != '"' && v[end] != '\'' && v[end] != ' ' &&
         v[end] != '\t')
    ++end;
  const std::string_view label = v.substr(0, end);
  if (label == "utf-16le" || label == "utf16le") return Charset::Utf16Le;
  if (label == "utf-16be" || label == "utf16be") return Charset::Utf16Be;
  if (label == "utf-16" || label == "utf16" || label == "ucs-2" || label == "unicode")
    return Charset::Utf16Unknown;
  if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "latin-1" ||
      label == "l1" || label == "windows-1252" || label == "cp1252" || label == "x-cp1252" ||
      label == "us-ascii" || label == "ascii" || label == "iso_8859-1" || label == "cp819")
    return Charset::Cp1252;
  return Charset::Utf8;
}

// Length of the valid UTF-8 sequence at `p` (0 when invalid), the WHATWG way: a maximal invalid
// subpart is replaced by one U+FFFD.
std::size_t utf8_seq(const unsigned char* p, std::size_t n, std::size_t& invalid_len) {
  const unsigned char c = p[0];
  invalid_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) {
      invalid_len = i;
      return 0;
    }
    const unsigned char b = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      invalid_len = i;
      return 0;
    }
  }
  return need + 1;
}

// Length of the valid UTF-8 at the start of p[0..n).
std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0, bad;
  while (i < n) {
    // Answers are mostly ASCII: 32 bytes, then eight, at a time while none has its high bit set.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, p + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_seq(p + i, n - i, bad);
    if (len == 0) break;
    i += len;
  }
  return i;
}

// Whether an invalid sequence found by utf8_seq (`bad` of the `n` bytes left) is only cut off:
// a valid start that more bytes could complete.
bool utf8_cut(const unsigned char* p, std::size_t n, std::size_t bad) {
  return bad == n && p[0] >= 0xC2 && p[0] <= 0xF4;
}

// Appends p[0..n) as UTF-8 with each maximal invalid subpart replaced; unless `final`, stops
// before a sequence cut off at the end. Returns the bytes used.
std::size_t decode_utf8(const unsigned char* p, std::size_t n, std::string& out, bool final) {
  std::size_t i = 0, bad;
  while (true) {
    const std::size_t valid = valid_utf8_prefix(p + i, n - i);
    out.append(reinterpret_cast<const char*>(p + i), valid);
    i += valid;
    if (i >= n) return i;
    utf8_seq(p + i, n - i, bad);
    if (!final && utf8_cut(p + i, n - i, bad)) return i;
    append_utf8(out, kReplacement);
    i += bad;
  }
}

// The charset of a body that starts with p[0..n) (its first three bytes, or all of a shorter
// body), and the length of its byte order mark.
Charset detect(const unsigned char* p, std::size_t n, Charset label, std::size_t& mark) {
  mark = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    mark = 3;
    return Charset::Utf8;
  }
  mark = 2;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Charset::Utf16Le;
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Charset::Utf16Be;
  mark = 0;
  if (label != Charset::Utf16Unknown) return label;
  // Markup starts with an ASCII character, so its zero byte tells the order.
  const bool big = n >= 2 && p[0] == 0 && p[1] != 0;
  return big ? Charset::Utf16Be : Charset::Utf16Le;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_body(std::string body, std::string_view content_type) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t n = body.size();
  std::size_t mark;
  if (detect(p, std::min<std::size_t>(n, 3), charset_of(content_type), mark) == Charset::Utf8 &&
      valid_utf8_prefix(p + mark, n - mark) == n - mark) {
    // Valid UTF-8 is kept as it is, without a copy: only a leading mark is removed.
    body.erase(0, mark);
    return body;
  }
  BodyDecoder decoder(content_type);
  std::string out;
  out.reserve(n + 16);
  decoder.feed(body, out);
  decoder.finish(out);
  return out;
}

BodyDecoder::BodyDecoder(std::string_view content_type) : label_(charset_of(content_type)) {}

void BodyDecoder::decide() {
  std::size_t mark;
  charset_ =
      detect(reinterpret_cast<const unsigned char*>(held_.data()), held_.size(), label_, mark);
  held_.erase(0, mark);
  decided_ = true;
}

void BodyDecoder::feed(std::string_view bytes, std::string& out) {
  if (!decided_) {
    held_.append(bytes);
    if (held_.size() < 3) return;
    decide();
    const std::string first = std::move(held_);
    held_.clear();
    decode(reinterpret_cast<const unsigned char*>(first.data()), first.size(), out);
    return;
  }
  decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

void BodyDecoder::finish(std::string& out) {
  if (!decided_) {
    decide();
    const std::string first = std::move(held_);
    held_.clear();
    decode(reinterpret_cast<const unsigned char*>(first.data()), first.size(), out);
  }
  // What is still held is a character cut off by the body's end: a UTF-8 sequence, a high
  // surrogate without its low half, an odd byte.
  if (high_) append_utf8(out, kReplacement);
  if (!held_.empty()) append_utf8(out, kReplacement);
  held_.clear();
  high_ = 0;
}

void BodyDecoder::decode(const unsigned char* p, std::size_t n, std::string& out) {
  switch (charset_) {
    case Charset::Cp1252:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else if (c < 0xA0) {
          append_utf8(out, kCp1252High[c - 0x80]);
        } else {
          append_utf8(out, c);
        }
      }
      return;
    case Charset::Utf8: {
      if (!held_.empty()) {
        // The cut sequence goes on with the first bytes of this piece.
        const std::size_t kept = held_.size();
        held_.append(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, 4 - kept));
        const auto* h = reinterpret_cast<const unsigned char*>(held_.data());
        std::size_t bad;
        std::size_t used = utf8_seq(h, held_.size(), bad);
        if (used == 0 && utf8_cut(h, held_.size(), bad)) return;  // still cut: all of it held
        if (used) {
          out.append(held_, 0, used);
        } else {
          append_utf8(out, kReplacement);
          used = bad;
        }
        // The held bytes were a valid start, so what was used covers them.
        p += used - kept;
        n -= used - kept;
        held_.clear();
      }
      const std::size_t used = decode_utf8(p, n, out, false);
      held_.assign(reinterpret_cast<const char*>(p + used), n - used);
      return;
    }
    case Charset::Utf16Le:
    case Charset::Utf16Be:
    case Charset::Utf16Unknown: {
      const bool little = charset_ != Charset::Utf16Be;
      auto unit = [&](unsigned char a, unsigned char b) -> char16_t {
        return little ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
      };
      auto take = [&](char16_t u) {
        if (high_) {
          if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out,
                        0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
          }
          append_utf8(out, kReplacement);
          high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          append_utf8(out, kReplacement);
        } else {
          append_utf8(out, u);
        }
      };
      std::size_t i = 0;
      if (!held_.empty() && n > 0) {
        take(unit(static_cast<unsigned char>(held_[0]), p[0]));
        held_.clear();
        i = 1;
      }
      for (; i + 1 < n; i += 2) take(unit(p[i], p[i + 1]));
      if (i < n) held_.assign(1, static_cast<char>(p[i]));
      return;
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string clean_text(std::string_view text) {
  // The controls are the bytes 0x00..0x1F and 0x7F, and U+0080..U+009F, which UTF-8 writes as
  // 0xC2 0x80..0x9F; every other byte is kept as it is.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x1F || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return std::string(trim(out));
}

std::optional<std::int64_t> parse_alter_id(std::string_view text) {
  std::string_view t = trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate as a negative number so that the minimum value parses.
  std::int64_t value = 0;
  for (char c : t) {
    const int d = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

bool is_yes(std::string_view t) {
  return t.size() == 3 && (t[0] | 0x20) == 'y' && (t[1] | 0x20) == 'e' && (t[2] | 0x20) == 's';
}

bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const char first = needle.front();
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != first) continue;
    std::size_t k = 1;
    for (; k < needle.size(); ++k) {
      char d = text[i + k];
      if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
      if (d != needle[k]) break;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace vq::tally
