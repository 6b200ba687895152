/*
 * Reads JSON text under stricter rules than the library's plain parse and finds where a value ends
 * inside a text. Both tasks drive one SAX walk: the library's lexer pulls bytes through an
 * iterator that records its progress, and the parser's events go to a handler that checks depth,
 * repeated names and the target path before passing them to the library's tree builder. A handler
 * method that returns false ends the walk, so a fault and a found target look alike there; callers
 * tell them apart by the error or the target end that the handler stored.
 */
#include "support/json.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <utility>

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

std::string at_line_column(std::string_view text, std::size_t offset) {
  const auto pos = position_of(text, offset);
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

JsonPlaces::JsonPlaces(std::initializer_list<std::string_view> places) {
  places_.reserve(places.size());
  for (std::string_view place : places) {
    std::vector<std::string> steps;
    if (!place.empty()) {
      if (place.front() == '/') place.remove_prefix(1);
      while (true) {
        const std::size_t slash = place.find('/');
        steps.emplace_back(place.substr(0, slash));
        if (slash == std::string_view::npos) break;
        place.remove_prefix(slash + 1);
      }
    }
    longest_ = std::max(longest_, steps.size());
    places_.push_back(std::move(steps));
  }
}

JsonPlaces JsonPlaces::everywhere() {
  JsonPlaces all;
  all.everywhere_ = true;
  return all;
}

bool JsonPlaces::contains(std::span<const std::string> path) const {
  // `everywhere` stores no places, so the flag has to be tested before the loop.
  if (everywhere_) return true;
  for (const auto& place : places_) {
    if (place.size() != path.size()) continue;
    bool match = true;
    for (std::size_t i = 0; match && i < place.size(); ++i) {
      match = place[i] == "*" || place[i] == path[i];
    }
    if (match) return true;
  }
  return false;
}

namespace {

// An input iterator that publishes how far the lexer has read, so that the handler knows where a
// member name or a value ended.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Copies share this pointer, so progress is published whichever copy the lexer advances. It is
  // null in the end iterator, which must not report a position.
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

// The one walk over a JSON text behind the strict reader and `json_value_end`. It builds the
// value when given a root, refuses a member name given twice in the objects at `refuse`, and,
// with a target path, stops where the value at that path ends. Paths are only worked out when a
// place or a target needs them.
class StrictHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `refuse` is held by reference and `target` as a span, so what they refer to must outlive the
  // handler. `has_target` is separate because an empty path is a real target: the whole document.
  // `refuse_by_path_` must stay declared ahead of `tracks_paths_`, whose initializer reads it.
  StrictHandler(std::string_view text, const char** reached, Json* root, const JsonPlaces& refuse,
                std::span<const std::string> target, bool has_target)
      : text_(text),
        reached_(reached),
        refuse_(refuse),
        target_(target),
        has_target_(has_target),
        refuse_by_path_(!refuse.is_everywhere() && !refuse.is_empty()),
        tracks_paths_(has_target || refuse_by_path_) {
    if (root) dom_.emplace(*root, false);
  }

  // In the value events the handler's own check runs first; when it answers false, the tree
  // builder is skipped and the parse stops.
  bool null() { return scalar(false) && (!dom_ || dom_->null()); }
  bool boolean(bool v) { return scalar(false) && (!dom_ || dom_->boolean(v)); }
  bool number_integer(number_integer_t v) {
    return scalar(true) && (!dom_ || dom_->number_integer(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar(true) && (!dom_ || dom_->number_unsigned(v));
  }
  bool number_float(number_float_t v, const string_t& s) {
    return scalar(true) && (!dom_ || dom_->number_float(v, s));
  }
  bool string(string_t& v) { return scalar(false) && (!dom_ || dom_->string(v)); }
  bool binary(binary_t& v) { return scalar(false) && (!dom_ || dom_->binary(v)); }
  bool start_object(std::size_t n) { return open(false) && (!dom_ || dom_->start_object(n)); }
  bool start_array(std::size_t n) { return open(true) && (!dom_ || dom_->start_array(n)); }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    if (tracks_paths_) f.key = k;
    if (f.refuse && !f.keys.insert(k).second) {
      const std::size_t at = offset(false);
      error_ = StrictJsonError{"duplicate member `" + k + "`" + at_line_column(text_, at), k, at};
      return false;
    }
    return !dom_ || dom_->key(k);
  }
  bool end_object() { return close() && (!dom_ || dom_->end_object()); }
  bool end_array() { return close() && (!dom_ || dom_->end_array()); }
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
    error_ = StrictJsonError{reason + at_line_column(text_, position), std::nullopt, position};
    return false;
  }

  std::optional<StrictJsonError>& error() { return error_; }
  std::optional<std::size_t> target_end() const { return target_end_; }

 private:
  struct Frame {
    bool array = false;
    bool refuse = false;
    // This container is itself the value sought, so its closing bracket gives the target's end.
    bool target = false;
    bool on_target_path = false;  // every step above this container follows the target path
    // In an array, the index of the element that starts next; it moves on when a value ends, not
    // when one starts.
    std::size_t index = 0;
    std::string key;
    // Filled just where `refuse` is set, so other objects don't pay for a copy of each name.
    std::unordered_set<std::string> keys;
  };

  // The path of the value that starts now.
  std::vector<std::string> path() const {
    std::vector<std::string> out;
    out.reserve(frames_.size());
    for (const Frame& f : frames_) out.push_back(f.array ? std::to_string(f.index) : f.key);
    return out;
  }
  // Whether the value that starts now is at `depth` steps along the target path. Each container
  // remembers whether the steps above it follow the path, so the test costs one comparison
  // whatever the depth.
  bool follows_target(std::size_t depth) const {
    // A value at another depth than the one asked about cannot match; this also keeps
    // `target_[depth - 1]` in range below.
    if (!has_target_ || frames_.size() != depth || depth > target_.size()) return false;
    if (frames_.empty()) return true;
    const Frame& f = frames_.back();
    if (!f.on_target_path) return false;
    const std::string& step = target_[depth - 1];
    return f.array ? step == std::to_string(f.index) : step == f.key;
  }
  bool at_target() const { return follows_target(target_.size()); }
  std::size_t offset(bool number) const {
    auto n = static_cast<std::size_t>(*reached_ - text_.data());
    // The lexer reads one character past a number to see where it ends.
    if (number && n > 0 && n <= text_.size() &&
        std::string_view("0123456789+-.eE").find(text_[n - 1]) == std::string_view::npos) {
      --n;
    }
    return n;
  }
  void after_value() {
    // Members of an object are told apart by name, and the top-level value has no container, so
    // neither needs a count.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  bool scalar(bool number) {
    if (at_target()) {
      target_end_ = offset(number);
      return false;
    }
    after_value();
    return true;
  }
  bool open(bool array) {
    // The test comes before the push, so 256 open containers are accepted and the 257th is refused
    // before the tree builder sees it.
    if (frames_.size() >= kMaxJsonDepth) {
      const std::size_t at = offset(false);
      error_ = StrictJsonError{"nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels" +
                                   at_line_column(text_, at),
                               std::nullopt, at};
      return false;
    }
    Frame f;
    f.array = array;
    // The target tests and `path()` describe the value that starts now by the containers above it,
    // so they must run before this frame is pushed; afterwards they would describe its first
    // child.
    f.target = at_target();
    f.on_target_path = follows_target(frames_.size());
    // The path is built just for objects no deeper than the longest place, since a deeper one
    // cannot match any.
    if (!array) {
      f.refuse =
          refuse_.is_everywhere() ||
          (refuse_by_path_ && frames_.size() <= refuse_.longest() && refuse_.contains(path()));
    }
    frames_.push_back(std::move(f));
    return true;
  }
  bool close() {
    // The flag is read before the pop destroys the frame, and the pop comes before `after_value`
    // so that the parent's index moves on: in [[1],2] closing the inner array takes the outer
    // index from 0 to 1.
    const bool target = frames_.back().target;
    frames_.pop_back();
    if (target) {
      target_end_ = offset(false);
      return false;
    }
    after_value();
    return true;
  }

  std::string_view text_;
  const char** reached_;
  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> dom_;
  const JsonPlaces& refuse_;
  std::span<const std::string> target_;
  bool has_target_;
  bool refuse_by_path_;
  bool tracks_paths_;
  std::vector<Frame> frames_;
  std::optional<StrictJsonError> error_;
  std::optional<std::size_t> target_end_;
};

// Runs the handler over the text; false when it stopped before the end (a fault, or the target
// reached), or the walk threw.
bool walk(std::string_view text, StrictHandler& handler, const char*& reached) {
  TrackingIterator first{text.data(), &reached};
  TrackingIterator last{text.data() + text.size(), nullptr};
  try {
    // The last two arguments make text after the value a fault and refuse comments.
    return Json::sax_parse(first, last, &handler, nlohmann::detail::input_format_t::json, true,
                           false);
  } catch (const std::exception& e) {
    const auto at = static_cast<std::size_t>(reached - text.data());
    // A fault the handler has already recorded is more precise than the exception's text, so it is
    // kept.
    if (!handler.error()) handler.error() = StrictJsonError{e.what(), std::nullopt, at};
    return false;
  }
}

}  // namespace

