/*
 * Turns each integrations operation into one HTTP request and its answer into a typed value or an
 * IntegrationsError. A method builds its URL and any JSON body, then sends through send_authorized
 * with a company it was given, or through send_with_company_context, which first looks the company
 * up in the vault. The response goes to read_json_response, which hands a 2xx body to a reader, or
 * to read_empty_response for deletions. The free functions choose the base address, build the
 * client, parse integers kept as text and map failing statuses to errors.
 */
#include "adapters/integrations/client.hpp"

#include <cstdlib>
#include <limits>
#include <utility>

#include "adapters/integrations/readers.hpp"
#include "support/json.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace vq::integrations {

using ports::IntegrationsError;
using support::Json;
using support::http::HttpRequest;
using support::http::HttpResponse;

namespace {

// Also used for failures before sending, such as a body that cannot be written as JSON, so Network
// does not prove that a request went out.
IntegrationsError network(std::string message) {
  return IntegrationsError{IntegrationsError::Network, std::move(message)};
}

// A value that cannot be written gives the empty string: error_from_response is already building
// an error and keeps its status either way.
std::string dump(const Json& j) {
  auto text = support::try_dump(j);
  return text ? std::move(*text) : std::string();
}

// Reads a record answer: the body must have arrived, the status must be 2xx, then `read`.
template <class T, class Reader>
std::expected<T, IntegrationsError> read_json_response(
    std::expected<HttpResponse, IntegrationsError>&& sent, Reader read) {
  // Errors from sending pass through unchanged, so Unauthenticated from send_authorized reaches
  // the caller as it is.
  if (!sent) return std::unexpected(std::move(sent.error()));
  const HttpResponse& res = *sent;
  // Tested before the status: a 409 whose body broke off is Network here, not Conflict.
  if (res.body_error) return std::unexpected(network(res.body_error->message));
  // The body is read as text: a byte that is not UTF-8 becomes U+FFFD, so no detail or record
  // text carries invalid UTF-8 further.
  const std::string text = res.text();
  // The reader sees 2xx bodies only, so an error page is reported by its status and not as a
  // Decode fault.
  if (!res.success()) return std::unexpected(error_from_response(res.status, text));
  return read(text);
}

// The delete operations: any 2xx and 404 succeed without looking at the body.
std::expected<void, IntegrationsError> read_empty_response(
    std::expected<HttpResponse, IntegrationsError>&& sent) {
  if (!sent) return std::unexpected(std::move(sent.error()));
  const HttpResponse& res = *sent;
  // Counting 404 as done lets a delete be repeated without an error. A body that failed to arrive
  // does not matter on this path.
  if (res.success() || res.status == 404) return {};
  // The status still decides when the body was lost: a 409 with a broken body is Conflict with an
  // empty detail.
  return std::unexpected(
      error_from_response(res.status, res.body_error ? std::string() : res.text()));
}

// Callers return this error before sending, so a body that cannot be written never leaves the
// machine.
std::expected<void, IntegrationsError> attach_json(HttpRequest& req, const Json& body) {
  if (auto r = req.json_body(body); !r) return std::unexpected(network(r.error().message));
  return {};
}

}  // namespace

bool is_blank(std::string_view text) { return support::trim_white_space(text).empty(); }

