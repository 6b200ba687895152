#pragma once
// A strict multipart/form-data reader (RFC 7578) for checking what a client posted: part order,
// names, file names, content types and contents.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::fake_cloud {

struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, names as written
  std::string body;
};

// The boundary parameter of a "multipart/form-data; boundary=..." content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Reads the whole body. Fails with a description when the body is not a well-formed form: a
// missing or wrong delimiter, a part without a Content-Disposition of "form-data" with a name,
// bytes after the closing delimiter other than CRLF.
std::expected<std::vector<MultipartPart>, std::string> parse_multipart(
    std::string_view content_type, std::string_view body);

}  // namespace vq::fake_cloud
