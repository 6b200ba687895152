/*
 * Checks and builds the text pieces of a request without opening a connection: some functions
 * accept or reject a string, others encode or decode one. The character tests and percent-encoding
 * helpers in the unnamed namespaces are the common base, so a change to one of them alters several
 * public functions at once. No state is kept between calls, and classification is done on explicit
 * ASCII ranges, so the process locale has no effect. Only the extraction of a URL's path is handed
 * to libcurl's URL parser.
 */
#include "support/http_text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vq::support::http {

// Folds only A-Z, so bytes of 0x80 and above must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so without the c != 0 test a NUL byte
  // would count as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// An empty value passes.
bool is_field_value(std::string_view s) {
  for (char ch : s) {
    // Where char is signed, bytes of 0x80 and above would be negative and fail the < 0x20 test
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool is_https_url(std::string_view url) {
  return url.size() >= 8 && ascii_iequals(url.substr(0, 8), "https://");
}

bool is_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form.
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  while (i <= host.size()) {
    std::size_t j = i;
    int value = 0;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3) {
      value = value * 10 + (host[j] - '0');
      ++j;
    }
    if (j == i || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
// Needs an unsigned byte, since a negative value would index outside kHex. 0xE9 gives "%E9".
void append_pct(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

// "%2F" decodes to 2 * 16 + 15 = 47, a "/", so the result must not be split into segments again. A
// "+" stays a plus.
std::optional<std::string> decode_path_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    const int high = i + 2 < segment.size() ? hex_digit(segment[i + 1]) : -1;
    const int low = i + 2 < segment.size() ? hex_digit(segment[i + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  // ".." becomes "%2E%2E", while "a.b" keeps its dot.
  const bool only_dots =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!only_dots && (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
      out += ch;
    } else {
      append_pct(out, c);
    }
  }
  return out;
}

// A literal "+" becomes "%2B", which keeps it distinct from an encoded space. Unlike in a path
// segment, "~" is encoded here.
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_pct(out, c);
    }
  }
  return out;
}

// The first pair is introduced by "?" without looking at the URL, so it must not already hold a
// query or fragment. Pairs (a, "x y") and (b, "1&2") append "?a=x+y&b=1%262".
std::string with_query(std::string url,
                       const std::vector<std::pair<std::string, std::string>>& pairs) {
  bool first = true;
  for (const auto& [k, v] : pairs) {
    url += first ? '?' : '&';
    first = false;
    url += form_urlencode(k);
    url += '=';
    url += form_urlencode(v);
  }
  return url;
}

std::optional<std::string> url_path(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  const std::string s(url);
  // CURLU_PATH_AS_IS stops libcurl from collapsing "." and ".." segments, so the path comes back
  // as written.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  char* path = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) return "/";
  std::string out(path);
  // libcurl allocated the string, so it is copied first and then released with curl_free.
  curl_free(path);
  return out;
}

bool is_valid_media_type(std::string_view v) {
  auto skip_ows = [&](std::size_t& i) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  auto token = [&](std::size_t& i) {
    const std::size_t start = i;
    while (i < v.size() && is_tchar(static_cast<unsigned char>(v[i]))) ++i;
    return i > start;
  };
  std::size_t i = 0;
  if (!token(i)) return false;
  if (i >= v.size() || v[i] != '/') return false;
  ++i;
  if (!token(i)) return false;
  // Each round handles one parameter. Spaces and tabs are skipped around ";" but not around "=",
  // so "text/plain; charset=utf-8" passes and "text/plain; charset = utf-8" does not.
  while (true) {
    skip_ows(i);
    if (i == v.size()) return true;
    if (v[i] != ';') return false;
    ++i;
    skip_ows(i);
    if (i == v.size()) return true;  // a trailing ";" is tolerated
    if (!token(i)) return false;
    if (i >= v.size() || v[i] != '=') return false;
    ++i;
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash takes the next byte with it, so an escaped quote does not close the string;
        // a backslash as the last byte fails.
        if (c == '\\') {
          ++i;
          if (i >= v.size()) return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
          return false;
        }
        ++i;
      }
      if (!closed) return false;
    } else if (!token(i)) {
      return false;
    }
  }
}

}  // namespace vq::support::http
