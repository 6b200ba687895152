/*
 * Reads companies, the books' start date, the product and the master and voucher lists out of
 * Tally's answers. The scanning functions step an XmlReader event by event, gather text and
 * references in a buffer while the wanted element is open, and judge the trimmed buffer at its end
 * tag. On a broken answer the company readers keep what they have, while the date reader gives
 * nothing. The parse functions for lists wrap the text in a reader and hand it to overloads that
 * take one.
 */
#include "adapters/tally/readers.hpp"

#include <array>

#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace vq::tally {
namespace {

std::optional<std::chrono::year_month_day> make_date(int y, unsigned m, unsigned d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  // ok() weighs the three parts together, so 20240230 is refused although its month and day are
  // each in range.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Callers must check all_digits first and keep the text short enough for an int; here it is at
// most four digits.
int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

ports::TallyProduct product_from_banner(const std::optional<std::string>& banner) {
  if (!banner) return ports::TallyProduct::Unknown;
  // Prime is tested first because "erp" is a loose match that also occurs inside "enterprise"; a
  // banner that fits both is Prime.
  if (contains_ascii_ci(*banner, "tallyprime") || contains_ascii_ci(*banner, "tally prime"))
    return ports::TallyProduct::Prime;
  if (contains_ascii_ci(*banner, "erp")) return ports::TallyProduct::Erp9;
  return ports::TallyProduct::Unknown;
}

std::optional<std::chrono::year_month_day> parse_tally_date(std::string_view t) {
  if (t.size() == 8 && all_digits(t)) {
    return make_date(to_int(t.substr(0, 4)), static_cast<unsigned>(to_int(t.substr(4, 2))),
                     static_cast<unsigned>(to_int(t.substr(6, 2))));
  }
  // d-Mon-YYYY: one or two day digits, a three-letter English month, a four-digit year.
  const auto first = t.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  // In 1-Apr-2024 the dashes are at 1 and 5, giving "1", "Apr" and "2024"; "apr" is index 3 in
  // kMonths, so the month is 4.
  const auto second = t.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view day = t.substr(0, first);
  const std::string_view mon = t.substr(first + 1, second - first - 1);
  const std::string_view year = t.substr(second + 1);
  if (day.empty() || day.size() > 2 || !all_digits(day) || year.size() != 4 || !all_digits(year) ||
      mon.size() != 3)
    return std::nullopt;
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string lower;
  for (char c : mon) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (unsigned m = 0; m < 12; ++m) {
    if (lower == kMonths[m]) {
      return make_date(to_int(year), m + 1, static_cast<unsigned>(to_int(day)));
    }
  }
  return std::nullopt;
}

std::optional<ports::TallyCompany> read_current_company(std::string_view answer) {
  XmlReader r(answer);
  bool in_company = false;
  enum class Capture { None, Name, Guid } capture = Capture::None;
  std::string buffer;
  std::optional<std::string> name, guid;
  while (true) {
    const XmlEvent e = r.next();
    if (e == XmlEvent::Eof || e == XmlEvent::Error) break;
    switch (e) {
      case XmlEvent::Start:
        if (r.name() == "COMPANY") {
          in_company = true;
          // Both are cleared so that the GUID of a company without a name cannot attach to the
          // next one.
          name.reset();
          guid.reset();
          capture = Capture::None;
        } else if (in_company && r.name() == "NAME") {
          capture = Capture::Name;
          buffer.clear();
        } else if (in_company && r.name() == "GUID") {
          capture = Capture::Guid;
          buffer.clear();
        }
        break;
      case XmlEvent::Text:
        if (capture != Capture::None) append_text(buffer, r.text());
        break;
      case XmlEvent::Ref:
        // A name with an escaped ampersand comes as text, reference and text, so the pieces share
        // one buffer until the end tag.
        if (capture != Capture::None) append_reference(buffer, r.text());
        break;
      case XmlEvent::End:
        if (r.name() == "NAME" && capture == Capture::Name) {
          const auto t = trim(buffer);
          // The first non-empty name is kept, so a later NAME nested in the same company cannot
          // replace it. For GUID the last non-empty one wins.
          if (!t.empty() && !name) name = std::string(t);
          capture = Capture::None;
        } else if (r.name() == "GUID" && capture == Capture::Guid) {
          const auto t = trim(buffer);
          if (!t.empty()) guid = std::string(t);
          capture = Capture::None;
        } else if (r.name() == "COMPANY") {
          if (name) return ports::TallyCompany{std::move(*name), std::move(guid)};
          guid.reset();
          in_company = false;
          capture = Capture::None;
        }
        break;
      default:
        break;
    }
  }
  // Reached when the answer ends or breaks before a named COMPANY closes: a name already complete
  // is still returned, with the GUID if that was complete too.
  if (name) return ports::TallyCompany{std::move(*name), std::move(guid)};
  return std::nullopt;
}

// The first BOOKSFROM that has an end tag decides: if it is empty or not a date, the result is
// nullopt and later ones are not tried. A self-closed one is an Empty event and is passed over.
std::optional<std::chrono::year_month_day> read_books_from(std::string_view answer) {
  XmlReader r(answer);
  bool capturing = false;
  std::string buffer;
  while (true) {
    const XmlEvent e = r.next();
    if (e == XmlEvent::Eof || e == XmlEvent::Error) return std::nullopt;
    if (e == XmlEvent::Start && !capturing && r.name() == "BOOKSFROM") {
      capturing = true;
      buffer.clear();
    } else if (capturing && e == XmlEvent::Text) {
      append_text(buffer, r.text());
    } else if (capturing && e == XmlEvent::Ref) {
      append_reference(buffer, r.text());
    } else if (capturing && e == XmlEvent::End && r.name() == "BOOKSFROM") {
      const auto t = trim(buffer);
      if (t.empty()) return std::nullopt;
      return parse_tally_date(t);
    }
  }
}

// A company may give its name as an attribute, as a child element or both, and both are added: an
// attribute A with a child holding A yields A twice. The order is that of the answer.
std::vector<std::string> collect_company_names(std::string_view answer) {
  XmlReader r(answer);
  std::vector<std::string> names;
  bool in_company = false, capturing = false;
  std::string buffer;
  auto take_attribute = [&] {
    if (auto v = attribute(r.attributes(), "NAME")) {
      const auto t = trim(*v);
      if (!t.empty()) names.emplace_back(t);
    }
  };
  while (true) {
    const XmlEvent e = r.next();
    if (e == XmlEvent::Eof || e == XmlEvent::Error) break;
    switch (e) {
      case XmlEvent::Start:
        if (r.name() == "COMPANY") {
          take_attribute();
          in_company = true;
        } else if (in_company && r.name() == "NAME") {
          buffer.clear();
          capturing = true;
        }
        break;
      case XmlEvent::Empty:
        // A self-closed company has no children to wait for, so in_company is left alone.
        if (r.name() == "COMPANY") take_attribute();
        break;
      case XmlEvent::Text:
        if (capturing) append_text(buffer, r.text());
        break;
      case XmlEvent::Ref:
        if (capturing) append_reference(buffer, r.text());
        break;
      case XmlEvent::End:
        if (r.name() == "NAME" && capturing) {
          const auto t = trim(buffer);
          if (!t.empty()) names.emplace_back(t);
          capturing = false;
        } else if (r.name() == "COMPANY") {
          in_company = false;
        }
        break;
      default:
        break;
    }
  }
  return names;
}

Parsed<std::vector<ports::TallyLedger>> parse_ledgers(std::string_view answer) {
  XmlReader r(answer);
  return parse_ledgers(r);
}

Parsed<std::vector<ports::TallyGroup>> parse_groups(std::string_view answer) {
  XmlReader r(answer);
  return parse_groups(r);
}

// element and kind go together as in kStockCollections, for example STOCKITEM with stock_item.
Parsed<std::vector<ports::TallyStockMaster>> parse_stock_masters(std::string_view answer,
                                                                 std::string_view element,
                                                                 std::string_view kind) {
  XmlReader r(answer);
  return parse_stock_masters(r, element, kind);
}

// The overload also takes the answer's length in bytes, which this form supplies from the text
// itself.
Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(std::string_view answer) {
  XmlReader r(answer);
  return parse_vouchers(r, answer.size());
}

}  // namespace vq::tally
