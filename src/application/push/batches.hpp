#pragma once
// Cutting a session's records into queue batches: at most 500 records per batch, record group by
// record group in their fixed order, `seq` running over the whole session.
//
// A batch key is "tally-<company key part>-<resource type>-<subtype>-<NNN>-<max AlterID>-<digest>":
// the digest (16 hex digits of a 64-bit FNV-1a hash of the records text) makes the key follow the
// content, so a re-cut that puts other records under an earlier number and AlterID never reuses a
// key whose result the server would replay. The same records always give the same key.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/push/records.hpp"
#include "ports/store.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vq::app::push {

// The records of one session, one list per record group (index as in `kRecordGroups`).
using GroupedRecords = std::array<std::vector<support::Json>, kRecordGroups.size()>;

// 64-bit FNV-1a of `text`, as 16 lower-case hex digits.
std::string content_digest(std::string_view text);

std::string batch_key(std::string_view company_key_part, const RecordKind& kind,
                      std::uint32_t number, std::int64_t max_alterid, std::string_view records);

// The session's batches, in group order then record order; each batch gets a new id.
std::vector<ports::NewPushBatch> cut_batches(const GroupedRecords& groups,
                                             const support::Uuid& session_id,
                                             std::string_view company_key_part,
                                             std::size_t per_batch);

}  // namespace vq::app::push
