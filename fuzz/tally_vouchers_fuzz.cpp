// libFuzzer target: the reader of Tally's voucher report (vouchers with their entries, bill
// allocations and items).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/tally/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)vq::tally::parse_vouchers(answer);
  return 0;
}
