#pragma once
// Shared by the port error types: their debug form.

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

}  // namespace vq::ports::detail
