#pragma once
// What a command body answers: its result as JSON (null for a result of nothing) or the command
// error.

#include <expected>

#include "application/error.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::app::commands {

using CommandResult = std::expected<support::Json, AppError>;

// A body's typed result as JSON (records in field order).
template <class T>
CommandResult to_result(const T& value) {
  return support::to_json(value);
}

// A service's typed answer as JSON, or its command error.
template <class T>
CommandResult to_result(std::expected<T, AppError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return support::to_json(*result);
}

inline CommandResult null_result() { return support::Json(nullptr); }

}  // namespace vq::app::commands
