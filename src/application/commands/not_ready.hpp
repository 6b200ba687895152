#pragma once
// The answer of every command body whose work has not landed yet: an `internal` command error with
// one stable code. Search for `not_ready(` to find what is left.

#include <string_view>

#include "application/error.hpp"

namespace vq::app::commands {

inline constexpr std::string_view kNotReadyCode = "VQ-APP-NOT-READY";

// Logs DEBUG "command body not ready" with the command's name (inside the command's span) and
// returns the error.
AppError not_ready(std::string_view command);

}  // namespace vq::app::commands
