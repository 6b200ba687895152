// libFuzzer target: the small readers of Tally's answers: the current company, the company list,
// the books-beginning date, the company profile, the AlterID marks and the product banner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/tally/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)vq::tally::read_current_company(answer);
  (void)vq::tally::collect_company_names(answer);
  (void)vq::tally::read_books_from(answer);
  (void)vq::tally::parse_tally_date(answer);
  (void)vq::tally::read_profile(answer);
  (void)vq::tally::parse_max_alter_ids(answer);
  (void)vq::tally::product_from_banner(std::string(answer));
  return 0;
}
