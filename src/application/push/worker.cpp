/*
 * Drains the push queue in cycles. Each cycle claims due batches, sends masters in order and then
 * vouchers in parallel through dispatch_batch, and runs session_step once for each session
 * touched. run_dispatch only computes a settlement; dispatch_batch writes it to the row, and
 * session_step reads the rows again to see whether the session has ended. Session marks must be
 * stored under the session's id before its last batch settles, or its watermarks stay where they
 * are. The binding is read once per cycle and used for the whole of it.
 */
#include "application/push/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "application/push/memories.hpp"
#include "application/push/reports.hpp"
#include "application/push/schedule.hpp"
#include "application/push/session_scope.hpp"
#include "application/push/watermarks.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace vq::app::push {

namespace {

constexpr const char* kTarget = "vq_application::push::worker";

using ports::BatchSettlement;
using ports::BatchState;
using ports::PushBatch;

// Decides both the sending order in cycle and which of the two watermarks a batch counts towards;
// a type not named here is handled as a voucher.
bool is_master_type(std::string_view type) {
  return type == "client" || type == "vendor" || type == "account" || type == "inventory";
}

bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && std::string_view(*text).starts_with(prefix);
}

support::Json optional_text(const std::optional<std::string>& v) {
  return v ? support::Json(*v) : support::Json(nullptr);
}

// ---- Dispatch

std::string errors_text(const std::vector<ports::RecordError>& errors) {
  // Each error becomes an object with both members, with a null external_id when the server named
  // no record. Text that cannot be dumped is stored as an empty array.
  support::Json out = support::Json::array();
  for (const auto& e : errors) {
    support::Json o = support::Json::object();
    o["external_id"] = optional_text(e.external_id);
    o["message"] = e.message;
    out.push_back(std::move(o));
  }
  return support::try_dump(out).value_or("[]");
}

// The verdict stays empty when sending failed, because the server gave none; batches refused
// before sending carry a local_verdict instead.
BatchSettlement dead_letter(std::string error,
                            std::optional<BatchSettlement::Verdict> verdict = {}) {
  BatchSettlement s;
  s.verdict = std::move(verdict);
  s.state = BatchState::DeadLetter;
  s.last_error = std::move(error);
  s.delay_secs = kSettleDelaySecs;
  return s;
}

BatchSettlement::Verdict local_verdict(std::string status) {
  return BatchSettlement::Verdict{std::move(status), ports::Counts{}, std::nullopt, std::nullopt};
}

// A transient failure: back-off, or dead_letter once the attempts are used up.
BatchSettlement transient(const PushBatch& batch, std::string error) {
  BatchSettlement s;
  // The attempt count comes from the claimed row. With a limit of 5, attempts 1 to 4 settle as
  // Failed with a back-off and attempt 5 as DeadLetter.
  s.state = batch.attempts >= kDeadLetterAttempts ? BatchState::DeadLetter : BatchState::Failed;
  s.last_error = std::move(error);
  s.delay_secs = retry_backoff(batch.attempts);
  return s;
}

const char* final_message(ports::DispatchStatus status) {
  switch (status) {
    case ports::DispatchStatus::Partial:
      return "Some records failed \u2014 see the errors below.";
    case ports::DispatchStatus::Skipped:
      return "Server accepted the batch but didn't dispatch it downstream (ingest dispatch not "
             "configured).";
    default:
      return "Server marked this batch failed.";
  }
}

struct Settled {
  DispatchOutcome outcome;
  BatchSettlement settlement;
};

// Sorts send errors into three groups. A refusal of the caller (login, company gate, company
// mismatch) is Blocked, since other batches would meet the same answer; a refusal of this batch's
// size or content is Failed; the remaining kinds may pass with time and go through transient.
Settled settle_send_error(const PushBatch& batch, const ports::IntegrationsError& error) {
  using E = ports::IntegrationsError;
  switch (error.kind) {
    case E::Unauthenticated:
      return {DispatchOutcome::Blocked, dead_letter("not authenticated")};
    case E::Conflict:
      return {DispatchOutcome::Blocked, dead_letter("company gate: " + error.message)};
    case E::Forbidden:
      return {DispatchOutcome::Blocked, dead_letter("company mismatch: " + error.message)};
    case E::PayloadTooLarge:
      return {DispatchOutcome::Failed, dead_letter("batch too large for the server")};
    case E::Validation:
      // The "unsupported" prefix is read back by batch_is_tagged and session_step, so a change of
      // wording here must be made there too.
      return {DispatchOutcome::Failed, dead_letter("unsupported: " + error.message)};
    case E::NotFound:
    case E::Network:
    case E::Decode:
      break;
  }
  return {DispatchOutcome::Retry, transient(batch, error.display())};
}

