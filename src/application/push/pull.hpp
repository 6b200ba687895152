#pragma once
// Reading the bound company's books from Tally for a push: the company's current name, the
// one-month voucher windows and the pull of every master and voucher.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/error.hpp"
#include "application/push/records.hpp"
#include "application/state/app_state.hpp"
#include "ports/tally.hpp"
#include "support/time.hpp"

namespace vq::app::push {

using ports::CalendarDate;

// The name Tally shows now for the open company carrying `bound_guid` (the gate has matched it).
// Tally is asked by name, so pulling by a name stored at binding time would read an empty company
// after a rename, or another loaded company that took the old name. A changed name is stored
// under "tally.company_name".
std::expected<std::string, AppError> live_company_name(const AppState& state,
                                                       const std::string& bound_guid);

// The calendar date on this machine's clock in its own time zone: vouchers are dated in local
// days, so a UTC "today" misses the first hours of the local day.
CalendarDate local_today(support::UtcTime now);

// One-month windows from `first` to `today` (each ends the day before the same day of the next
// month, clamped to that month's end, or on `today`), then one window from the day after `today`
// to the end of 2099 so that post-dated vouchers are read too.
std::vector<std::pair<CalendarDate, CalendarDate>> voucher_windows(CalendarDate first,
                                                                   CalendarDate today);

// Everything a session is built from. Of the vouchers only those above the floor are kept, so a
// start holds the masters, one month's answer and what changed, never the whole books; the bill
// index and the highest AlterID still cover every voucher read.
struct PulledBooks {
  std::vector<ports::TallyLedger> ledgers;
  std::vector<ports::TallyGroup> groups;
  std::vector<ports::TallyStockMaster> stock;
  std::vector<ports::TallyVoucher> vouchers;  // AlterID above the floor, in pull order
  TextIndex bills;                            // over every voucher read
  std::int64_t highest_voucher = 0;           // over every voucher read
  std::size_t vouchers_read = 0;
};

// Called before each voucher window and once after the masters; an error ends the pull with it.
using PullCheckpoint = std::function<std::optional<AppError>()>;

// Every ledger, group and stock master, then the vouchers window by window, one request after the
// other. A Tally failure ends the pull with its mapped error (a failing books-begin date only
// moves the first day to 1 January 1990).
std::expected<PulledBooks, AppError> pull_books(const AppState& state, const std::string& company,
                                                std::int64_t voucher_floor,
                                                const PullCheckpoint& checkpoint);

}  // namespace vq::app::push
