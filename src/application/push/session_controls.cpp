/*
 * Acts on the newest session of the bound company in two ways. A cancel settles its unsent batches
 * in the store one by one, after signalling a push start that may still be building a session. A
 * retry picks failed batches, rereads ledgers and groups from Tally, rewrites each batch's
 * records, frees its dispatch on the server and only then requeues it. Both find the session
 * through the stored company guid and the push scope, and both succeed quietly when there is no
 * session.
 */
#include "application/push/session_controls.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "application/push/pull.hpp"
#include "application/push/records.hpp"
#include "application/push/reports.hpp"
#include "application/push/schedule.hpp"
#include "application/push/session_scope.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app::push {

namespace {
constexpr const char* kTarget = "vq_application::push::controls";
using ports::BatchState;
}  // namespace

std::expected<void, AppError> cancel_push(const AppState& state) {
  {
    // The lock is only a probe and is released at the end of this block, so a cancel never waits
    // for a start. A start that holds it meets the flag at its next checkpoint.
    auto held = state.push->try_lock_sync();
    if (!held.owns_lock()) state.push->request_cancel();
  }
  auto& vault = *state.vault;
  const std::string guid = read_setting(vault, kKeyCompanyGuid).value_or("");
  const std::string scope = push_company_scope(vault);
  auto latest = state.push_store->latest_session_id(scope, guid);
  if (!latest) return std::unexpected(map_store_error(latest.error()));
  if (!*latest) return {};
  const auto integration = bound_integration_id(vault);
  auto batches = state.push_store->list_session_light(**latest);
  if (!batches) return std::unexpected(map_store_error(batches.error()));
  // Store and server results are ignored here, so one batch that can't be updated doesn't keep the
  // rest from being cancelled.
  for (const auto& b : *batches) {
    const char* why = nullptr;
    if (b.state == BatchState::Pending) {
      why = "Cancelled before sending";
    } else if (b.state == BatchState::InFlight) {
      if (integration) (void)state.integrations->cancel_dispatch(*integration, b.batch_key);
      why = "Cancelled while sending";
    } else {
      // Batches already settled keep their state and outcome.
      continue;
    }
    (void)state.push_store->record_dispatch(b.id, "cancelled", ports::Counts{}, std::nullopt,
                                            std::nullopt);
    (void)state.push_store->mark_failed(b.id, why, kSettleDelaySecs, true);
  }
  return {};
}

std::expected<void, AppError> retry_failed_batches(const AppState& state) {
  auto& vault = *state.vault;
  const auto integration = bound_integration_id(vault);
  if (!integration) return {};
  const std::string guid = read_setting(vault, kKeyCompanyGuid).value_or("");
  const std::string scope = push_company_scope(vault);
  auto latest = state.push_store->latest_session_id(scope, guid);
  if (!latest) return std::unexpected(map_store_error(latest.error()));
  if (!*latest) return {};
  // The full listing is needed because the stored records are rebuilt below; the light one comes
  // without payloads.
  auto batches = state.push_store->list_session(**latest);
  if (!batches) return std::unexpected(map_store_error(batches.error()));

  std::vector<const ports::PushBatch*> retryable;
  for (const auto& b : *batches) {
    if (!batch_is_retryable(b)) continue;
    // Sent now, such a batch would reach the integration of whichever Tally company is bound.
    if (!batch_key_matches_company(b.batch_key, guid)) continue;
    // These pointers refer into `batches`, which must stay alive and unchanged until the loop
    // below ends.
    retryable.push_back(&b);
  }
  if (retryable.empty()) return {};

  // All reading from Tally comes before the first write, so a failure up to the loop leaves the
  // queue as it was.
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(gate.error());
  if (!read_setting(vault, kKeyCompanyName)) return std::unexpected(not_bound_error());
  auto company = live_company_name(state, guid);
  if (!company) return std::unexpected(company.error());
  // No lower bound is given, since a failed batch may hold masters that were last altered long
  // ago.
  auto ledgers = state.tally->pull_masters_since(*company, std::nullopt);
  if (!ledgers) return std::unexpected(map_tally_error(ledgers.error()));
  auto groups = state.tally->pull_groups(*company);
  if (!groups) return std::unexpected(map_tally_error(groups.error()));
  std::unordered_map<std::string, ports::TallyLedger> ledgers_by_guid;
  for (const auto& l : *ledgers) ledgers_by_guid[l.guid] = l;
  std::unordered_map<std::string, ports::TallyGroup> groups_by_guid;
  for (const auto& g : *groups) groups_by_guid[g.guid] = g;
  const TextIndex group_guid = build_group_guid_index(*groups);

  std::uint64_t requeued = 0, blocked = 0;
  for (const auto* b : retryable) {
    auto stored = support::parse_json_strict(b->records_json, /*refuse_duplicate_members=*/false);
    const support::Json records =
        stored && stored->is_array() ? std::move(*stored) : support::Json::array();
    auto refreshed = refresh_master_records(records, ledgers_by_guid, groups_by_guid, group_guid);
    (void)state.push_store->update_records(
        b->id, support::try_dump(refreshed.records).value_or("[]"), b->max_alterid);

    // The dispatch must be freed before the requeue. If that fails, the batch stays failed and the
    // loop goes on with the others.
    auto freed = state.integrations->delete_dispatch(*integration, b->batch_key);
    if (!freed) {
      VQ_WARN(kTarget, "retry: couldn't free server dispatch \u2014 leaving batch as-is",
              {"batch_key", b->batch_key}, {"error", freed.error().display()});
      ++blocked;
      continue;
    }
    // With delay 0 and no dead-lettering, the batch is due again at once. A store failure ends the
    // retry, but batches requeued before it stay queued.
    if (auto r = state.push_store->mark_failed(b->id, "manual retry", 0, false); !r) {
      return std::unexpected(map_store_error(r.error()));
    }
    ++requeued;
  }
  // Partial success counts as success: with 3 batches, 2 blocked and 1 requeued gives no error,
  // while 3 blocked gives the error with the number 3.
  if (requeued == 0 && blocked > 0) {
    return std::unexpected(AppError::invalid_input(
        "VQ-RETRY-BLOCKED",
        fmt::format("Couldn't reset {} failed batch(es) on the server \u2014 check your connection "
                    "and try again.",
                    blocked)));
  }
  return {};
}

}  // namespace vq::app::push