std::expected<Json, StrictJsonError> read_json_strict(std::string_view text,
                                                      const JsonPlaces& refuse_duplicates_in) {
  Json root;
  const char* reached = text.data();
  StrictHandler handler(text, &reached, &root, refuse_duplicates_in, {}, false);
  if (!walk(text, handler, reached)) {
    // On failure the partly built `root` is dropped. The fallback below covers a walk that stopped
    // with no error recorded.
    if (auto& e = handler.error()) return std::unexpected(std::move(*e));
    return std::unexpected(StrictJsonError{"invalid JSON", std::nullopt,
                                           static_cast<std::size_t>(reached - text.data())});
  }
  return root;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                   bool refuse_duplicate_members) {
  // Built once and kept for the whole run, as the handler refers to the places without copying
  // them.
  static const JsonPlaces kEverywhere = JsonPlaces::everywhere();
  static const JsonPlaces kNowhere{};
  auto j = read_json_strict(text, refuse_duplicate_members ? kEverywhere : kNowhere);
  if (!j) return std::unexpected(std::move(j.error().message));
  return std::move(*j);
}

std::optional<std::size_t> json_value_end(std::string_view text,
                                          std::span<const std::string> path) {
  static const JsonPlaces kNowhere{};
  const char* reached = text.data();
  StrictHandler handler(text, &reached, nullptr, kNowhere, path, true);
  // The result is ignored because it is false both when the target was found and when a fault came
  // first; only the stored end tells. In {"a":[10,25]} the path a, 1 gives 11: the lexer has read
  // 12 bytes, and `offset` takes back the bracket after 25. Nothing past the target is checked.
  walk(text, handler, reached);
  return handler.target_end();
}

std::expected<std::string, std::string> try_dump(const Json& value) {
  try {
    // With its default arguments `dump` throws on invalid UTF-8, which the catch turns into an
    // error value; a non-finite number is no failure and is written as null.
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace vq::support
