#pragma once
// What was booked in Tally for each posted invoice, kept on this machine per cloud company under
// "uploads.posted_vouchers." + company: the remote identifier the voucher was first created with,
// its type, number, date and party ledger, and whether the day-book search found it right after
// the post. An invoice can be addressed by its slug or by its numeric id; the record is filed under
// every name the invoice was seen with, so that a later post, reconcile or delete addresses the
// voucher that exists rather than making or missing a second one. Names are filed per voucher
// type: purchase and sales invoices are numbered apart in the cloud, so one id can name one of
// each, and a sale must never address the purchase's voucher.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ports/vault.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::app {

struct PostedVoucher {
  std::string remote_id;
  std::string voucher_type;  // "Purchase" or "Sales"
  std::string number;
  std::string date;  // "YYYY-MM-DD"
  std::string party;
  bool found_after_post = false;  // the day-book search saw it: a later "not found" means gone

  static constexpr auto fields() {
    using support::field;
    using T = PostedVoucher;
    return std::tuple{
        field("remote_id", &T::remote_id), field("voucher_type", &T::voucher_type),
        field("number", &T::number),       field("date", &T::date),
        field("party", &T::party),         field("found_after_post", &T::found_after_post)};
  }
  friend bool operator==(const PostedVoucher&, const PostedVoucher&) = default;
};

// The names an invoice goes by: the id it was called with, then the invoice's own "id" and "slug"
// (when the cloud's JSON has them), each once, blanks left out.
std::vector<std::string> invoice_aliases(const std::string& id, const support::Json* invoice);

// The record of a voucher of `voucher_type` filed under the first of `aliases` that has one; any
// fault reads as none.
std::optional<PostedVoucher> find_posted_record(ports::SecretVault& vault, std::int64_t company,
                                                std::string_view voucher_type,
                                                const std::vector<std::string>& aliases);
// Files `record` under every alias for its voucher type (a failed write is dropped).
void remember_posted_record(ports::SecretVault& vault, std::int64_t company,
                            const std::vector<std::string>& aliases, const PostedVoucher& record);

}  // namespace vq::app
