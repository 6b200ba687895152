#pragma once
// Voucher import, party ledger import and voucher delete of the Tally gateway client: the import
// envelopes (masters first, then the voucher), their number formats, and the judgement of Tally's
// import result.
//
// A voucher is imported in two requests: the masters it needs ("All Masters"), then the voucher
// alone ("Vouchers"). Tally reports "already exists" for a master that is there, which is fine for
// a master but not for the voucher; judging the voucher's own answer keeps a refused voucher from
// passing on the strength of a master created beside it.
//
// Every text from outside goes through xml_escape. The voucher date must be eight ASCII digits once
// its hyphens are removed, and every figure written must be finite; a draft that breaks either rule
// is refused before anything is sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/tally.hpp"

namespace vq::tally {

// Posts one envelope with a time limit and returns Tally's answer (the client's post_xml).
using PostXml = std::function<std::expected<std::string, ports::TallyError>(
    const std::string& envelope, std::chrono::milliseconds timeout)>;

// ---- Number formats

// Two decimals, "." as separator, no grouping, correctly rounded from the exact binary value (ties
// to even); a negative zero is "-0.00". The value must be finite.
std::string format_amount(double amount);
// Rounded to three decimals (half away from zero), then the shortest fixed form that reads back as
// the same number: "2", "2.5", "0.125". The value must be finite.
std::string format_quantity(double qty);

// ---- Envelope pieces

// One LEDGER master with ACTION="Create".
std::string ledger_master_message(std::string_view name, std::string_view parent, bool bill_wise);
// One ALLLEDGERENTRIES.LIST; the amount is negated when the entry is deemed positive. With a bill
// name, a "New Ref" bill allocation of the same amount.
std::string ledger_entry(std::string_view ledger, bool deemed_positive, double amount,
                         const std::string* bill_name = nullptr);

// The two requests of a voucher import.
struct VoucherImportEnvelopes {
  std::string masters;  // "All Masters": party, legs, taxes, round-off, units, stock items, ledgers
  std::string voucher;  // "Vouchers": the voucher alone
};

// Fails with TallyError::Tally when the date is not eight digits once hyphens are removed, or a
// figure to be written is not finite.
std::expected<VoucherImportEnvelopes, ports::TallyError> voucher_import_envelopes(
    const ports::TallyVoucherDraft& draft);
std::string party_ledger_envelope(std::string_view company, const ports::PartyLedgerDraft& draft);
// DATE is written only when the date, hyphens removed, is eight digits. `remote_id` must not be
// blank (checked by run_voucher_delete).
std::string voucher_delete_envelope(std::string_view company,
                                    const ports::VoucherDeleteRequest& request);

// ---- Reading Tally's import answers

// The trimmed texts of the LINEERROR elements in document order, as Tally escaped them. With
// `skip_already_exist`, those mentioning "already exist" (any letter case) are dropped.
std::vector<std::string> line_errors(std::string_view body, bool skip_already_exist);
// The signed 64-bit integer inside the first <TAG>...</TAG>, trimmed; absent when there is none or
// it is not a decimal integer.
std::optional<std::int64_t> import_counter(std::string_view body, std::string_view tag);

// Success when no line error other than "already exist" ones and CREATED + ALTERED >= 1.
std::expected<void, ports::TallyError> check_import_result(std::string_view body);
// The masters request of a voucher import: only line errors other than "already exist" ones fail
// (every master may exist already).
std::expected<void, ports::TallyError> check_masters_result(std::string_view body);
// The voucher's own request: any line error fails, "already exists" included, and CREATED + ALTERED
// must be at least 1.
std::expected<void, ports::TallyError> check_voucher_result(std::string_view body);
// Whether Tally reported a deletion; any line error fails; an answer without any counter fails.
std::expected<bool, ports::TallyError> read_delete_result(std::string_view body);

extern const char* const kCreatedNothing;
extern const char* const kReportedNothing;
extern const char* const kDeleteNeedsRemoteId;

// ---- The three operations over the client's transport (posted with `timeout`)

std::expected<void, ports::TallyError> run_voucher_import(const PostXml& post,
                                                          std::chrono::milliseconds timeout,
                                                          const ports::TallyVoucherDraft& draft);
// An existing ledger of that name fails with a message of its own rather than "created nothing".
std::expected<void, ports::TallyError> run_party_ledger_import(
    const PostXml& post, std::chrono::milliseconds timeout, const std::string& company,
    const ports::PartyLedgerDraft& draft);
std::expected<bool, ports::TallyError> run_voucher_delete(
    const PostXml& post, std::chrono::milliseconds timeout, const std::string& company,
    const ports::VoucherDeleteRequest& request);

}  // namespace vq::tally
