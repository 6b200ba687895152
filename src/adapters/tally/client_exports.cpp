// Exports of masters and vouchers, the AlterID marks, the company profile and the diagnostics.
#include <fmt/format.h>

#include "adapters/tally/client.hpp"
#include "adapters/tally/fetch_lists.hpp"
#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace vq::tally {

using ports::TallyError;

namespace {

constexpr const char* kTarget = "vq_adapter_tally::client";

// The push engine advances its watermark past what an export returns, so an export that stopped
// early must fail rather than pass for a complete one.
template <class T>
std::expected<std::vector<T>, TallyError> complete_or_error(Parsed<std::vector<T>> parsed,
                                                            const char* what) {
  if (parsed.error) {
    // The records read so far are dropped and only their number is told, as in "ledger answer
    // unreadable after 120 complete records".
    return std::unexpected(TallyError{
        TallyError::Xml, fmt::format("{} answer unreadable after {} complete records: {}", what,
                                     parsed.value.size(), *parsed.error)});
  }
  // The move is written out because a returned member, unlike a local variable, is not moved by
  // itself and the whole list would be copied.
  return std::move(parsed.value);
}

std::string yyyymmdd(ports::CalendarDate d) {
  // Padding keeps the width at eight digits: 5 April 2024 becomes "20240405".
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace

std::expected<std::vector<ports::TallyLedger>, TallyError> TallyClient::pull_masters_since(
    const std::string& company, std::optional<std::int64_t> since) {
  std::string filter, formula;
  // Without `since` no filter is sent and all ledgers are asked for; zero is a real bound and does
  // send the filter.
  if (since) {
    filter = "<FILTER>VQAlter</FILTER>";
    // The formula's name must equal the one inside FILTER, which refers to it. The comparison is
    // strict, so a ledger whose AlterID equals `since` is not asked for again. The sign is written
    // as an entity because the formula is XML text.
    formula =
        fmt::format("<SYSTEM TYPE=\"Formulae\" NAME=\"VQAlter\">$AlterID &gt; {}</SYSTEM>", *since);
  }
  Parsed<std::vector<ports::TallyLedger>> parsed;
  auto read = read_streamed(
      collection_envelope("VQLedgers", company, "Ledger", fetch::kLedgers, filter, formula),
      [&](XmlReader& r, std::size_t) { parsed = parse_ledgers(r); });
  // The transfer's error is looked at before the parser's: a body cut off can also make the parser
  // fail, and the caller should then see the cause, not the broken XML.
  if (!read) return std::unexpected(std::move(read.error()));
  auto ledgers = complete_or_error(std::move(parsed), "ledger");
  if (!ledgers) return ledgers;
  VQ_DEBUG(kTarget, "pulled Tally masters", {"count", ledgers->size()},
           {"since", since.value_or(0)});
  return ledgers;
}

std::expected<std::vector<ports::TallyGroup>, TallyError> TallyClient::pull_groups(
    const std::string& company) {
  // The callback returns nothing, so its result is kept out here; it is used only once
  // read_streamed() has succeeded.
  Parsed<std::vector<ports::TallyGroup>> parsed;
  auto read = read_streamed(collection_envelope("VQGroups", company, "Group", fetch::kGroups),
                            [&](XmlReader& r, std::size_t) { parsed = parse_groups(r); });
  if (!read) return std::unexpected(std::move(read.error()));
  auto groups = complete_or_error(std::move(parsed), "group");
  if (!groups) return groups;
  VQ_DEBUG(kTarget, "pulled Tally groups", {"count", groups->size()});
  return groups;
}

std::expected<std::vector<ports::TallyStockMaster>, TallyError> TallyClient::pull_inventory(
    const std::string& company) {
  std::vector<ports::TallyStockMaster> all;
  // The collections are asked for one after another and joined in that order. One failure fails
  // the whole pull and drops what earlier requests gave, so a caller does not take part of the
  // inventory for all of it.
  for (const auto& req : fetch::kStockCollections) {
    // Declared inside the loop, so each request starts with an empty result and no error left from
    // the one before.
    Parsed<std::vector<ports::TallyStockMaster>> parsed;
    auto read = read_streamed(
        collection_envelope(req.collection, company, req.type, req.fetch),
        [&](XmlReader& r, std::size_t) { parsed = parse_stock_masters(r, req.element, req.kind); });
    if (!read) return std::unexpected(std::move(read.error()));
    auto masters = complete_or_error(std::move(parsed), req.collection);
    if (!masters) return std::unexpected(std::move(masters.error()));
    for (auto& m : *masters) all.push_back(std::move(m));
  }
  VQ_DEBUG(kTarget, "pulled Tally inventory", {"count", all.size()});
  return all;
}

std::expected<std::vector<ports::TallyVoucher>, TallyError> TallyClient::pull_vouchers_between(
    const std::string& company, ports::CalendarDate from, ports::CalendarDate to) {
  Parsed<std::vector<ports::TallyVoucher>> parsed;
  auto read =
      read_streamed(voucher_report_envelope(company, yyyymmdd(from), yyyymmdd(to)),
                    [&](XmlReader& r, std::size_t size) { parsed = parse_vouchers(r, size); });
  if (!read) return std::unexpected(std::move(read.error()));
  auto vouchers = complete_or_error(std::move(parsed), "voucher");
  if (!vouchers) return vouchers;
  VQ_DEBUG(kTarget, "pulled Tally vouchers", {"count", vouchers->size()},
           {"from", support::format_date(from)}, {"to", support::format_date(to)});
  return vouchers;
}

std::expected<ports::MaxAlterIds, TallyError> TallyClient::max_alter_ids() {
  ports::MaxAlterIds marks;
  auto r = company_scoped_query(fetch::kMarks, config_.probe_timeout, [&](const std::string& a) {
    // The company is checked first because marks alone cannot tell "no company" from real zeros; a
    // false here makes the query try the other idiom.
    if (!read_current_company(a)) return false;
    marks = parse_max_alter_ids(a);
    return true;
  });
  // Only a failed request is an error. When no company matches, the marks keep their initial
  // values and are returned as a success; diagnostics() tells the two cases apart with an
  // optional.
  if (!r) return std::unexpected(std::move(r.error()));
  VQ_TRACE(kTarget, "read Tally max AlterIDs", {"master", marks.master},
           {"voucher", marks.voucher});
  return marks;
}

std::expected<std::optional<ports::TallyCompanyProfile>, TallyError>
TallyClient::company_profile() {
  std::optional<ports::TallyCompanyProfile> profile;
  auto r =
      company_scoped_query(fetch::kProfile, config_.request_timeout, [&](const std::string& a) {
        profile = read_profile(a);
        return profile.has_value();
      });
  // An absent profile means that requests were answered but neither idiom gave a readable one.
  if (!r) return std::unexpected(std::move(r.error()));
  return profile;
}

// Returns a report and no error: each check adds its own step and a failed one does not stop the
// next. A run gives six steps in fixed order, two of them from the idiom loop.
ports::TallyDiagnostics TallyClient::diagnostics() {
  ports::TallyDiagnostics report;
  auto step = [&](const char* name, bool ok, std::string detail) {
    report.steps.push_back({name, ok, std::move(detail)});
  };

  report.banner = read_banner();
  report.product = product_from_banner(report.banner);
  if (report.banner) {
    step("HTTP GET banner (product)", true, *report.banner);
  } else {
    step("HTTP GET banner (product)", false,
         "no response \u2014 is Tally running with its XML/HTTP server enabled on this port?");
  }

  if (auto names = list_companies(); !names) {
    step("XML gateway \u2014 loaded companies", false, names.error().display());
  } else if (names->empty()) {
    // An empty list is a success for list_companies(), but counts as a failed step here, since the
    // later checks need an open company.
    step("XML gateway \u2014 loaded companies", false,
         "gateway answered but no companies are loaded");
  } else {
    std::string detail = std::to_string(names->size()) + " loaded: ";
    for (std::size_t i = 0; i < names->size(); ++i) {
      // The separator goes before every name but the first: two companies give "2 loaded: A · B".
      if (i) detail += " \u00B7 ";
      detail += (*names)[i];
    }
    step("XML gateway \u2014 loaded companies", true, std::move(detail));
  }

  const std::pair<Idiom, const char*> idiom_steps[] = {
      {Idiom::Prime, "Current company \u2014 $$CurrentCompany (Prime idiom)"},
      {Idiom::Erp9, "Current company \u2014 ##SVCurrentCompany (ERP 9 idiom)"}};
  for (const auto& [idiom, title] : idiom_steps) {
    // Each idiom is posted directly because company_scoped_query() would stop at the first match,
    // and the report is to show both. This loop therefore leaves the remembered idiom alone.
    auto answer = post_xml(company_scoped_envelope(fetch::kCompany, idiom), config_.probe_timeout);
    if (!answer) {
      step(title, false, answer.error().display());
      continue;
    }
    auto company = read_current_company(*answer);
    if (!company) {
      step(title, false, "no company matched \u2014 none open, or this idiom isn't supported here");
      continue;
    }
    // Eight characters are enough to recognise the GUID in the report. An absent or empty one
    // leaves the step passed, since the idiom did work, and is shown in the detail text.
    std::string guid = company->guid && !company->guid->empty()
                           ? std::string(utf8_prefix(*company->guid, 8)) + "\u2026"
                           : std::string("MISSING \u2014 cannot bind");
    step(title, true, company->name + " (GUID " + guid + ")");
  }

  // Three outcomes are kept apart: a failed request shows its error, an answer without a date
  // fails with a hint, and a date passes.
  if (auto date = query_books_begin(); !date) {
    step("Books beginning from", false, date.error().display());
  } else if (!*date) {
    step("Books beginning from", false,
         "not exposed \u2014 voucher pull falls back to a fixed floor (slower first sync)");
  } else {
    step("Books beginning from", true, support::format_date(**date));
  }

  // Stays empty unless a company answered, which separates "no company" from a company whose marks
  // are both 0.
  std::optional<ports::MaxAlterIds> marks;
  auto probe =
      company_scoped_query(fetch::kMarks, config_.probe_timeout, [&](const std::string& a) {
        if (!read_current_company(a)) return false;
        marks = parse_max_alter_ids(a);
        return true;
      });
  const char* kMarks = "Change probe (AltMstId / AltVchId)";
  if (!probe) {
    step(kMarks, false, probe.error().display());
  } else if (!marks) {
    step(kMarks, false, "no company matched the probe");
  } else if (marks->master > 0 || marks->voucher > 0) {
    step(kMarks, true, fmt::format("master {} \u00B7 voucher {}", marks->master, marks->voucher));
  } else {
    step(kMarks, false,
         "company answered but both AlterIDs are 0 \u2014 auto-sync change detection may not work "
         "on this build (manual sync unaffected)");
  }
  return report;
}

}  // namespace vq::tally
