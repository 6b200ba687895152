// libFuzzer target: the strict JSON reader, with the record places the cloud and integrations
// readers use, the offset finder beside it, the writer over what was read, the cloud API's answer
// readers (sign-in envelope, companies, error bodies of every status, the data rule, the presigned
// form) and the integrations answer readers. Any text, however malformed or deeply nested, gets a
// value or an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"
#include "adapters/integrations/readers.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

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
  // The cloud readers, as the clients call them on a success body and on an error body.
  (void)vq::cloud::detail::read_api_envelope(text);
  for (int status : {401, 404, 422, 503}) {
    vq::support::http::HttpResponse error_answer;
    error_answer.status = status;
    error_answer.body = std::string(text);
    (void)vq::cloud::auth_error_from_response(error_answer);
    (void)vq::cloud::map_uploads_status(status, text);
  }
  static const vq::support::JsonPlaces kCompanyRecords{"", "/data", "/data/*"};
  if (auto value = vq::support::read_json_strict(text, kCompanyRecords)) {
    if (value->is_object()) {
      if (auto data = value->find("data"); data != value->end()) {
        (void)vq::ports::read_auth_company(*data);
        if (data->is_array()) {
          for (const auto& company : *data) (void)vq::ports::read_auth_company(company);
        }
      }
      if (auto post = value->find("presigned_url"); post != value->end()) {
        (void)vq::support::read_json<vq::ports::PresignedPost>(*post);
      }
    }
    (void)vq::cloud::unwrap_data(std::move(*value));
  }
  (void)vq::integrations::read_integration_ref(text);
  (void)vq::integrations::read_integration_list(text);
  (void)vq::integrations::read_tally_config(text);
  (void)vq::integrations::read_dispatch(text);
  return 0;
}
