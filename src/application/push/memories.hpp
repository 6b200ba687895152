#pragma once
// The push engine's small memories per bound Tally company, kept in the secret vault beside the
// settings: the local AlterID watermarks (see watermarks.hpp), the flag that a full re-import is
// due, and the resource types the server does not accept yet. Every key ends with the company key
// part, so two Tally companies bound one after the other never share a memory.

#include <string>
#include <string_view>
#include <vector>

#include "ports/vault.hpp"

namespace vq::app::push {

// The first eight characters (Unicode scalar values, not bytes) of the Tally company GUID, or all
// of it when shorter; nothing else is changed. Batch keys carry the same part.
std::string company_key_part(std::string_view company_guid);

// "push.local_wm.<part>.<kind>", kind "master" or "voucher".
std::string local_watermark_key(std::string_view company_guid, std::string_view kind);
// "push.backfill_due.<part>": present (any value) while a full re-import is due.
std::string backfill_due_key(std::string_view company_guid);
// "push.unsupported_rts.<part>": a compact JSON array of resource-type texts.
std::string unsupported_types_key(std::string_view company_guid);

// Whether a full re-import is due for the bound company ("tally.company_guid"): the backfill key
// holds any value, the empty text included. False without a bound GUID or when the vault fails.
bool backfill_due(ports::SecretVault& vault);
// Sets the backfill key of the GUID to "1"; a failed write is not reported.
void mark_backfill_due(ports::SecretVault& vault, std::string_view company_guid);
// Deletes the backfill key of the bound company; nothing without a bound GUID. The result of the
// delete is ignored.
void clear_backfill_due(ports::SecretVault& vault);

// The stored unsupported-type list; empty when absent, unreadable or not a JSON array of texts.
std::vector<std::string> read_unsupported_types(ports::SecretVault& vault,
                                                std::string_view company_guid);
// Writes the list as a compact JSON array ("[]" when it cannot be written); a failed write is not
// reported.
void store_unsupported_types(ports::SecretVault& vault, std::string_view company_guid,
                             const std::vector<std::string>& types);

// Unbinding: deletes the GUID's master watermark, voucher watermark, unsupported-type list and
// backfill key, in that order; each failure is ignored.
void forget_push_memories(ports::SecretVault& vault, std::string_view company_guid);

}  // namespace vq::app::push
