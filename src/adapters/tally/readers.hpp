#pragma once
// Readers of Tally's answers: each reads one answer in one forward pass of the pull tokenizer,
// without a tree. A reader that stops on a tokenizer error reports where in `error`; the callers
// decide whether that error fails the operation or whether what was read counts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/tally/xml_reader.hpp"
#include "ports/tally.hpp"

namespace vq::tally {

template <class T>
struct Parsed {
  T value{};
  std::optional<std::string> error;  // set when the pass stopped on a tokenizer error
};

// The first COMPANY that has a non-blank NAME element (first NAME wins, last GUID wins).
std::optional<ports::TallyCompany> read_current_company(std::string_view answer);

// The first BOOKSFROM element as a date ("%Y%m%d" or "%d-%b-%Y").
std::optional<std::chrono::year_month_day> read_books_from(std::string_view answer);

// Company names from NAME attributes of COMPANY and NAME children inside COMPANY, in document
// order, repeats included.
std::vector<std::string> collect_company_names(std::string_view answer);

// "%Y%m%d" and "%d-%b-%Y" (English month abbreviations, any letter case).
std::optional<std::chrono::year_month_day> parse_tally_date(std::string_view text);

}  // namespace vq::tally

namespace vq::tally {

// The export readers read from a tokenizer, over a whole answer or over one that arrives piece by
// piece; each reads to the input's end or to the first error.

// Ledger masters (LEDGER elements); an error stops the pass and drops the ledger in progress.
Parsed<std::vector<ports::TallyLedger>> parse_ledgers(XmlReader& reader);
Parsed<std::vector<ports::TallyLedger>> parse_ledgers(std::string_view answer);
// Account groups (GROUP elements).
Parsed<std::vector<ports::TallyGroup>> parse_groups(XmlReader& reader);
Parsed<std::vector<ports::TallyGroup>> parse_groups(std::string_view answer);
// Units, stock groups or stock items: `element` is the record element, `kind` the kind given.
Parsed<std::vector<ports::TallyStockMaster>> parse_stock_masters(XmlReader& reader,
                                                                 std::string_view element,
                                                                 std::string_view kind);
Parsed<std::vector<ports::TallyStockMaster>> parse_stock_masters(std::string_view answer,
                                                                 std::string_view element,
                                                                 std::string_view kind);
// Vouchers of the voucher report (VOUCHER elements with ENTRY, BILLALLOC and ITEM).
// `answer_size` is the answer's length in bytes as far as it is known (0: not known); the list is
// sized from it.
Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(XmlReader& reader, std::size_t answer_size);
Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(std::string_view answer);
// ALTMSTID and ALTVCHID anywhere; what was read before an error counts.
ports::MaxAlterIds parse_max_alter_ids(std::string_view answer);
// The first named COMPANY of a profile answer; a company cut off still counts.
std::optional<ports::TallyCompanyProfile> read_profile(std::string_view answer);

// The product a banner names: "tallyprime" or "tally prime" first, then "erp" (ASCII letter case
// ignored).
ports::TallyProduct product_from_banner(const std::optional<std::string>& banner);

// Not "primary" in any ASCII letter case.
std::optional<std::string> drop_primary_parent(std::optional<std::string> parent);

}  // namespace vq::tally
