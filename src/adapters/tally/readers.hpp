#pragma once
// Readers of Tally's answers: each reads one answer in one forward pass of the pull tokenizer,
// without a tree. A reader that stops on a tokenizer error reports where in `error`; the callers
// decide whether that error fails the operation or whether what was read counts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