// Sends and follows one batch; the settlement the row gets, or none when stopped meanwhile.
std::optional<Settled> run_dispatch(const DispatchContext& ctx, const PushBatch& batch,
                                    std::stop_token stop) {
  auto type = parse_resource_type(batch.resource_type);
  if (!type) {
    return Settled{DispatchOutcome::Failed,
                   dead_letter("coming_soon", local_verdict("coming_soon"))};
  }
  // Repeated member names are let through, so a batch holding them is not mistaken for a pruned
  // one below.
  auto parsed = support::parse_json_strict(batch.records_json, /*refuse_duplicate_members=*/false);
  // Queued batches carry at least one record, so an unreadable, non-array or empty payload is
  // settled as superseded without a call to the server.
  if (!parsed || !parsed->is_array() || parsed->empty()) {
    return Settled{
        DispatchOutcome::Failed,
        dead_letter("superseded by a newer sync (payload pruned)", local_verdict("superseded"))};
  }
  // A batch queued for another Tally company (a binding that has since changed) must not reach
  // this binding's integration.
  if (!batch_key_matches_company(batch.batch_key, ctx.company_guid)) {
    VQ_WARN(kTarget, "batch belongs to another Tally company; not sent",
            {"batch_key", batch.batch_key});
    return Settled{
        DispatchOutcome::Failed,
        dead_letter("queued under another Tally company binding", local_verdict("superseded"))};
  }

  ports::RecordsBatch body;
  body.tally_company_guid = ctx.company_guid;
  body.resource_type = *type;
  body.batch_key = batch.batch_key;
  body.records.reserve(parsed->size());
  // Records are moved rather than copied, and both containers are emptied when done with, so a
  // large batch does not stay in memory during the polling.
  for (auto& record : *parsed) body.records.push_back(std::move(record));
  parsed->clear();

  if (auto sent = ctx.integrations.push_records(ctx.integration_id, body); !sent) {
    return settle_send_error(batch, sent.error());
  }
  body.records.clear();

  // The server's state of the batch, looked at by the batch's own key.
  auto interval = kFirstPollInterval;
  // The first look comes at once and later ones after a wait that doubles up to the cap: a first
  // interval of 2 s gives waits of 2, 4 and 8 s. A stop leaves without a settlement, and the row
  // stays in flight for recover to requeue.
  for (unsigned look = 0; look < kMaxPolls; ++look) {
    if (look > 0) {
      if (!ctx.clock.sleep_for(interval, stop)) return std::nullopt;
      interval = std::min(interval * 2,
                          std::chrono::duration_cast<std::chrono::seconds>(kMaxPollInterval));
    }
    if (stop.stop_requested()) return std::nullopt;
    auto seen = ctx.integrations.dispatch_status(ctx.integration_id, batch.batch_key);
    // One failed status read ends the polling. The batch goes to back-off, and its next claim
    // sends it again under the same batch_key.
    if (!seen) return Settled{DispatchOutcome::Retry, transient(batch, seen.error().display())};
    if (!ports::is_final(seen->status)) continue;

    BatchSettlement::Verdict verdict;
    verdict.dispatch_status = support::enum_name(seen->status);
    verdict.counts = seen->counts.value_or(ports::Counts{});
    verdict.errors_json = errors_text(seen->errors);
    if (!seen->warnings.empty()) {
      verdict.warnings_json =
          support::try_dump(serialize_record_warnings(seen->warnings)).value_or("[]");
    }
    if (seen->status == ports::DispatchStatus::Completed) {
      BatchSettlement s;
      s.verdict = std::move(verdict);
      s.state = BatchState::Done;
      return Settled{DispatchOutcome::Done, std::move(s)};
    }
    BatchSettlement s;
    s.verdict = std::move(verdict);
    s.state = BatchState::Failed;
    s.last_error = seen->error_message.value_or(final_message(seen->status));
    s.delay_secs = kSettleDelaySecs;
    return Settled{DispatchOutcome::Failed, std::move(s)};
  }
  // Built as a network error so that the row's text has the same form as other transient failures;
  // the server may still finish the batch later.
  const ports::IntegrationsError timed_out{ports::IntegrationsError::Network,
                                           "dispatch poll timed out"};
  return Settled{DispatchOutcome::Retry, transient(batch, timed_out.display())};
}

}  // namespace

