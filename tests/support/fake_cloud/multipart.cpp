/*
 * Splits a posted multipart/form-data body into its parts and rejects whatever departs from the
 * expected layout. The boundary comes from the Content-Type value, and a single position then
 * moves through the body: delimiter, header lines, blank line, contents, next delimiter. The first
 * failure ends the read with a short description, so a caller gets all the parts or none. Parts
 * keep the order in which they were sent.
 */
#include "fake_cloud/multipart.hpp"

#include <cctype>

namespace vq::fake_cloud {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is defined only for unsigned char values and EOF, so a negative char must be
  // converted first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value such as `form-data; name="a"; filename="b.pdf"`. Quoted values
// lose their quotes and backslash escapes.
std::optional<std::string> param(std::string_view value, std::string_view wanted) {
  // Starts at the first semicolon, which skips the leading value itself. Names are lowered before
  // the comparison, so `wanted` must be given in lower case; the first match wins.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string key = lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    std::string val;
    if (j < value.size() && value[j] == '"') {
      ++j;
      while (j < value.size() && value[j] != '"') {
        // A backslash makes the next character literal, so `"a\"b"` gives `a"b` instead of ending
        // at the inner quote.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        val += value[j++];
      }
      if (j >= value.size()) return std::nullopt;
      ++j;
    } else {
      while (j < value.size() && value[j] != ';') val += value[j++];
      val = std::string(trim(val));
    }
    if (key == wanted) return val;
    i = value.find(';', j);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (lower(trim(content_type.substr(0, semi))) != "multipart/form-data") return std::nullopt;
  auto b = param(content_type, "boundary");
  // 70 characters is the longest boundary that the MIME standard permits.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

std::expected<std::vector<MultipartPart>, std::string> parse_multipart(
    std::string_view content_type, std::string_view body) {
  const auto boundary = multipart_boundary(content_type);
  if (!boundary) return std::unexpected("not multipart/form-data with a boundary");
  const std::string first = "--" + *boundary;
  // Later delimiters include the CRLF before them, so that CRLF is not part of the contents:
  // `hi\r\n\r\n--b` with boundary `b` leaves `hi\r\n`. The first delimiter opens the body and has
  // no CRLF before it.
  const std::string delim = "\r\n--" + *boundary;
  if (!body.starts_with(first)) return std::unexpected("body does not start with the boundary");
  std::size_t pos = first.size();
  std::vector<MultipartPart> parts;
  while (true) {
    if (body.substr(pos, 2) == "--") {
      const std::string_view rest = body.substr(pos + 2);
      if (!rest.empty() && rest != "\r\n") {
        return std::unexpected("bytes after the closing delimiter");
      }
      return parts;
    }
    // This also rejects a longer text that merely begins with the boundary, such as `--bX` for
    // boundary `b`.
    if (body.substr(pos, 2) != "\r\n") return std::unexpected("no CRLF after a delimiter");
    pos += 2;
    MultipartPart part;
    bool has_disposition = false;
    while (true) {
      const std::size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) return std::unexpected("unterminated part header");
      const std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      // The blank line ends the headers; `pos` already stands on the first byte of the contents.
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected("malformed part header");
      const std::string name(line.substr(0, colon));
      const std::string value(trim(line.substr(colon + 1)));
      part.headers.emplace_back(name, value);
      const std::string key = lower(name);
      if (key == "content-disposition") {
        const std::size_t semi = value.find(';');
        if (lower(trim(std::string_view(value).substr(0, semi))) != "form-data") {
          return std::unexpected("part disposition is not form-data");
        }
        auto n = param(value, "name");
        if (!n) return std::unexpected("part without a name");
        part.name = *n;
        // Stays empty for a plain field, while `filename=""` gives a present but empty name.
        part.file_name = param(value, "filename");
        has_disposition = true;
      } else if (key == "content-type") {
        part.content_type = value;
      }
    }
    if (!has_disposition) return std::unexpected("part without Content-Disposition");
    const std::size_t end = body.find(delim, pos);
    if (end == std::string_view::npos) return std::unexpected("part without a closing delimiter");
    part.body = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    pos = end + delim.size();
  }
}

}  // namespace vq::fake_cloud
