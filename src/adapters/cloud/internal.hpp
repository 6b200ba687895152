#pragma once
// Pieces shared by the cloud clients' sources.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cloud/cloud.hpp"
#include "ports/cloud.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"

namespace vq::cloud::detail {

inline constexpr support::http::RequestLog kRequestLog{
    .target = kLogTarget,
    .message = "cloud API request",
    .failure_message = "cloud API request failed"};

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// `text` without leading and trailing Unicode White_Space (text assumed UTF-8; invalid bytes are
// not white space).
std::string_view trim_unicode_space(std::string_view text);

// The string member "message" of a JSON object body, if the body is one.
std::optional<std::string> json_message(std::string_view body_text);

// The body written as compact JSON with every object's members in ascending byte order of names.
std::expected<std::string, std::string> sorted_compact_json(const support::Json& value);

// Readers of the sign-in API's records (repeated member names in the records are refused when
// the body is parsed; these check shapes, nulls, integer ranges and the "seo" alias).
using ports::read_auth_company;
std::expected<ports::AuthSession, std::string> read_auth_session(const support::Json& j);

struct ApiEnvelope {
  std::optional<ports::AuthSession> data;
  std::optional<std::string> message;
};
std::expected<ApiEnvelope, std::string> read_api_envelope(std::string_view body_text);

}  // namespace vq::cloud::detail