// Covers both ways a type is turned down: run_dispatch writes "coming_soon" for a type it cannot
// parse, and settle_send_error writes the "unsupported" prefix for a validation refusal.
bool batch_is_tagged(const PushBatch& batch) {
  return (batch.dispatch_status && *batch.dispatch_status == "coming_soon") ||
         starts_with(batch.last_error, "unsupported");
}

DispatchOutcome dispatch_batch(const DispatchContext& context, const PushBatch& batch,
                               std::stop_token stop) {
  auto settled = run_dispatch(context, batch, stop);
  if (!settled) return DispatchOutcome::Retry;
  // The attempt count identifies the claim: if the row was claimed again meanwhile, its count has
  // moved on and this older result does not overwrite it.
  auto applied = context.store.settle_claimed(batch.id, batch.attempts, settled->settlement);
  if (applied && !*applied) {
    // A cancel, a supersede or a newer claim changed the row meanwhile; it stands.
    VQ_INFO(kTarget, "batch changed while in flight; its new state stands",
            {"batch_key", batch.batch_key});
  }
  // The outcome is returned even when the row kept its newer state, so a Blocked answer still
  // pauses the worker.
  return settled->outcome;
}

// ---- Session marks

std::string session_marks_key(std::string_view company_guid) {
  // One entry per company: marks of a newer session replace those of an older one.
  return "push.session_marks." + company_key_part(company_guid);
}

void store_session_marks(ports::SecretVault& vault, std::string_view company_guid,
                         const SessionMarks& marks) {
  support::Json o = support::Json::object();
  o["session_id"] = marks.session_id.to_string();
  o["master"] = marks.master;
  o["voucher"] = marks.voucher;
  const std::string text = o.dump();
  if (auto r = vault.set(session_marks_key(company_guid), text); !r) {
    VQ_WARN(kTarget, "session marks not stored", {"error", r.error().debug()});
  }
}

