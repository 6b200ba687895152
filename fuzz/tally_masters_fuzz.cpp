// libFuzzer target: the readers of Tally's master exports (ledgers, groups, units, stock groups,
// stock items) must read any answer without crashing, hanging or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/tally/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)vq::tally::parse_ledgers(answer);
  (void)vq::tally::parse_groups(answer);
  (void)vq::tally::parse_stock_masters(answer, "UNIT", "unit");
  (void)vq::tally::parse_stock_masters(answer, "STOCKGROUP", "stock_group");
  (void)vq::tally::parse_stock_masters(answer, "STOCKITEM", "stock_item");
  return 0;
}