// Takes the sign off, gathers the digits into a negative value and flips it at the end. For " +42
// " the value goes 0, -4, -42 and returns 42. "+-5" and "- 5" fail, because only digits may follow
// the one sign.
std::optional<std::int64_t> parse_setting_integer(std::string_view text) {
  text = support::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches empty text, white space alone and a lone sign, which would otherwise come out as 0.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t value = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before the multiplication, as signed overflow is undefined. Division
    // rounds toward zero, which gives the exact limit: with value -922337203685477580, digit 8
    // passes and yields the minimum, while for digit 9 the limit is -922337203685477579 and the
    // number is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "9223372036854775808" is refused while the same
    // digits after "-" are accepted.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

IntegrationsConfig integrations_config_from_value(const char* value) {
  IntegrationsConfig config;
  // The null test must stay first, since a null pointer cannot be read as text.
  if (value != nullptr && support::is_valid_utf8(value)) {
    config.base_url = value;
  } else {
    config.base_url = kDefaultIntegrationsUrl;
  }
  return config;
}

// The value is copied into the config, so later changes to the environment do not reach a config
// already made.
IntegrationsConfig integrations_config_from_env() {
  return integrations_config_from_value(std::getenv(kIntegrationsUrlVariable));
}

std::expected<std::shared_ptr<IntegrationsClient>, IntegrationsError> new_integrations_client(
    const IntegrationsConfig& config, std::shared_ptr<ports::SecretVault> vault) {
  support::http::HttpClientOptions options;
  options.timeout = config.timeout;
  options.user_agent = kUserAgent;
  options.https_only = support::http::is_https_url(config.base_url);
  auto http = support::http::HttpClient::create(std::move(options));
  if (!http) return std::unexpected(network(http.error().message));
  // The paths added later start with "/", so a base ending in one would give "//api". All trailing
  // slashes go: "host//" becomes "host". The constructor does not trim, so a client built directly
  // must be given a trimmed base.
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return std::make_shared<IntegrationsClient>(std::move(base), std::move(*http), std::move(vault));
}

// A 409 with {"detail":"Name taken"} gives Conflict "Name taken", a 422 with {"detail":[1]} gives
// Validation "[1]", and a 500 with the plain text "oops" gives Network "HTTP 500: oops".
IntegrationsError error_from_response(int status, std::string_view body) {
  // The whole body is the starting detail and stays so when it is not JSON, not an object or has
  // no "detail" member.
  std::string detail = support::lossy_utf8(body);
  if (auto parsed = support::parse_json_strict(detail, false); parsed && parsed->is_object()) {
    if (auto it = parsed->find("detail"); it != parsed->end()) {
      detail = it->is_string() ? it->get<std::string>() : dump(*it);
    }
  }
  // 401, 404 and 413 drop the detail, so for these the caller learns the variant only.
  switch (status) {
    case 401:
      return IntegrationsError{IntegrationsError::Unauthenticated, ""};
    case 403:
      return IntegrationsError{IntegrationsError::Forbidden, std::move(detail)};
    case 404:
      return IntegrationsError{IntegrationsError::NotFound, ""};
    case 409:
      return IntegrationsError{IntegrationsError::Conflict, std::move(detail)};
    case 413:
      return IntegrationsError{IntegrationsError::PayloadTooLarge, ""};
    case 422:
      return IntegrationsError{IntegrationsError::Validation, std::move(detail)};
    default:
      return network("HTTP " + std::to_string(status) + ": " + detail);
  }
}

// ---------------------------------------------------------------------------------------------------------

IntegrationsClient::IntegrationsClient(std::string base_url,
                                       std::shared_ptr<support::http::HttpClient> http,
                                       std::shared_ptr<ports::SecretVault> vault)
    : base_url_(std::move(base_url)), http_(std::move(http)), vault_(std::move(vault)) {}

// A missing vault, a missing entry, bytes that are not UTF-8 and text that is no integer all give
// nullopt; the caller cannot tell them apart.
std::optional<std::int64_t> IntegrationsClient::read_vault_integer(const std::string& key) const {
  if (!vault_) return std::nullopt;
  auto value = vault_->get(key);
  if (!value || !support::is_valid_utf8(*value)) return std::nullopt;
  return parse_setting_integer(*value);
}

std::expected<HttpResponse, IntegrationsError> IntegrationsClient::send_authorized(
    HttpRequest request, std::optional<std::int64_t> company_id) const {
  // Without a company the header is left out, not sent empty.
  if (company_id) request.header("X-Company-Id", std::to_string(*company_id));
  if (!vault_) return std::unexpected(IntegrationsError{IntegrationsError::Unauthenticated, ""});
  auto token = vault_->get("auth.access_token");
  // The UTF-8 test comes before is_blank, which trims the value as text.
  if (!token || !support::is_valid_utf8(*token) || is_blank(*token)) {
    return std::unexpected(IntegrationsError{IntegrationsError::Unauthenticated, ""});
  }
  // Sent exactly as stored: the trim above only decides whether there is a token at all.
  request.bearer(*token);
  // A response with a failing status still counts as a value here. Turning it into an error is
  // left to read_json_response and read_empty_response.
  auto res = http_->send_logged(request, {.target = kLogTarget,
                                          .message = "integrations API request",
                                          .failure_message = "integrations API request failed"});
  if (!res) return std::unexpected(network(res.error().message));
  return std::move(*res);
}

std::expected<HttpResponse, IntegrationsError> IntegrationsClient::send_with_company_context(
    HttpRequest request) const {
  auto company = read_vault_integer("tally.vq_company_id");
  // The second entry is also used when the first exists but is not an integer. If neither can be
  // read, the request goes out without a company header.
  if (!company) company = read_vault_integer("app.active_company_id");
  return send_authorized(std::move(request), company);
}

// `rest` is appended as it stands and must begin with "/": integration 7 with "/config" gives
// "/api/tally/7/config" after the base. Callers encode any free text in it themselves.
std::string IntegrationsClient::tally_path(std::int64_t integration, std::string_view rest) const {
  return url("/api/tally/" + std::to_string(integration) + std::string(rest));
}

// The given company goes into both the body and the header; the company entries in the vault are
// not consulted.
std::expected<ports::IntegrationRef, IntegrationsError> IntegrationsClient::create_integration(
    const std::string& name, std::int64_t company_id) {
  HttpRequest req{.method = "POST", .url = url("/api/integrations")};
  Json body = Json::object();
  body["company_id"] = company_id;
  body["name"] = name;
  // The same type name that tally_integration_ids looks for when listing.
  body["type"] = "tally";
  if (auto r = attach_json(req, body); !r) return std::unexpected(std::move(r.error()));
  return read_json_response<ports::IntegrationRef>(send_authorized(std::move(req), company_id),
                                                   read_integration_ref);
}

std::expected<std::vector<std::int64_t>, IntegrationsError> IntegrationsClient::list_integrations(
    std::int64_t company_id) {
  HttpRequest req{.method = "GET", .url = url("/api/integrations?skip=0&limit=100")};
  return read_json_response<std::vector<std::int64_t>>(
      send_authorized(std::move(req), company_id),
      [](std::string_view body) -> std::expected<std::vector<std::int64_t>, IntegrationsError> {
        // The whole list is decoded before filtering, so a malformed item of another type also
        // fails the call.
        auto items = read_integration_list(body);
        if (!items) return std::unexpected(std::move(items.error()));
        return tally_integration_ids(*items);
      });
}

// Takes the company from the vault, unlike create_integration and list_integrations, which are
// given one.
std::expected<void, IntegrationsError> IntegrationsClient::delete_integration(
    std::int64_t integration) {
  HttpRequest req{.method = "DELETE",
                  .url = url("/api/integrations/" + std::to_string(integration))};
  return read_empty_response(send_with_company_context(std::move(req)));
}

// Works with the given company whatever the vault holds, so no company entry has to be stored
// before binding.
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsClient::bind_tally(
    std::int64_t integration, std::int64_t company_id, const ports::BindTallyRequest& request) {
  HttpRequest req{.method = "POST", .url = tally_path(integration, "/bind")};
  Json body = Json::object();
  body["tally_company_guid"] = request.tally_company_guid;
  // Optional values that are not set are left out of the body, not sent as null.
  if (request.tally_company_name) body["tally_company_name"] = *request.tally_company_name;
  if (request.mapping_bundle_version) {
    body["mapping_bundle_version"] = *request.mapping_bundle_version;
  }
  if (auto r = attach_json(req, body); !r) return std::unexpected(std::move(r.error()));
  return read_json_response<ports::TallyConfig>(send_authorized(std::move(req), company_id),
                                                read_tally_config);
}

// A 404 is NotFound here; only the delete operations treat it as success.
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsClient::tally_config(
    std::int64_t integration) {
  HttpRequest req{.method = "GET", .url = tally_path(integration, "/config")};
  return read_json_response<ports::TallyConfig>(send_with_company_context(std::move(req)),
                                                read_tally_config);
}

// The answer is a full config, read just as in tally_config, so no second request is needed to see
// it.
std::expected<ports::TallyConfig, IntegrationsError> IntegrationsClient::heartbeat(
    std::int64_t integration, const std::string& agent_version, const std::string& machine_id) {
  HttpRequest req{.method = "POST", .url = tally_path(integration, "/heartbeat")};
  Json body = Json::object();
  body["desktop_agent_version"] = agent_version;
  body["desktop_machine_id"] = machine_id;
  if (auto r = attach_json(req, body); !r) return std::unexpected(std::move(r.error()));
  return read_json_response<ports::TallyConfig>(send_with_company_context(std::move(req)),
                                                read_tally_config);
}

std::expected<ports::Dispatch, IntegrationsError> IntegrationsClient::push_records(
    std::int64_t integration, const ports::RecordsBatch& batch) {
  HttpRequest req{.method = "POST", .url = tally_path(integration, "/records")};
  // Written piece by piece so that the records are not copied into a second document first.
  auto text = [](const Json& j) -> std::expected<std::string, IntegrationsError> {
    // Unlike dump above, a failure is passed on: one value that cannot be written stops the whole
    // batch before anything is sent.
    auto s = support::try_dump(j);
    if (!s) return std::unexpected(network(s.error()));
    return std::move(*s);
  };
  std::string body = "{\"tally_company_guid\":";
  // Wrapping the text in Json adds the quotes and escapes, so a quote inside the value cannot end
  // the string early.
  auto guid = text(Json(batch.tally_company_guid));
  if (!guid) return std::unexpected(std::move(guid.error()));
  body += *guid;
  body += ",\"resource_type\":";
  body += Json(support::enum_name(batch.resource_type)).dump();
  body += ",\"batch_key\":";
  auto key = text(Json(batch.batch_key));
  if (!key) return std::unexpected(std::move(key.error()));
  body += *key;
  // Integers need no quoting or escaping, so they are appended directly. Batch 2 of 3 adds
  // ,"batch_number":2,"total_batches":3 to the body.
  if (batch.batch_number) body += ",\"batch_number\":" + std::to_string(*batch.batch_number);
  if (batch.total_batches) body += ",\"total_batches\":" + std::to_string(*batch.total_batches);
  body += ",\"records\":[";
  for (std::size_t i = 0; i < batch.records.size(); ++i) {
    // A comma goes before each record but the first, so an empty batch gives "records":[] and
    // remains valid JSON.
    if (i > 0) body += ',';
    auto record = text(batch.records[i]);
    if (!record) return std::unexpected(std::move(record.error()));
    body += *record;
  }
  body += "]}";
  req.body = std::move(body);
  // The body was set directly and not through attach_json, so the content type has to be given
  // here.
  req.header("Content-Type", "application/json");
  return read_json_response<ports::Dispatch>(send_with_company_context(std::move(req)),
                                             read_dispatch);
}

std::expected<ports::Dispatch, IntegrationsError> IntegrationsClient::dispatch_status(
    std::int64_t integration, const std::string& dispatch_id) {
  // The dispatch id is free text, so it is encoded as one path segment; the integration is an
  // integer and needs no encoding.
  HttpRequest req{.method = "GET",
                  .url = tally_path(integration,
                                    "/records/" + support::http::encode_path_segment(dispatch_id))};
  return read_json_response<ports::Dispatch>(send_with_company_context(std::move(req)),
                                             read_dispatch);
}

std::expected<void, IntegrationsError> IntegrationsClient::delete_dispatch(
    std::int64_t integration, const std::string& dispatch_id) {
  HttpRequest req{.method = "DELETE",
                  .url = tally_path(integration,
                                    "/records/" + support::http::encode_path_segment(dispatch_id))};
  return read_empty_response(send_with_company_context(std::move(req)));
}

// Unlike delete_dispatch, this fails on 404 and needs a 2xx body that reads as a Dispatch.
std::expected<ports::Dispatch, IntegrationsError> IntegrationsClient::cancel_dispatch(
    std::int64_t integration, const std::string& dispatch_id) {
  HttpRequest req{
      .method = "POST",
      .url = tally_path(integration,
                        "/records/" + support::http::encode_path_segment(dispatch_id) + "/cancel")};
  return read_json_response<ports::Dispatch>(send_with_company_context(std::move(req)),
                                             read_dispatch);
}

std::expected<ports::TallyConfig, IntegrationsError> IntegrationsClient::update_watermark(
    std::int64_t integration, const std::string& tally_company_guid,
    std::optional<std::int64_t> master_alter_id, std::optional<std::int64_t> voucher_alter_id) {
  HttpRequest req{.method = "PATCH", .url = tally_path(integration, "/watermark")};
  Json body = Json::object();
  body["tally_company_guid"] = tally_company_guid;
  // Presence is tested, not the value, so 0 is sent. An id that is not given is left out, and with
  // neither given only the guid goes out.
  if (master_alter_id) body["last_synced_alterid_master"] = *master_alter_id;
  if (voucher_alter_id) body["last_synced_alterid_voucher"] = *voucher_alter_id;
  if (auto r = attach_json(req, body); !r) return std::unexpected(std::move(r.error()));
  return read_json_response<ports::TallyConfig>(send_with_company_context(std::move(req)),
                                                read_tally_config);
}

}  // namespace vq::integrations
