/*
 * Reads a company's books out of Tally, masters first and then vouchers in date windows, and
 * returns them as one PulledBooks. The pulls ask by company name, which live_company_name brings
 * up to date; the date helpers turn the first book day and the local day into adjoining windows.
 * The first failed pull or checkpoint error is returned in place of the books, so a caller never
 * gets a partial result.
 */
#include "application/push/pull.hpp"

#include <ctime>

#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app::push {

namespace {
constexpr const char* kTarget = "vq_application::push::pull";
using namespace std::chrono;

// The first day read when Tally gives no usable begin date. It is not a lower bound: an earlier
// date from Tally is used as it stands.
constexpr CalendarDate kEarliestVoucherDate{year{1990}, January, day{1}};
constexpr CalendarDate kLatestVoucherDate{year{2099}, December, day{31}};

// The same day of the next month, clamped to that month's last day.
CalendarDate next_month(CalendarDate d) {
  // Adding the month to a year_month carries December into the next January and cannot yield a day
  // such as 31 February; 31 January 2023 becomes 28 February 2023.
  year_month ym = year_month{d.year(), d.month()} + months{1};
  const auto last = year_month_day_last{ym.year(), month_day_last{ym.month()}}.day();
  return CalendarDate{ym.year(), ym.month(), std::min(d.day(), last)};
}

CalendarDate previous_day(CalendarDate d) { return CalendarDate{sys_days{d} - days{1}}; }
CalendarDate following_day(CalendarDate d) { return CalendarDate{sys_days{d} + days{1}}; }

}  // namespace

std::expected<std::string, AppError> live_company_name(const AppState& state,
                                                       const std::string& bound_guid) {
  auto open = state.tally->current_company();
  if (!open) return std::unexpected(map_tally_error(open.error()));
  if (!*open || !(*open)->guid || *(*open)->guid != bound_guid) {
    // The company changed between the gate and this read: the gate's own answer says how.
    auto gate = tally_check_gate(state);
    // A gate that passes now still ends in the error below, since this read did not see the bound
    // company.
    if (!gate) return std::unexpected(gate.error());
    return std::unexpected(AppError::invalid_input(
        "VQ-GATE-MISMATCH", "The company open in Tally is not the connected company."));
  }
  const std::string& name = (*open)->name;
  // An unset name differs too and is stored. After a failed write the next call finds the same
  // difference and tries again.
  if (read_setting(*state.vault, kKeyCompanyName) != name) {
    VQ_INFO(kTarget, "bound Tally company renamed; pulling by its current name", {"company", name});
    (void)state.vault->set(kKeyCompanyName, name);
  }
  return name;
}

CalendarDate local_today(support::UtcTime now) {
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(now));
  std::tm local{};
  if (!localtime_r(&t, &local)) return CalendarDate{floor<days>(now)};
  return CalendarDate{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                      day{static_cast<unsigned>(local.tm_mday)}};
}

std::vector<std::pair<CalendarDate, CalendarDate>> voucher_windows(CalendarDate first,
                                                                   CalendarDate today) {
  std::vector<std::pair<CalendarDate, CalendarDate>> out;
  // From 1 April to 10 May 2024 this gives 1 to 30 April and 1 to 10 May, and the last window then
  // runs from 11 May. Each start is the day after the previous end, so no day is skipped or read
  // twice.
  for (CalendarDate start = first; sys_days{start} <= sys_days{today};) {
    const CalendarDate step = next_month(start);
    const CalendarDate end = std::min(previous_day(step), today,
                                      [](auto a, auto b) { return sys_days{a} < sys_days{b}; });
    out.emplace_back(start, end);
    start = step;
  }
  if (sys_days{today} < sys_days{kLatestVoucherDate}) {
    out.emplace_back(following_day(today), kLatestVoucherDate);
  }
  return out;
}

std::expected<PulledBooks, AppError> pull_books(const AppState& state, const std::string& company,
                                                std::int64_t voucher_floor,
                                                const PullCheckpoint& checkpoint) {
  PulledBooks books;
  auto& tally = *state.tally;
  // No lower bound is given: ledger indexes built from a partial list would leave ledger_guid out
  // of voucher records.
  auto ledgers = tally.pull_masters_since(company, std::nullopt);
  if (!ledgers) return std::unexpected(map_tally_error(ledgers.error()));
  books.ledgers = std::move(*ledgers);
  auto groups = tally.pull_groups(company);
  if (!groups) return std::unexpected(map_tally_error(groups.error()));
  books.groups = std::move(*groups);
  auto stock = tally.pull_inventory(company);
  if (!stock) return std::unexpected(map_tally_error(stock.error()));
  books.stock = std::move(*stock);
  if (auto stop = checkpoint()) return std::unexpected(*stop);

  const CalendarDate today = local_today(state.clock->now());
  CalendarDate first = kEarliestVoucherDate;
  // A begin date after today would leave no window up to today, so it is passed over.
  if (auto begin = tally.books_begin();
      begin && *begin && begin->value().ok() && sys_days{begin->value()} <= sys_days{today}) {
    first = begin->value();
  }
  for (const auto& [from, to] : voucher_windows(first, today)) {
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    auto vouchers = tally.pull_vouchers_between(company, from, to);
    if (!vouchers) return std::unexpected(map_tally_error(vouchers.error()));
    // A later entry replaces an earlier one, as over the whole pull.
    for (auto& [key, guid] : build_bill_index(*vouchers)) books.bills[key] = std::move(guid);
    books.vouchers_read += vouchers->size();
    // The bill index has to be built before this loop, which moves kept vouchers out of the
    // answer. With a floor of 120, voucher 120 counts only toward the totals and voucher 121 is
    // kept.
    for (auto& v : *vouchers) {
      books.highest_voucher = std::max(books.highest_voucher, v.alter_id);
      if (v.alter_id > voucher_floor) books.vouchers.push_back(std::move(v));
    }
  }
  return books;
}

}  // namespace vq::app::push
