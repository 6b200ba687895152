#pragma once
// Shared by the port error types: their text forms, from one table of variants per type.

#include <array>
#include <cstddef>
#include <string>

namespace vq::ports::detail {

// `Name("message")`: the variant's name with its message, `"` and `\` escaped.
inline std::string debug_with_message(const char* name, const std::string& message) {
  std::string out = name;
  out += "(\"";
  for (char c : message) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

// One variant of a port error. Its display text is `display` alone, or `display` followed by the
// message when the variant carries one; its debug form is `name`, or `name("message")`.
template <class Kind>
struct ErrorVariant {
  Kind kind;
  const char* name;
  bool carries_message;
  const char* display;
};

// Whether the rows stand in the enumeration's order, one per value from the first: a row left out
// or given twice fails the check beside the type.
template <class Kind, std::size_t N>
constexpr bool in_enum_order(const std::array<ErrorVariant<Kind>, N>& variants) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(variants[i].kind) != i) return false;
  }
  return true;
}

// The row of `kind`; a value outside the enumeration reads as "Unknown" with its message.
template <class Kind, std::size_t N>
constexpr ErrorVariant<Kind> variant_of(const std::array<ErrorVariant<Kind>, N>& variants,
                                        Kind kind) {
  for (const auto& v : variants) {
    if (v.kind == kind) return v;
  }
  return {kind, "Unknown", true, ""};
}

template <class Kind, std::size_t N>
std::string display_text(const std::array<ErrorVariant<Kind>, N>& variants, Kind kind,
                         const std::string& message) {
  const auto v = variant_of(variants, kind);
  std::string out = v.display;
  if (v.carries_message) out += message;
  return out;
}

template <class Kind, std::size_t N>
std::string debug_text(const std::array<ErrorVariant<Kind>, N>& variants, Kind kind,
                       const std::string& message) {
  const auto v = variant_of(variants, kind);
  if (!v.carries_message) return v.name;
  return debug_with_message(v.name, message);
}

}  // namespace vq::ports::detail
