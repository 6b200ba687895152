/*
 * Creates command errors and turns them into their two outward forms: a JSON value for the page
 * and a short text for the log. `make` sets the correlation id and applies the detail rule once,
 * and serialization applies the rule again by kind.
 */
#include "application/error.hpp"

#include "support/text.hpp"
#include "support/uuid.hpp"

namespace vq::app {

const char* app_error_kind_wire(AppErrorKind kind) {
  switch (kind) {
    case AppErrorKind::TallyUnreachable:
      return "tally_unreachable";
    case AppErrorKind::TallyProtocol:
      return "tally_protocol";
    case AppErrorKind::Unauthenticated:
      return "unauthenticated";
    case AppErrorKind::CloudUnavailable:
      return "cloud_unavailable";
    case AppErrorKind::InvalidInput:
      return "invalid_input";
    case AppErrorKind::Internal:
      return "internal";
  }
  // Reached only by a value outside the enum; leaving out a `default` lets the compiler warn when
  // a new kind has no case.
  return "internal";
}

std::string new_correlation_id() { return support::uuid_v7().to_string(); }

AppError AppError::make(AppErrorKind kind, std::string_view code, std::string detail) {
  // `code` is a view, so its text must outlive the error.
  AppError e;
  e.kind = kind;
  e.code = code;
  e.correlation_id = new_correlation_id();
  if (kind_carries_detail(kind)) e.detail = std::move(detail);
  return e;
}

std::string AppError::debug() const {
  // Indexed by the enum's numeric value, so the order must match `AppErrorKind`: `InvalidInput` is
  // 4 and picks the fifth name.
  static constexpr const char* kNames[] = {"TallyUnreachable", "TallyProtocol", "Unauthenticated",
                                           "CloudUnavailable", "InvalidInput",  "Internal"};
  std::string out = kNames[static_cast<int>(kind)];
  out += "(" + support::debug_quoted(code);
  if (detail) out += ", " + support::debug_quoted(*detail);
  out += ")";
  return out;
}

support::Json serialize_app_error(AppError error) {
  support::Json out = support::Json::object();
  out["type"] = app_error_kind_wire(error.kind);
  out["code"] = std::string(error.code);
  out["correlation_id"] = std::move(error.correlation_id);
  bool writable = support::is_valid_utf8(error.code);
  if (kind_carries_detail(error.kind)) {
    // A missing detail is written as an empty string, so the key is present for these kinds.
    std::string detail = error.detail.value_or(std::string());
    writable = writable && support::is_valid_utf8(detail);
    out["detail"] = std::move(detail);
  }
  // The trial dump runs only for text that is not UTF-8, to obtain the writer's error message.
  if (!writable) {
    auto written = support::try_dump(out);
    if (!written) return support::Json(written.error());
  }
  return out;
}

}  // namespace vq::app
