// libFuzzer target: the strict JSON reader, with the record places the cloud and integrations
// readers use, the offset finder beside it, the writer over what was read, and the integrations
// answer readers. Any text, however malformed or deeply nested, gets a value or an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/integrations/readers.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const vq::support::JsonPlaces kRecords{"", "/data", "/data/companies/*", "/*",
                                                "/records/*/errors/*"};
  if (auto value = vq::support::read_json_strict(text, kRecords)) {
    (void)vq::support::try_dump(*value);
  }
  (void)vq::support::parse_json_strict(text, false);
  static const std::vector<std::string> kPath{"data", "0", "id"};
  (void)vq::support::json_value_end(text, kPath);
  (void)vq::integrations::read_integration_ref(text);
  (void)vq::integrations::read_integration_list(text);
  (void)vq::integrations::read_tally_config(text);
  (void)vq::integrations::read_dispatch(text);
  return 0;
}
