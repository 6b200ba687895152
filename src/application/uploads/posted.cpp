/*
 * Undoes or rechecks the posting of an invoice by combining three sources: the vault's memory, the
 * cloud's invoice and Tally itself. Both entry points gather the voucher's identity through
 * facts_of, which prefers the record written at posting time, and both use find_posted_voucher to
 * decide whether the voucher is gone. delete_posted works in the order Tally, cloud approval,
 * local memory, so a failure part way leaves the later stores as they were. reconcile_pushed
 * deletes nothing in Tally and keeps the answer "posted" when the evidence falls short.
 */
#include "application/uploads/posted.hpp"

#include <optional>
#include <utility>

#include "application/tally_link/tally_link.hpp"
#include "application/uploads/context.hpp"
#include "application/uploads/memories.hpp"
#include "application/uploads/posted_record.hpp"
#include "application/uploads/posting.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace vq::app {

namespace {

using ports::ReviewKind;
using ports::VoucherDirection;
using support::Json;

// Used both when the search cannot be relied on and when it ran without reaching an answer; each
// return comes before the cloud or the memory is changed.
constexpr const char* kCannotVerify =
    "Tally reported no matching voucher, and it couldn't be verified as gone. Nothing was deleted "
    "from Velquor \u2014 check the voucher in Tally (Day Book) and try again.";
constexpr const char* kStillExists =
    "Tally didn't delete the voucher \u2014 it still exists there. Check the voucher in Tally (Day "
    "Book) and try again.";

// Bank also maps to Purchase here. delete_posted refuses Bank beforehand, while reconcile_pushed
// may look one up as a purchase before its own Bank test answers true.
VoucherDirection direction_of(ReviewKind kind) {
  return kind == ReviewKind::Sales ? VoucherDirection::Sales : VoucherDirection::Purchase;
}

// What is known of the voucher in Tally: from the record of the post when there is one (the
// invoice may have been edited since), else from the invoice as the cloud has it now.
struct VoucherFacts {
  std::string remote_id;
  std::string number;
  std::string date;
  std::optional<std::string> party;
  bool search_trusted = false;  // a "not found" of the day-book search means gone
};

// The invoice may be null, in which case only the id serves as an alias and the fallback number,
// and the fallback date is empty.
VoucherFacts facts_of(const AppState& state, std::int64_t company, ReviewKind kind,
                      const std::string& id, const Json* invoice) {
  VoucherFacts f;
  const auto record =
      find_posted_record(*state.vault, company, ports::direction_name(direction_of(kind)),
                         invoice_aliases(id, invoice));
  if (record) {
    f.remote_id = record->remote_id;
    f.number = record->number;
    f.date = record->date;
    // An empty party stays unset, so the day-book search does not filter by party instead of
    // looking for a nameless one.
    if (!record->party.empty()) f.party = record->party;
    f.search_trusted = record->found_after_post;
    return f;
  }
  // Without a record the identifier is rebuilt from the id in the call: purchase "42" gives
  // "VQ-PI-42".
  f.remote_id = remote_id_for(direction_of(kind), id);
  f.number = invoice ? pick_voucher_number(*invoice, kind, id) : id;
  f.date = invoice ? invoice_date_text(*invoice) : std::string();
  // This flag is held per company, not per voucher, and an unreadable one counts as not trusted.
  f.search_trusted = read_remote_id_check(*state.vault, company).value_or(false);
  return f;
}

// Clears the pushed memory under the id and the cloud's own names for the invoice, since an entry
// left under another alias would still show it as posted.
void forget_everywhere(const AppState& state, std::int64_t company, const std::string& id,
                       const Json* invoice) {
  for (const auto& alias : invoice_aliases(id, invoice)) {
    forget_pushed_invoice(*state.vault, company, alias);
  }
}

}  // namespace

