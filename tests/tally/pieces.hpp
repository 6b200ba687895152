#pragma once
// Feeding a text to the tokenizer piece by piece, as a transfer delivers it: every way a test
// reads an answer besides reading it whole.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/tally/xml_reader.hpp"

namespace vq::tally::testing {

// Gives `text` cut after each offset of `cuts` (ascending), one piece a call, whatever is asked.
class PiecesSource : public XmlSource {
 public:
  PiecesSource(std::string_view text, std::vector<std::size_t> cuts)
      : text_(text), cuts_(std::move(cuts)) {}
  bool more(std::string& buffer, std::size_t) override {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.size();
    while (next_ < cuts_.size() && cuts_[next_] <= at_) ++next_;
    if (next_ < cuts_.size()) end = std::min(cuts_[next_++], text_.size());
    buffer.append(text_.substr(at_, end - at_));
    at_ = end;
    return true;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> cuts_;
  std::size_t at_ = 0, next_ = 0;
};

struct Feed {
  std::string name;
  std::vector<std::size_t> cuts;
};

// Pieces of 1, 2, 3, 7 and 4096 bytes and, for a text of at most `every_split_up_to` bytes, two
// pieces split at every position.
inline std::vector<Feed> feeds(std::size_t size, std::size_t every_split_up_to = 2048) {
  std::vector<Feed> out;
  for (std::size_t piece : {1, 2, 3, 7, 4096}) {
    Feed f{"pieces of " + std::to_string(piece), {}};
    for (std::size_t at = piece; at < size; at += piece) f.cuts.push_back(at);
    out.push_back(std::move(f));
  }
  if (size <= every_split_up_to) {
    for (std::size_t at = 1; at < size; ++at)
      out.push_back({"split at " + std::to_string(at), {at}});
  }
  return out;
}

}  // namespace vq::tally::testing
