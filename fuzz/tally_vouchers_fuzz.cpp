// libFuzzer target: the reader of Tally's voucher report (vouchers with their entries, bill
// allocations and items), over the answer whole and fed in pieces as a transfer delivers it: both
// must read the same records and the same error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace {

class Pieces final : public vq::tally::XmlSource {
 public:
  Pieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  bool more(std::string& buffer, std::size_t) override {
    if (at_ >= text_.size()) return false;
    const std::size_t n = std::min(piece_, text_.size() - at_);
    buffer.append(text_.substr(at_, n));
    at_ += n;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto whole = vq::tally::parse_vouchers(answer);
  Pieces pieces(answer, size ? 1 + data[0] % 29 : 1);
  vq::tally::XmlReader reader(pieces);
  const auto streamed = vq::tally::parse_vouchers(reader, size);
  if (streamed.value != whole.value || streamed.error != whole.error) __builtin_trap();
  return 0;
}
