#pragma once
// Facts about reviewed invoices that live only on this machine, one vault entry each per cloud
// company: which invoices were posted to Tally and with which ledger, how each invoice's lines
// were classified, which ledger a party's invoices go to, and whether Tally's books could be
// searched for the last voucher posted there.
//
// Every change reads the whole value, changes it and writes it back, under one lock per vault
// key, so that two commands changing one memory at the same moment never lose each other's
// change. Reads fall back to empty (or undecided); failed writes are dropped silently.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/vault.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::app {

inline constexpr std::size_t kLineMetaLimit = 300;

// One saved line-classification block and the order of its save within the company.
struct LineMetaEntry {
  std::uint64_t seq = 0;
  support::Json meta;

  static constexpr auto fields() {
    using support::field;
    return std::tuple{field("seq", &LineMetaEntry::seq), field("meta", &LineMetaEntry::meta)};
  }
  friend bool operator==(const LineMetaEntry&, const LineMetaEntry&) = default;
};

using TextMap = std::map<std::string, std::string>;

// "uploads.pushed." + company: invoice id -> ledger. The older array of ids reads as ids -> "".
TextMap load_pushed_ledgers(ports::SecretVault& vault, std::int64_t company);
// Records the invoice with the ledger trimmed.
void remember_pushed_ledger(ports::SecretVault& vault, std::int64_t company,
                            const std::string& invoice_id, std::string_view ledger);
// Writes only when the invoice was recorded.
void forget_pushed_invoice(ports::SecretVault& vault, std::int64_t company,
                           const std::string& invoice_id);

// "uploads.line_meta." + company: invoice id -> entry; any fault reads as empty.
std::map<std::string, LineMetaEntry> load_line_meta(ports::SecretVault& vault,
                                                    std::int64_t company);
// Stores the block under the next number, keeping the newest `kLineMetaLimit` entries.
void remember_line_meta(ports::SecretVault& vault, std::int64_t company,
                        const std::string& invoice_id, support::Json block);

// "uploads.vendor_ledger." + company: party GSTIN -> ledger.
TextMap load_vendor_ledgers(ports::SecretVault& vault, std::int64_t company);
// Both trimmed; nothing happens when either is then empty.
void remember_vendor_ledger(ports::SecretVault& vault, std::int64_t company, std::string_view gstin,
                            std::string_view ledger);

// "uploads.rid_ok." + company: "true" or "false"; anything else reads as undecided.
void write_remote_id_check(ports::SecretVault& vault, std::int64_t company, bool found);
std::optional<bool> read_remote_id_check(ports::SecretVault& vault, std::int64_t company);

// The three memories the page reads, for the company in scope ("VQ-UPLOAD-NO-COMPANY" without
// one; no token needed): invoice id -> ledger, invoice id -> saved block (without its number),
// GSTIN -> ledger.
std::expected<support::Json, AppError> pushed_invoices(const AppState& state);
std::expected<support::Json, AppError> line_meta_blocks(const AppState& state);
std::expected<support::Json, AppError> vendor_ledgers(const AppState& state);

}  // namespace vq::app