std::expected<void, AppError> delete_posted(const AppState& state, const std::string& kind_text,
                                            const std::string& id) {
  auto kind = parse_review_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ReviewKind::Bank) {
    return std::unexpected(AppError::invalid_input(
        "VQ-UPLOAD-TALLY-KIND", "Only purchase and sales vouchers can be deleted from Tally."));
  }
  if (auto gate = tally_check_gate(state); !gate) return std::unexpected(std::move(gate.error()));
  auto open = state.tally->current_company();
  if (!open || !*open) {
    return std::unexpected(AppError::invalid_input("VQ-UPLOAD-TALLY-GATE",
                                                   "Open the company in Tally before deleting."));
  }
  const std::string company = (*open)->name;
  auto session = upload_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  std::optional<Json> invoice;
  // The invoice is read before Tally is touched. One missing from the cloud may still have a
  // voucher to remove, so NotFound goes on without it; another error stops here with nothing
  // changed.
  if (auto read = state.uploads->get_document(session->token, session->company_id, *kind, id)) {
    invoice = std::move(*read);
  } else if (read.error().kind != ports::UploadsError::NotFound) {
    return std::unexpected(map_uploads_error(std::move(read.error())));
  }
  // Points into the optional above, which has to stay alive and unchanged until forget_everywhere
  // has run.
  const Json* inv = invoice ? &*invoice : nullptr;
  const VoucherFacts facts = facts_of(state, session->company_id, *kind, id, inv);
  const VoucherDirection direction = direction_of(*kind);

  // Tally goes first: if the cloud call below then fails, the memory still says posted and the
  // user can repeat the delete, which this time takes the "already absent" path.
  auto deleted = state.tally->delete_voucher(
      company,
      ports::VoucherDeleteRequest{facts.remote_id, ports::direction_name(direction), facts.date});
  if (!deleted) {
    return std::unexpected(AppError::invalid_input(
        "VQ-UPLOAD-TALLY-DELETE",
        "Tally could not delete the voucher: " + deleted.error().display()));
  }
  if (!*deleted) {
    // Tally found nothing under the remote identifier; only a search that is known to see this
    // voucher may say it is gone.
    const auto date = support::parse_date(facts.date);
    // The date is needed to place the search window, so an unparsable one leaves the voucher's
    // absence unproven.
    if (!date || !facts.search_trusted) {
      return std::unexpected(AppError::invalid_input("VQ-UPLOAD-TALLY-DELETE", kCannotVerify));
    }
    switch (
        find_posted_voucher(*state.tally, company, facts.number, *date, direction, facts.party)) {
      case VoucherSearch::Found:
        return std::unexpected(AppError::invalid_input("VQ-UPLOAD-TALLY-DELETE", kStillExists));
      case VoucherSearch::Undecided:
        return std::unexpected(AppError::invalid_input("VQ-UPLOAD-TALLY-DELETE", kCannotVerify));
      case VoucherSearch::NotFound:
        break;
    }
    VQ_INFO("vq_app", "voucher already absent in Tally \u2014 continuing with the cloud delete",
            {"invoice", id});
  }
  // With no invoice in the cloud there is no approval to reset, and only the local memory is left
  // to clear.
  if (invoice) {
    auto changed = state.uploads->change_approval_status(session->token, session->company_id, *kind,
                                                         id, "pending");
    if (!changed) return std::unexpected(map_uploads_error(std::move(changed.error())));
  }
  forget_everywhere(state, session->company_id, id, inv);
  return {};
}

std::expected<bool, AppError> reconcile_pushed(const AppState& state, const std::string& kind_text,
                                               const std::string& id) {
  // Errors come from a bad kind, an unresolved company or a missing token; trouble with Tally or
  // with reading the invoice answers true.
  auto kind = parse_review_kind(kind_text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto company = resolve_upload_company(state);
  if (!company) return std::unexpected(std::move(company.error()));
  // Only the exact id is looked up here, as the invoice and its other names have not been read
  // yet.
  if (!load_pushed_ledgers(*state.vault, *company).contains(id)) return false;
  // Only a search known to see this voucher can tell that it is gone.
  if (!facts_of(state, *company, *kind, id, nullptr).search_trusted) return true;
  if (!tally_check_gate(state)) return true;
  if (*kind == ReviewKind::Bank) return true;
  auto open = state.tally->current_company();
  if (!open || !*open) return true;
  auto token = require_access_token(state);
  if (!token) return std::unexpected(std::move(token.error()));
  auto invoice = state.uploads->get_document(*token, *company, *kind, id);
  if (!invoice) return true;
  // Repeated with the invoice, whose slug or numeric id may lead to a record the bare id missed;
  // that record's own flag then replaces the company's, hence the second trust test.
  const VoucherFacts facts = facts_of(state, *company, *kind, id, &*invoice);
  if (!facts.search_trusted) return true;
  const auto date = support::parse_date(facts.date);
  if (!date) return true;
  // Found and Undecided both keep the invoice posted; only NotFound lets the memory go.
  if (find_posted_voucher(*state.tally, (*open)->name, facts.number, *date, direction_of(*kind),
                          facts.party) != VoucherSearch::NotFound) {
    return true;
  }
  forget_everywhere(state, *company, id, &*invoice);
  return false;
}

}  // namespace vq::app
