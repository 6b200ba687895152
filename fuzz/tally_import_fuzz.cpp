// libFuzzer target: the readers of Tally's import and deletion answers (line errors, counters).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/tally/voucher_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)vq::tally::line_errors(body, true);
  (void)vq::tally::import_counter(body, "CREATED");
  (void)vq::tally::check_import_result(body);
  (void)vq::tally::check_masters_result(body);
  (void)vq::tally::check_voucher_result(body);
  (void)vq::tally::read_delete_result(body);
  return 0;
}
