/*
 * Turns version text into numbers and identifiers, writes it back and orders two versions. Parsing
 * cuts the text from the right: build metadata at the first plus, then the pre-release at the
 * first dash, then the three numbers, with each part checked as it is taken. The comparison relies
 * on those checks, because it orders numeric identifiers as text and needs them free of leading
 * zeros.
 */
#include "desktop/updates/semver.hpp"

#include <charconv>

#include <fmt/format.h>

namespace vq::desktop::updates {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected(fmt::format("the {} version is not a number", what));
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(fmt::format("the {} version has a leading zero", what));
  }
  std::uint64_t n = 0;
  // from_chars reports a value beyond 64 bits as an error, so 18446744073709551616 is refused and
  // not wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::unexpected(fmt::format("the {} version is too large", what));
  }
  return n;
}

// Yields one part more than there are separators, empty ones included: "1..3" gives "1", "" and
// "3", which lets the callers refuse the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text, bool allow_v_prefix) {
  // Kept because text is shortened below, while the errors quote the full input.
  const std::string original(text);
  auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("invalid version \"{}\": {}", original, why));
  };
  if (allow_v_prefix && !text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;
  // Must come before the dash search, since build metadata may hold dashes: in 1.2.3+a-b the dash
  // belongs to the build.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto id : split(build, '.')) {
      if (!is_identifier(id)) return fail("malformed build metadata");
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so 1.0.0-x-y has the single identifier x-y.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return fail("malformed pre-release");
      if (is_digits(id) && id.size() > 1 && id[0] == '0') {
        return fail("a numeric pre-release identifier has a leading zero");
      }
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], kNames[i]);
    if (!n) return fail(n.error());
    *slots[i] = *n;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) {
    out += (i == 0 ? '-' : '.');
    out += pre_release[i];
  }
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above every pre-release of the same core.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true ranks above false, so 1.0.0 against 1.0.0-rc compares true with false and comes out
    // greater; two releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Numeric identifiers have no leading zeros, so length orders them first.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // At equal length, text order is numeric order; 9 and 10 were already settled by length.
      // Nothing is converted, so long identifiers cannot overflow.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with other characters: 1.0.0-1 comes before 1.0.0-a.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // The shared identifiers are all equal here, so the shorter list comes first: 1.0.0-alpha before
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vq::desktop::updates
