#include "adapters/tally/text.hpp"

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

enum class Charset { Utf8, Utf16Le, Utf16Be, Utf16Unknown, Cp1252 };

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

std::string decode_utf8(std::string body, std::size_t skip) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t n = body.size();
  // Fast path: valid input is kept as it is (only a leading mark is removed).
  std::size_t i = skip;
  std::size_t bad;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_seq(p + i, n - i, bad);
    if (len == 0) break;
    i += len;
  }
  if (i == n) {
    if (skip) body.erase(0, skip);
    return body;
  }
  std::string out;
  out.reserve(n + 16);
  out.append(body, skip, i - skip);
  while (i < n) {
    const std::size_t len = utf8_seq(p + i, n - i, bad);
    if (len == 0) {
      append_utf8(out, kReplacement);
      i += bad;
    } else {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    }
  }
  return out;
}

std::string decode_utf16(const std::string& body, std::size_t skip, bool little) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t n = body.size();
  std::string out;
  out.reserve((n - skip) / 2 + 16);
  std::size_t i = skip;
  auto unit = [&](std::size_t at) -> char16_t {
    return little ? static_cast<char16_t>(p[at] | (p[at + 1] << 8))
                  : static_cast<char16_t>((p[at] << 8) | p[at + 1]);
  };
  while (i + 1 < n) {
    const char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n) {
        const char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < n) append_utf8(out, kReplacement);  // odd trailing byte
  return out;
}

std::string decode_cp1252(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  for (unsigned char c : body) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0xA0) {
      append_utf8(out, kCp1252High[c - 0x80]);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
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
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    return decode_utf8(std::move(body), 3);
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return decode_utf16(body, 2, true);
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return decode_utf16(body, 2, false);
  switch (charset_of(content_type)) {
    case Charset::Utf16Le:
      return decode_utf16(body, 0, true);
    case Charset::Utf16Be:
      return decode_utf16(body, 0, false);
    case Charset::Utf16Unknown: {
      // Markup starts with an ASCII character, so its zero byte tells the order.
      const bool big = n >= 2 && p[0] == 0 && p[1] != 0;
      return decode_utf16(body, 0, !big);
    }
    case Charset::Cp1252:
      return decode_cp1252(body);
    case Charset::Utf8:
      break;
  }
  return decode_utf8(std::move(body), 0);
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
