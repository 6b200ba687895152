#include "support/json.hpp"

#include <iterator>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vq::support {

TextPosition position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  TextPosition pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start;
  return pos;
}

namespace {

std::string at_position(std::string_view text, std::size_t consumed) {
  const auto pos = position_of(text, consumed);
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// An input iterator that publishes how far the lexer has read, so the handler knows where a member
// name ended.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** reached = nullptr;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    ++at;
    if (reached) *reached = at;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

class StrictHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictHandler(Json& root, std::string_view text, const char** reached, bool refuse_duplicates)
      : dom_(root, false), text_(text), reached_(reached), refuse_duplicates_(refuse_duplicates) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (refuse_duplicates_) keys_.emplace_back(std::in_place);
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    if (refuse_duplicates_) {
      auto& seen = keys_.back();
      if (!seen->insert(k).second) {
        const std::size_t consumed = static_cast<std::size_t>(*reached_ - text_.data());
        error_ = "duplicate member `" + k + "`" + at_position(text_, consumed);
        return false;
      }
    }
    return dom_.key(k);
  }
  bool end_object() {
    if (refuse_duplicates_) keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (refuse_duplicates_) keys_.emplace_back(std::nullopt);
    return dom_.start_array(n);
  }
  bool end_array() {
    if (refuse_duplicates_) keys_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // The library's text is "[json.exception.parse_error.N] parse error at line L, column C:
    // <reason>"; keep the reason and give the position in our own words.
    std::string_view what = ex.what();
    std::string reason(what);
    if (auto col = what.find(", column "); col != std::string_view::npos) {
      if (auto sep = what.find(": ", col); sep != std::string_view::npos) {
        reason = std::string(what.substr(sep + 2));
      }
    } else if (auto close = what.find("] "); close != std::string_view::npos) {
      reason = std::string(what.substr(close + 2));
    }
    error_ = reason + at_position(text_, position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string_view text_;
  const char** reached_;
  bool refuse_duplicates_;
  std::vector<std::optional<std::unordered_set<std::string>>> keys_;
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                   bool refuse_duplicate_members) {
  Json root;
  const char* reached = text.data();
  StrictHandler handler(root, text, &reached, refuse_duplicate_members);
  TrackingIterator first{text.data(), &reached};
  TrackingIterator last{text.data() + text.size(), nullptr};
  bool ok = false;
  try {
    ok =
        Json::sax_parse(first, last, &handler, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) {
    if (handler.error().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(handler.error());
  }
  return root;
}

std::expected<std::string, std::string> try_dump(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace vq::support
