#pragma once
// The project's JSON value type. Ordered, so that a writer keeps the member order it was given:
// wire shapes whose member order matters are written in that order.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vq::support {

using Json = nlohmann::ordered_json;

// Reads one JSON text strictly: the whole input must be one value (white space around it allowed),
// strings must be valid UTF-8, and with `refuse_duplicate_members` an object that names a member
// twice is refused. Errors read like "duplicate member `id` at line 3 column 9" or "syntax error
// while parsing value - invalid literal; last read: 'tru' at line 1 column 4".
std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                   bool refuse_duplicate_members = true);

// Writes compact JSON. Fails with the writer's error text when a string is not valid UTF-8.
std::expected<std::string, std::string> try_dump(const Json& value);

// Line and column (both from 1) of the byte at `offset` in `text`; the column counts bytes.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition position_of(std::string_view text, std::size_t offset);

}  // namespace vq::support
