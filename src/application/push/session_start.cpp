#include "application/push/session_start.hpp"

#include <algorithm>

#include "application/push/batches.hpp"
#include "application/push/memories.hpp"
#include "application/push/pull.hpp"
#include "application/push/records.hpp"
#include "application/push/reports.hpp"
#include "application/push/schedule.hpp"
#include "application/push/session_scope.hpp"
#include "application/push/watermarks.hpp"
#include "application/push/worker.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app::push {

namespace {

constexpr const char* kTarget = "vq_application::push::session";
using Result = std::expected<std::optional<support::Uuid>, AppError>;

std::size_t group_index(const RecordKind& kind) {
  return record_group_position(kind).value_or(7);  // journal_entry/journal: the catch-all group
}

std::size_t group_index_of_type(std::string_view type) {
  return group_index(RecordKind{type, type});
}

// Parks the failed batches the latest session left behind, and frees their dispatches.
void supersede_previous(const AppState& state, std::int64_t integration,
                        const std::vector<ports::PushBatch>& batches) {
  for (const auto& b : batches) {
    if (b.state != ports::BatchState::Failed && b.state != ports::BatchState::DeadLetter) continue;
    (void)state.integrations->delete_dispatch(integration, b.batch_key);
    if (b.state == ports::BatchState::Failed) {
      (void)state.push_store->supersede_failed(b, "superseded by a newer sync",
                                               kSupersedeDelaySecs);
    }
  }
}

// Nothing above the floors was sendable, yet Tally's marks may lie above them (units and stock
// groups are never sent): the marks are then the watermarks, so that the change probe settles
// instead of asking for a full read every few minutes. A voucher mark is trusted only when the
// export held vouchers at all.
void settle_without_session(const AppState& state, std::int64_t integration,
                            const std::string& guid, const Watermarks& floors,
                            const ports::MaxAlterIds& marks, bool vouchers_exported) {
  std::optional<std::int64_t> master, voucher;
  if (marks.master > 0 && marks.master != floors.master) master = marks.master;
  if (marks.voucher > 0 && marks.voucher != floors.voucher && vouchers_exported) {
    voucher = marks.voucher;
  }
  if (!master && !voucher) return;
  if (master) store_local_watermark(*state.vault, local_watermark_key(guid, "master"), *master);
  if (voucher) {
    store_local_watermark(*state.vault, local_watermark_key(guid, "voucher"), *voucher);
  }
  (void)state.integrations->update_watermark(integration, guid, master, voucher);
  VQ_INFO(kTarget, "advanced watermark", {"master", master}, {"voucher", voucher});
}

Result start_locked(const AppState& state, bool full) {
  auto& vault = *state.vault;
  auto& store = *state.push_store;
  const auto guid_setting = read_setting(vault, kKeyCompanyGuid);
  const std::string scope = push_company_scope(vault);

  // 3. A session still being sent: join it, or refuse a re-import.
  if (guid_setting) {
    if (auto running = running_session_in_scope(store, scope, *guid_setting)) {
      if (full) {
        return std::unexpected(AppError::invalid_input(
            "VQ-SYNC-BUSY",
            "A sync is already running. Wait for it to finish, then run Re-sync everything "
            "again."));
      }
      VQ_INFO(kTarget, "start_push: a sync is already in flight \u2014 converging on it",
              {"active", *running});
      return std::optional<support::Uuid>(*running);
    }
  }

  // 4-6. The binding.
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(gate.error());
  const auto stored_name = read_setting(vault, kKeyCompanyName);
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  if (!stored_name || !guid) return std::unexpected(not_bound_error());
  const auto integration = bound_integration_id(vault);
  // Rows are never queued without the bound company: they would belong to no company's status,
  // history or clean-up.
  if (!integration || scope.empty()) return std::unexpected(not_bound_error());
  auto company = live_company_name(state, *guid);
  if (!company) return std::unexpected(company.error());

  // 7-8. The floors.
  auto config = state.integrations->tally_config(*integration);
  if (!config) return std::unexpected(map_integrations_error(config.error()));
  Watermarks floors = full ? Watermarks{} : effective_watermarks(*config, *guid, vault);

  // Tally's highest AlterIDs before anything is read: whatever is altered while the pull runs
  // lies above them, so no watermark may pass them (the worker caps the session's watermarks).
  auto marks = state.tally->max_alter_ids();
  if (!marks) return std::unexpected(map_tally_error(marks.error()));

  // 9-10. What the last session left failed is replaced by this one.
  {
    auto latest = store.latest_session_id(scope, *guid);
    if (!latest) return std::unexpected(map_store_error(latest.error()));
    if (*latest) {
      auto previous = store.list_session_light(**latest);
      if (!previous) return std::unexpected(map_store_error(previous.error()));
      supersede_previous(state, *integration, *previous);
    }
  }

  // 11-24. The books.
  const auto checkpoint = [&]() { return sync_cancelled_error(*state.push); };
  auto books = pull_books(state, *company, floors.voucher, checkpoint);
  if (!books) return std::unexpected(books.error());
  if (books->ledgers.empty() && books->groups.empty() && marks->master > 0) {
    // A Tally company always has groups and ledgers: an empty export is a failed read, never
    // "nothing changed".
    return std::unexpected(AppError::tally_protocol(
        "VQ-TALLY-PROTO",
        "Tally returned no masters for the open company. Make sure the company is open in Tally, "
        "then try again."));
  }
  const std::int64_t voucher_floor =
      reset_watermark_if_ahead("voucher", floors.voucher, books->highest_voucher);
  if (voucher_floor != floors.voucher) {
    // Everything in Tally lies below the watermark (a restored copy): read the vouchers again,
    // keeping all of them this time.
    books = pull_books(state, *company, voucher_floor, checkpoint);
    if (!books) return std::unexpected(books.error());
  }

  const TextIndex ledger_guid = build_ledger_guid_index(books->ledgers);
  const TextIndex ledger_group = build_ledger_group_index(books->ledgers);
  const TextIndex group_guid = build_group_guid_index(books->groups);
  const TextIndex stock_guid = build_stock_item_guid_index(books->stock);

  std::int64_t highest_master = 0;
  for (const auto& g : books->groups) highest_master = std::max(highest_master, g.alter_id);
  for (const auto& l : books->ledgers) highest_master = std::max(highest_master, l.alter_id);
  for (const auto& m : books->stock) highest_master = std::max(highest_master, m.alter_id);
  const std::int64_t master_floor =
      reset_watermark_if_ahead("master", floors.master, highest_master);

  GroupedRecords grouped;
  std::size_t group_records = 0, stock_records = 0, voucher_records = 0;
  for (const auto& g : order_groups_parents_first(books->groups)) {
    if (g.alter_id <= master_floor) continue;
    grouped[group_index_of_type("account")].push_back(build_group_record(g, group_guid));
    ++group_records;
  }
  for (const auto& l : books->ledgers) {
    if (l.alter_id <= master_floor) continue;
    grouped[group_index_of_type(ledger_resource_type(l))].push_back(
        build_ledger_record(l, group_guid));
  }
  for (const auto& m : books->stock) {
    if (m.kind != "stock_item" || m.alter_id <= master_floor) continue;
    grouped[group_index_of_type("inventory")].push_back(build_stock_item_record(m));
    ++stock_records;
  }

  if (books->vouchers_read == 0 && marks->voucher > voucher_floor) {
    VQ_WARN(kTarget, "Tally reports vouchers above the watermark but exported none",
            {"tally_max", marks->voucher}, {"since", voucher_floor});
  }
  const TextIndex& bills = books->bills;
  for (const auto& v : books->vouchers) {
    if (v.alter_id <= voucher_floor) continue;
    grouped[group_index(classify_voucher(v, ledger_group))].push_back(
        build_voucher_record(v, ledger_guid, ledger_group, stock_guid, bills));
    ++voucher_records;
  }

  // 25-28. The batches.
  const support::Uuid session = support::uuid_v7();
  const std::string part = company_key_part(*guid);
  auto batches = cut_batches(grouped, session, part, kRecordsPerBatch);
  if (full) {
    for (const auto& b : batches) {
      auto freed = state.integrations->delete_dispatch(*integration, b.batch_key);
      if (!freed && freed.error().kind != ports::IntegrationsError::NotFound) {
        return std::unexpected(map_integrations_error(freed.error()));
      }
    }
  }
  if (auto stop = sync_cancelled_error(*state.push)) return std::unexpected(*stop);

  // The marks go with the session: written before the rows, so the worker never settles the
  // session without them.
  if (!batches.empty()) {
    store_session_marks(vault, *guid, SessionMarks{session, marks->master, marks->voucher});
  }
  if (auto queued = store.enqueue_batches(batches, scope); !queued) {
    return std::unexpected(map_store_error(queued.error()));
  }
  VQ_INFO(kTarget, "push session enqueued", {"session_id", session},
          {"ledgers", books->ledgers.size()}, {"groups", group_records},
          {"stock_items", stock_records}, {"vouchers", voucher_records},
          {"batches", batches.size()});
  if (auto pruned = store.prune_history(scope, *guid, kSessionsKept); !pruned) {
    VQ_WARN(kTarget, "push history prune failed", {"error", pruned.error().display()});
  }
  if (batches.empty()) {
    VQ_INFO(kTarget, "nothing to sync \u2014 already at the watermark");
    settle_without_session(state, *integration, *guid, floors, *marks, !books->vouchers.empty());
    return std::optional<support::Uuid>{};
  }
  return std::optional<support::Uuid>(session);
}

}  // namespace

Result start_push(const AppState& state, bool full_reimport) {
  auto held = state.push->lock_sync();
  state.push->clear_cancel();
  return start_locked(state, full_reimport);
}

}  // namespace vq::app::push
