/*
 * Turns grouped records into queue batches whose keys depend on their content. `cut_batches`
 * slices each group, writes the slice as JSON text, and passes that text to `batch_key`, which
 * adds its digest.
 */
#include "application/push/batches.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vq::app::push {

std::string content_digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // `unsigned char` keeps bytes above 127 from being sign-extended before the XOR.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

std::string batch_key(std::string_view company_key_part, const RecordKind& kind,
                      std::uint32_t number, std::int64_t max_alterid, std::string_view records) {
  // `{:03}` is a minimum width: 7 gives "007", 1000 stays "1000".
  return fmt::format("tally-{}-{}-{}-{:03}-{}-{}", company_key_part, kind.resource_type,
                     kind.subtype, number, max_alterid, content_digest(records));
}

// `per_batch` must be above zero, or `at` would never advance.
std::vector<ports::NewPushBatch> cut_batches(const GroupedRecords& groups,
                                             const support::Uuid& session_id,
                                             std::string_view company_key_part,
                                             std::size_t per_batch) {
  std::vector<ports::NewPushBatch> out;
  std::int64_t seq = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& records = groups[g];
    // Restarts for each group while `seq` runs on: 1200 records cut by 500 give batches 1 to 3 of
    // 500, 500 and 200, and the next group starts at number 1 with `seq` 3.
    std::uint32_t number = 0;
    for (std::size_t at = 0; at < records.size(); at += per_batch) {
      const std::size_t end = std::min(records.size(), at + per_batch);
      support::Json array = support::Json::array();
      // Stays 0 when no record in the slice has a positive integer "alterid".
      std::int64_t highest = 0;
      for (std::size_t i = at; i < end; ++i) {
        const auto& r = records[i];
        if (auto it = r.find("alterid"); it != r.end() && it->is_number_integer()) {
          highest = std::max(highest, it->get<std::int64_t>());
        }
        array.push_back(r);
      }
      ports::NewPushBatch b;
      b.id = support::uuid_v7();
      b.session_id = session_id;
      b.resource_type = std::string(kRecordGroups[g].resource_type);
      b.records_json = support::try_dump(array).value_or("[]");
      b.seq = seq++;
      b.total_records = static_cast<std::uint32_t>(end - at);
      b.max_alterid = highest;
      // Must follow the assignment of `records_json`, which the digest reads.
      b.batch_key =
          batch_key(company_key_part, kRecordGroups[g], ++number, highest, b.records_json);
      out.push_back(std::move(b));
    }
  }
  return out;
}

}  // namespace vq::app::push
