#pragma once
// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH with an optional pre-release and build
// metadata, ordered by precedence (build metadata ignored).

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vq::desktop::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // kept for display only

  // Strict: three numbers without leading zeros, identifiers of [0-9A-Za-z-], numeric
  // pre-release identifiers without leading zeros. One leading "v" is accepted when
  // `allow_v_prefix`.
  static std::expected<SemVer, std::string> parse(std::string_view text,
                                                  bool allow_v_prefix = true);

  std::string to_string() const;

  // Precedence: pre-release versions come before the release; build metadata does not count.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace vq::desktop::updates
