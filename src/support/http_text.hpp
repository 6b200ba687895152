#pragma once
// The text rules of HTTP that need no connection: URLs (scheme and loopback checks, path segments,
// form-encoded queries, the path of a URL) and header grammar (tokens, field values, media types).
// The HTTP client checks every request with them; the clients build their URLs with them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::support::http {

// ASCII case-insensitive equality (header names, URL schemes).
bool ascii_iequals(std::string_view a, std::string_view b);

// An RFC 7230 token (a method or a header name): one or more of the token characters.
bool is_token(std::string_view text);

// A header value: visible characters, space, tab and bytes of 0x80 and above; no CR, LF, NUL or
// other control character.
bool is_field_value(std::string_view text);

// Whether `url` begins with "https://", the scheme compared ignoring case.
bool is_https_url(std::string_view url);

// Whether `host` (as in a URL: "[::1]" for IPv6) names the loopback interface: "localhost",
// 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// `text` as one path segment: every byte other than ASCII letters, digits and "-", ".", "_", "~"
// percent-encoded (upper-case hex), and a segment made only of dots ("." and "..") fully encoded,
// so that a value can never add segments, climb the path, or start a query or fragment.
std::string encode_path_segment(std::string_view text);

// A path segment with its percent-encoding undone; nullopt when a "%" is not followed by two hex
// digits or a byte would be NUL, so that a caller can tell a segment that does not decode cleanly.
std::optional<std::string> decode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded: a space becomes "+", every byte other than ASCII letters,
// digits and "*", "-", ".", "_" becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

// `url` with "?" and the pairs appended ("k=v&k2=v2", both sides form-urlencoded); an empty list
// leaves the URL unchanged.
std::string with_query(std::string url,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

// The URL's path (percent-encoding kept) without query or fragment, or nullopt when it does not
// parse as an absolute URL.
std::optional<std::string> url_path(std::string_view url);

// Whether `value` is a valid media type: type "/" subtype (RFC 7230 tokens), then optional
// ";" parameters (token "=" token-or-quoted-string), no control characters.
bool is_valid_media_type(std::string_view value);

}  // namespace vq::support::http
