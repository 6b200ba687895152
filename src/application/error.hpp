#pragma once
// The command error: the one failure value of every application command. It carries a stable code
// the page may branch on, a kind that tells the page what class of trouble it is, a fresh
// correlation id, and for two kinds a sentence for the user.

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace vq::app {

enum class AppErrorKind {
  TallyUnreachable,
  TallyProtocol,
  Unauthenticated,
  CloudUnavailable,
  InvalidInput,
  Internal,
};

// "tally_unreachable", "tally_protocol", "unauthenticated", "cloud_unavailable", "invalid_input",
// "internal".
const char* app_error_kind_wire(AppErrorKind kind);

// TallyProtocol and InvalidInput carry a detail; the other four never do.
constexpr bool kind_carries_detail(AppErrorKind kind) {
  return kind == AppErrorKind::TallyProtocol || kind == AppErrorKind::InvalidInput;
}

// A new time-ordered id (UUID version 7), hyphenated lower case, 36 characters; later ids sort
// after earlier ones within the process.
std::string new_correlation_id();

struct AppError {
  AppErrorKind kind = AppErrorKind::Internal;
  std::string_view code;  // a literal such as "VQ-SYNC-BUSY"
  std::string correlation_id;
  std::optional<std::string> detail;  // set exactly when the kind carries one

  // Builds an error with a new correlation id. `detail` is kept only for the kinds that carry one.
  static AppError make(AppErrorKind kind, std::string_view code, std::string detail = {});

  static AppError tally_unreachable(std::string_view code) {
    return make(AppErrorKind::TallyUnreachable, code);
  }
  static AppError tally_protocol(std::string_view code, std::string detail) {
    return make(AppErrorKind::TallyProtocol, code, std::move(detail));
  }
  static AppError unauthenticated(std::string_view code) {
    return make(AppErrorKind::Unauthenticated, code);
  }
  static AppError cloud_unavailable(std::string_view code) {
    return make(AppErrorKind::CloudUnavailable, code);
  }
  static AppError invalid_input(std::string_view code, std::string detail) {
    return make(AppErrorKind::InvalidInput, code, std::move(detail));
  }
  static AppError internal(std::string_view code) { return make(AppErrorKind::Internal, code); }

  // `Unauthenticated("VQ-AUTH-401")`, `InvalidInput("VQ-INT-413", "Batch too large; ...")` (log
  // lines).
  std::string debug() const;
};

// The JSON object a failed command is rejected with: "type", "code", "correlation_id" and, for the
// two kinds that carry one, "detail" (also when empty). If the object cannot be written (a detail
// that is not UTF-8), the JSON writer's error text as a JSON string instead.
support::Json serialize_app_error(AppError error);

}  // namespace vq::app