std::optional<SessionMarks> read_session_marks(ports::SecretVault& vault,
                                               std::string_view company_guid,
                                               const support::Uuid& session_id) {
  auto text = read_setting(vault, session_marks_key(company_guid));
  if (!text) return std::nullopt;
  auto json = support::parse_json_strict(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto& o = *json;
  auto sid = o.find("session_id");
  auto master = o.find("master");
  auto voucher = o.find("voucher");
  // Presence and type are checked before the values are read, because get throws on a mismatched
  // type. A number written as 12.0 or "12" is refused too.
  if (sid == o.end() || !sid->is_string() || master == o.end() || !master->is_number_integer() ||
      voucher == o.end() || !voucher->is_number_integer()) {
    return std::nullopt;
  }
  auto id = support::Uuid::parse(sid->get<std::string>());
  // Without this check an older session that ends late would take the newer session's marks and
  // move the watermarks past records it never read.
  if (!id || *id != session_id) return std::nullopt;
  return SessionMarks{*id, master->get<std::int64_t>(), voucher->get<std::int64_t>()};
}

// ---- Worker

PushWorker::PushWorker(SharedState state, std::shared_ptr<ports::EventBus> events)
    : state_(std::move(state)), events_(std::move(events)) {}

void PushWorker::recover() {
  // Must run before the first claim: at that point a row in flight can only be left over from an
  // earlier run, while later it could belong to a batch being sent.
  auto moved = state_->push_store->reset_stale_in_flight(state_->clock->now());
  if (!moved) {
    VQ_WARN(kTarget, "startup in-flight recovery failed", {"error", moved.error().display()});
  } else if (*moved > 0) {
    VQ_WARN(kTarget, "recovered orphaned in-flight batches at startup", {"requeued", *moved});
  }
}

void PushWorker::run(std::stop_token stop) {
  recover();
  while (!stop.stop_requested()) {
    const auto wait = cycle(stop);
    // A zero wait claims again at once, so a backlog is drained without pauses between cycles.
    if (wait.count() > 0 && !state_->clock->sleep_for(wait, stop)) break;
  }
}

std::chrono::nanoseconds PushWorker::cycle(std::stop_token stop) {
  std::lock_guard one_cycle(mutex_);
  auto& vault = *state_->vault;
  const auto integration = bound_integration_id(vault);
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  const std::string scope = push_company_scope(vault);
  if (!integration || !guid || scope.empty()) return kWaitBindingIncomplete;

  auto claimed =
      state_->push_store->claim_due(scope, *guid, state_->clock->now(), kBatchesPerClaim);
  if (!claimed) {
    VQ_WARN(kTarget, "push worker claim failed", {"error", claimed.error().display()});
    return kWaitAfterFailedClaim;
  }
  if (claimed->empty()) return kWaitWhenIdle;

  const DispatchContext context{*state_->integrations, *state_->push_store, *state_->clock, *guid,
                                *integration};
  // Points into *claimed, which must stay unchanged until the voucher threads have ended.
  std::vector<const PushBatch*> vouchers;
  bool blocked = false;
  // Masters one after another, in claim order, before any voucher of the cycle.
  for (const auto& batch : *claimed) {
    if (!is_master_type(batch.resource_type)) {
      vouchers.push_back(&batch);
      continue;
    }
    // The call is made whatever blocked already holds, so one refused master does not keep the
    // following ones from being sent and settled.
    blocked |= dispatch_batch(context, batch, stop) == DispatchOutcome::Blocked;
  }
  // Vouchers together; the cycle waits for all of them.
  std::vector<DispatchOutcome> outcomes(vouchers.size(), DispatchOutcome::Done);
  {
    // The jthread destructors join at the end of this block, so outcomes is complete when it is
    // read below. Each thread writes its own element, which needs no lock. The threads watch the
    // worker's stop token, not their own.
    std::vector<std::jthread> running;
    running.reserve(vouchers.size());
    for (std::size_t i = 0; i < vouchers.size(); ++i) {
      running.emplace_back([&, i] { outcomes[i] = dispatch_batch(context, *vouchers[i], stop); });
    }
  }
  for (auto o : outcomes) blocked |= o == DispatchOutcome::Blocked;

  // A set, so three claimed batches from two sessions lead to two session steps, run after every
  // dispatch of the cycle has returned.
  std::set<support::Uuid> sessions;
  for (const auto& batch : *claimed) sessions.insert(batch.session_id);
  for (const auto& session : sessions) session_step(session, *guid, *integration);

  if (blocked) return kPauseAfterBlocked;
  return std::chrono::nanoseconds::zero();
}

void PushWorker::session_step(const support::Uuid& session_id, const std::string& company_guid,
                              std::int64_t integration_id) {
  // Read afresh from the store: the claimed copies still show the state from before dispatch, and
  // they may be only part of the session.
  auto listed = state_->push_store->list_session_light(session_id);
  if (!listed || listed->empty()) return;
  const auto& batches = *listed;
  std::uint64_t settled = 0;
  for (const auto& b : batches) {
    // Counts done and dead-lettered rows: 3 done, 1 dead-lettered and 1 pending are reported as 4
    // of 5.
    settled += b.state == BatchState::Done || b.state == BatchState::DeadLetter;
  }
  if (settled < batches.size()) {
    events_->publish(ports::AppEvent::SyncProgressed{session_id, settled, batches.size()});
    return;
  }

  // Refused types are remembered before the watermarks move past their records; a stop between the
  // two steps then loses no type from the list.
  settle_memories(batches, company_guid);
  advance_watermarks(session_id, batches, company_guid, integration_id);

  const bool failures = std::any_of(batches.begin(), batches.end(), batch_is_retryable);
  // A batch the server refused as a whole (422) was never applied: the session has not delivered
  // everything it read, even though nothing is left for the user to retry.
  std::vector<std::string> refused;
  for (const auto& b : batches) {
    if (starts_with(b.last_error, "unsupported")) refused.push_back(b.batch_key);
  }
  for (const auto& key : refused) {
    VQ_WARN(kTarget, "batch refused by the server; its records were not applied",
            {"session_id", session_id}, {"batch_key", key});
  }
  if (failures || !refused.empty()) {
    events_->publish(ports::AppEvent::SyncFailed{session_id, "VQ-PUSH-FAILURES"});
  } else {
    events_->publish(ports::AppEvent::SyncCompleted{session_id});
  }
}

void PushWorker::settle_memories(const std::vector<PushBatch>& batches,
                                 const std::string& company_guid) {
  auto& vault = *state_->vault;
  std::vector<std::string> list = read_unsupported_types(vault, company_guid);
  const auto original = list;
  // A type counts as accepted again only when the session shows it done and none of its batches
  // refused: one tagged batch beside a done one keeps the type on the list (else every later
  // session would be a full re-import).
  std::set<std::string> tagged;
  for (const auto& b : batches) {
    if (batch_is_tagged(b)) tagged.insert(b.resource_type);
  }
  bool accepted_again = false;
  for (const auto& b : batches) {
    const auto on_list = std::find(list.begin(), list.end(), b.resource_type) != list.end();
    if (tagged.contains(b.resource_type)) {
      // on_list is looked up again for each batch, so two tagged batches of one type add it once,
      // and two done ones erase it once.
      if (!on_list) list.push_back(b.resource_type);
    } else if (b.state == BatchState::Done && on_list) {
      std::erase(list, b.resource_type);
      accepted_again = true;
    }
  }
  if (list != original) store_unsupported_types(vault, company_guid, list);
  if (accepted_again) {
    // advance_watermarks lets a watermark pass records of a refused type, so an incremental push
    // would not pick them up again. AutoSyncLoop::pass sees the flag and starts the full re-import
    // that does.
    mark_backfill_due(vault, company_guid);
    VQ_INFO(kTarget,
            "server now accepts a previously-unsupported type \u2014 full backfill re-import due");
  }
}

void PushWorker::advance_watermarks(const support::Uuid& session_id,
                                    const std::vector<PushBatch>& batches,
                                    const std::string& company_guid, std::int64_t integration_id) {
  auto& vault = *state_->vault;
  // The AlterIDs Tally reported before the session's pull: records altered while the pull ran
  // may lie above what the pull saw, so no watermark may pass these marks. A session without
  // its marks moves no watermark (the next push sends its records again, which is harmless).
  const auto marks = read_session_marks(vault, company_guid, session_id);
  if (!marks) return;

  // Computes the new watermark of one kind. With a mark of 500 and a highest sent AlterID of 480
  // the answer is 500; with a mark of 0 it is 480. A kind without batches still moves to its mark.
  auto candidate = [&](bool masters, std::int64_t mark) -> std::optional<std::int64_t> {
    std::int64_t highest = 0;
    for (const auto& b : batches) {
      if (is_master_type(b.resource_type) != masters) continue;
      // One batch that is neither done nor tagged holds back its whole kind, because a watermark
      // cannot leave a gap for it. The other kind is judged on its own batches.
      if (b.state != BatchState::Done && !batch_is_tagged(b)) return std::nullopt;
      highest = std::max(highest, b.max_alterid);
    }
    // Everything of the kind up to the mark was read and is applied (or not accepted yet): the
    // mark itself is the watermark, also when it counts masters that are never sent (units,
    // stock groups), so that the change probe settles.
    if (mark > 0) return mark;
    if (highest > 0) return highest;
    return std::nullopt;
  };
  const auto master = candidate(true, marks->master);
  const auto voucher = candidate(false, marks->voucher);
  if (!master && !voucher) return;
  // The local value is written before the server's. Should the server update fail,
  // effective_watermarks takes the lower of the two, and the next push repeats records instead of
  // missing some.
  if (master) store_local_watermark(vault, local_watermark_key(company_guid, "master"), *master);
  if (voucher) {
    store_local_watermark(vault, local_watermark_key(company_guid, "voucher"), *voucher);
  }
  (void)state_->integrations->update_watermark(integration_id, company_guid, master, voucher);
  VQ_INFO(kTarget, "advanced watermark", {"session_id", session_id}, {"master", master},
          {"voucher", voucher});
}

bool start_push_worker(support::TaskPool& pool, SharedState state,
                       std::shared_ptr<ports::EventBus> events) {
  // The tests run left to right, so a null state or engine answers false before the slot is
  // claimed. The task shares ownership of the worker and keeps it alive while it runs.
  if (!state || !state->push || !state->push->claim_worker_slot()) return false;
  auto worker = std::make_shared<PushWorker>(std::move(state), std::move(events));
  pool.spawn([worker](std::stop_token stop) { worker->run(std::move(stop)); });
  return true;
}

}  // namespace vq::app::push
