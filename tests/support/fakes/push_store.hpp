/*
 * Replaces the push queue with one script per operation and keeps no batches of its own, so
 * enqueued work is not claimable unless the claim script returns it. Operations follow one of two
 * paths: some go straight to their script, while others first ask the script whether the port's
 * own implementation should run, and call that base version if so. A base version still runs on
 * this object, so any virtual operation it calls comes back to the scripts here. Scripting a
 * default therefore also means scripting whatever it relies on.
 */
#pragma once
// The push-batch queue port, scripted per operation, for tests where the real encrypted store is
// not wanted (a store failure at a chosen step, a count of claims). Every call is recorded; an
// unscripted call fails the test. One member of `on` per operation of the port, in the port's
// order.

#include "ports/store.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakePushStore final : public ports::PushStore {
 public:
  template <class T>
  using Result = std::expected<T, ports::StoreError>;

  struct Script {
    // The fallback error for each member below; its kind is Database, so code under test handles
    // it as a store failure.
    static ports::StoreError unscripted() {
      return ports::StoreError{ports::StoreError::Database, "unscripted call"};
    }

    Scripted<Result<void>(const ports::NewPushBatch&, const std::string&)> insert_batch{
        "PushStore::insert_batch", unscripted()};
    Scripted<Result<void>(const std::vector<ports::NewPushBatch>&, const std::string&)>
        enqueue_batches{"PushStore::enqueue_batches", unscripted()};
    // Takes the company ID before the company GUID, both plain strings, so swapping them compiles.
    // The time is passed in by the caller, which lets a test claim at a chosen moment without a
    // real clock.
    Scripted<Result<std::vector<ports::PushBatch>>(const std::string&, const std::string&,
                                                   support::UtcTime, std::size_t)>
        claim_due{"PushStore::claim_due", unscripted()};
    Scripted<Result<std::uint64_t>(support::UtcTime)> reset_stale_in_flight{
        "PushStore::reset_stale_in_flight", unscripted()};
    // The two optional strings are the errors and then the warnings; they share a type, so only
    // their position tells them apart in a script.
    Scripted<Result<void>(const support::Uuid&, const std::string&, const ports::Counts&,
                          const std::optional<std::string>&, const std::optional<std::string>&)>
        record_dispatch{"PushStore::record_dispatch", unscripted()};
    Scripted<Result<void>(const support::Uuid&, const std::string&, std::int64_t)> update_records{
        "PushStore::update_records", unscripted()};
    Scripted<Result<void>(const support::Uuid&)> mark_done{"PushStore::mark_done", unscripted()};
    Scripted<Result<void>(const support::Uuid&, const std::string&, std::uint32_t, bool)>
        mark_failed{"PushStore::mark_failed", unscripted()};
    // Success carries a bool, so a script can answer false without reporting a StoreError; callers
    // have to check both layers.
    Scripted<Result<bool>(const support::Uuid&, std::uint32_t, const ports::BatchSettlement&)>
        settle_claimed{"PushStore::settle_claimed", unscripted()};
    Scripted<Result<bool>(const ports::PushBatch&, const std::string&, std::uint32_t)>
        supersede_failed{"PushStore::supersede_failed", unscripted()};
    Scripted<Result<std::vector<ports::PushBatch>>(const support::Uuid&)> list_session{
        "PushStore::list_session", unscripted()};
    Scripted<Result<std::vector<ports::PushBatch>>(const support::Uuid&)> list_session_light{
        "PushStore::list_session_light", unscripted()};
    // Nullopt inside a successful result is how a script says that there is no session, as opposed
    // to the lookup failing.
    Scripted<Result<std::optional<support::Uuid>>(const std::string&, const std::string&)>
        latest_session_id{"PushStore::latest_session_id", unscripted()};
    Scripted<Result<std::vector<ports::PushSessionSummary>>(const std::string&, const std::string&,
                                                            std::uint64_t)>
        session_history{"PushStore::session_history", unscripted()};
    Scripted<Result<void>(const std::string&, const std::string&, std::uint64_t)> prune_history{
        "PushStore::prune_history", unscripted()};
    Scripted<Result<void>(const std::string&)> clear_company_queue{"PushStore::clear_company_queue",
                                                                   unscripted()};
    Scripted<Result<std::optional<support::UtcTime>>(const support::Uuid&)> session_updated_at{
        "PushStore::session_updated_at", unscripted()};
    Scripted<Result<std::optional<support::UtcTime>>(const std::string&, const std::string&)>
        last_finished_at{"PushStore::last_finished_at", unscripted()};
  };
  Script on;

  Result<void> insert_batch(const ports::NewPushBatch& batch,
                            const std::string& company_id) override {
    return on.insert_batch(batch, company_id);
  }
  // The explicit ports::PushStore:: qualifier turns off virtual dispatch; without it the call
  // would land in this override again and recurse. The same holds for each default branch below.
  // If the base version inserts batches one by one, three batches arrive as three calls of the
  // insert_batch script.
  Result<void> enqueue_batches(const std::vector<ports::NewPushBatch>& batches,
                               const std::string& company_id) override {
    if (on.enqueue_batches.takes_port_default(batches, company_id)) {
      return ports::PushStore::enqueue_batches(batches, company_id);
    }
    return on.enqueue_batches(batches, company_id);
  }
  // Has no default branch, so each claim is answered by the script. Neither `now` nor `limit` is
  // enforced here: a script that returns five batches for a limit of two passes all five on.
  Result<std::vector<ports::PushBatch>> claim_due(const std::string& company_id,
                                                  const std::string& company_guid,
                                                  support::UtcTime now,
                                                  std::size_t limit) override {
    return on.claim_due(company_id, company_guid, now, limit);
  }
  // The caller computes the cutoff; the fake compares it with nothing, and on the scripted path
  // the count returned is simply the scripted number.
  Result<std::uint64_t> reset_stale_in_flight(support::UtcTime cutoff) override {
    if (on.reset_stale_in_flight.takes_port_default(cutoff)) {
      return ports::PushStore::reset_stale_in_flight(cutoff);
    }
    return on.reset_stale_in_flight(cutoff);
  }
  Result<void> record_dispatch(const support::Uuid& batch_id, const std::string& dispatch_status,
                               const ports::Counts& counts,
                               const std::optional<std::string>& errors_json,
                               const std::optional<std::string>& warnings_json) override {
    return on.record_dispatch(batch_id, dispatch_status, counts, errors_json, warnings_json);
  }
  // The arguments are passed first to the check and then to whichever path is taken, so both see
  // the same values; the references are const and nothing is moved out of them.
  Result<void> update_records(const support::Uuid& batch_id, const std::string& records_json,
                              std::int64_t max_alterid) override {
    if (on.update_records.takes_port_default(batch_id, records_json, max_alterid)) {
      return ports::PushStore::update_records(batch_id, records_json, max_alterid);
    }
    return on.update_records(batch_id, records_json, max_alterid);
  }
  Result<void> mark_done(const support::Uuid& batch_id) override { return on.mark_done(batch_id); }
  // Records neither the delay nor the dead-letter flag on a batch. To make a failed batch come
  // back after its delay, or stay away, a test has to script the later claims accordingly.
  Result<void> mark_failed(const support::Uuid& batch_id, const std::string& error,
                           std::uint32_t delay_secs, bool dead_letter) override {
    return on.mark_failed(batch_id, error, delay_secs, dead_letter);
  }
  // The claimed attempt count isn't compared with any batch on the scripted path, so a settlement
  // that loses to a newer claim has to be scripted as a result rather than arising from earlier
  // calls.
  Result<bool> settle_claimed(const support::Uuid& batch_id, std::uint32_t claimed_attempts,
                              const ports::BatchSettlement& settlement) override {
    if (on.settle_claimed.takes_port_default(batch_id, claimed_attempts, settlement)) {
      return ports::PushStore::settle_claimed(batch_id, claimed_attempts, settlement);
    }
    return on.settle_claimed(batch_id, claimed_attempts, settlement);
  }
  // Takes the whole batch where mark_failed takes only its ID, so a script or a default
  // implementation can read the batch's other fields.
  Result<bool> supersede_failed(const ports::PushBatch& batch, const std::string& error,
                                std::uint32_t delay_secs) override {
    if (on.supersede_failed.takes_port_default(batch, error, delay_secs)) {
      return ports::PushStore::supersede_failed(batch, error, delay_secs);
    }
    return on.supersede_failed(batch, error, delay_secs);
  }
  Result<std::vector<ports::PushBatch>> list_session(const support::Uuid& session_id) override {
    return on.list_session(session_id);
  }
  // Separately scripted from list_session: an answer set for one doesn't serve the other, unless
  // the default is taken and the port's version calls list_session itself.
  Result<std::vector<ports::PushBatch>> list_session_light(
      const support::Uuid& session_id) override {
    if (on.list_session_light.takes_port_default(session_id)) {
      return ports::PushStore::list_session_light(session_id);
    }
    return on.list_session_light(session_id);
  }
  Result<std::optional<support::Uuid>> latest_session_id(const std::string& company_id,
                                                         const std::string& company_guid) override {
    return on.latest_session_id(company_id, company_guid);
  }
  // On the scripted path `limit` doesn't shorten the answer; the script's vector is returned
  // whole.
  Result<std::vector<ports::PushSessionSummary>> session_history(const std::string& company_id,
                                                                 const std::string& company_guid,
                                                                 std::uint64_t limit) override {
    if (on.session_history.takes_port_default(company_id, company_guid, limit)) {
      return ports::PushStore::session_history(company_id, company_guid, limit);
    }
    return on.session_history(company_id, company_guid, limit);
  }
  // Nothing is removed on the scripted path, so a history scripted above stays the same after a
  // successful prune.
  Result<void> prune_history(const std::string& company_id, const std::string& company_guid,
                             std::uint64_t keep) override {
    if (on.prune_history.takes_port_default(company_id, company_guid, keep)) {
      return ports::PushStore::prune_history(company_id, company_guid, keep);
    }
    return on.prune_history(company_id, company_guid, keep);
  }
  // Takes only the company ID, with no GUID, unlike the history operations. On the scripted path,
  // batches scripted for claim_due remain available after the clear.
  Result<void> clear_company_queue(const std::string& company_id) override {
    if (on.clear_company_queue.takes_port_default(company_id)) {
      return ports::PushStore::clear_company_queue(company_id);
    }
    return on.clear_company_queue(company_id);
  }
  Result<std::optional<support::UtcTime>> session_updated_at(
      const support::Uuid& session_id) override {
    if (on.session_updated_at.takes_port_default(session_id)) {
      return ports::PushStore::session_updated_at(session_id);
    }
    return on.session_updated_at(session_id);
  }
  // Looks up by company ID and GUID, whereas session_updated_at takes a session ID; the two
  // timestamps are scripted apart and aren't kept consistent with each other.
  Result<std::optional<support::UtcTime>> last_finished_at(
      const std::string& company_id, const std::string& company_guid) override {
    if (on.last_finished_at.takes_port_default(company_id, company_guid)) {
      return ports::PushStore::last_finished_at(company_id, company_guid);
    }
    return on.last_finished_at(company_id, company_guid);
  }
};

}  // namespace vq::test
