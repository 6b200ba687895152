#pragma once
// The project's JSON value type. Ordered, so that a writer keeps the member order it was given:
// wire shapes whose member order matters are written in that order.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq::support {

using Json = nlohmann::ordered_json;

// Places in a JSON document, each written like a JSON pointer: "" is the whole document, "/data"
// its member "data", "/data/companies/*" each element of that; "*" stands for any one step (an
// array index or a member name). There are no escapes, so a name holding "/" cannot be written.
// A path is the list of steps to a value from the top: member names, and array indices in
// decimal.
class JsonPlaces {
 public:
  JsonPlaces() = default;  // no place
  JsonPlaces(std::initializer_list<std::string_view> places);
  // Every place in any document.
  static JsonPlaces everywhere();

  bool contains(std::span<const std::string> path) const;
  bool is_everywhere() const { return everywhere_; }
  bool is_empty() const { return !everywhere_ && places_.empty(); }
  // The number of steps of the longest place (0 for `everywhere`).
  std::size_t longest() const { return longest_; }

 private:
  std::vector<std::vector<std::string>> places_;
  std::size_t longest_ = 0;
  bool everywhere_ = false;
};

// A refusal of the strict reader.
struct StrictJsonError {
  // The fault and where it was found: "duplicate member `id` at line 3 column 9", "syntax error
  // while parsing value - invalid literal; last read: 'tru' at line 1 column 4".
  std::string message;
  // The member name given twice, when that was the fault.
  std::optional<std::string> duplicate;
  // How many bytes of the input had been read when the fault was found.
  std::size_t offset = 0;
};

// The deepest nesting of arrays and objects any reader takes: far above any real answer, and low
// enough that the recursive writer and the value's destructor stay well inside a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Reads one JSON text strictly: the whole input must be one value (white space around it allowed),
// nested no deeper than `kMaxJsonDepth`, and strings must be valid UTF-8. A member name given twice
// is refused in the objects that stand at `refuse_duplicates_in`; inside any other value repeated
// names are taken (the later member wins), so a reader can skip members whatever their value and
// still refuse a repeated name in the records it reads.
std::expected<Json, StrictJsonError> read_json_strict(std::string_view text,
                                                      const JsonPlaces& refuse_duplicates_in);

// `read_json_strict` refusing repeated names in every object, or in none; the error is its text.
std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                   bool refuse_duplicate_members = true);

// The offset just past the value at `path` in `text`, a text the strict reader takes (a number
// ends at its last digit); nothing when no value stands there. With the offset a reader can place
// a fault of shape as the strict reader places a syntax fault.
std::optional<std::size_t> json_value_end(std::string_view text, std::span<const std::string> path);

// Writes compact JSON. Fails with the writer's error text when a string is not valid UTF-8.
std::expected<std::string, std::string> try_dump(const Json& value);

// Line and column (both from 1) of the byte at `offset` in `text`; the column counts bytes.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition position_of(std::string_view text, std::size_t offset);

// " at line L column C" of `offset` in `text`, as the strict reader words a position.
std::string at_line_column(std::string_view text, std::size_t offset);

}  // namespace vq::support
