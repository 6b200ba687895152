#pragma once
// A stand-in for the integrations API on 127.0.0.1: integrations of a company under
// "/api/integrations", and per integration under "/api/tally/{id}/" its Tally configuration, the
// heartbeat, the watermarks and the dispatch of record batches. Real HTTP (cpp-httplib), so that
// clients are tested over loopback.
//
// Behaviour:
// - Every request is recorded (method, raw target, headers with lower-case names, body, answered
// status).
// - Scripted refusals are matched first (method and raw path, "*" standing for one path segment);
// each
//   answers its status and body a number of times, optionally after a delay.
// - Then the bearer token: "Authorization: Bearer <t>" with a non-blank t, equal to the scenario's
//   "token" when one is set; otherwise 401 {"detail": "Not authenticated"}.
// - Bodies must be strict JSON ("Content-Type: application/json"); malformed or ill-typed members
// give 422
//   with a list of problems under "detail" (415 for another content type).
// - One Tally integration per company: creating a second one answers 409 (as the real service
// does).
// - A batch is a dispatch: "queued" when sent, then "processing" for `processing_looks` looks
//   (GET of "/api/tally/{id}/records/{dispatch id or batch key}"), then its outcome: completed,
//   partial (record errors and warnings), failed or skipped. Sending a batch key again while its
//   dispatch exists answers that dispatch unchanged (idempotent keys); deleting the dispatch frees
//   the key.
// - A batch with more records than `max_records_per_batch` answers 413; a resource type listed in
//   `unsupported_resource_types` answers 422; a company GUID other than the bound one answers 409.
//
// Scenario file (every member optional):
//   {"token": "t", "next_integration_id": 100, "next_dispatch_id": 1000, "max_records_per_batch":
//   1000,
//    "unsupported_resource_types": ["inventory"],
//    "integrations": [{"id": 5, "company_id": 12, "name": "Books", "type": "tally",
//                      "config": {"tally_company_guid": "g", "tally_company_name": "N",
//                                 "last_synced_alterid_master": 10, "last_synced_alterid_voucher":
//                                 20, "sync_enabled": true, "mapping_bundle_version": "v1"}}],
//    "dispatch": {"processing_looks": 1, "outcome": "completed"},
//    "dispatch_by_resource_type": {"vendor": {"outcome": "partial",
//                                             "errors": [{"external_id": "guid-1", "message":
//                                             "m"}], "warnings": [{"code":
//                                             "registered_missing_gstin",
//                                                           "message": "w"}]}},
//    "dispatch_by_batch_key": {"k": {"outcome": "failed", "error_message": "ingest failed"}},
//    "refusals": [{"method": "POST", "path": "/api/tally/*/records", "status": 503,
//                  "body": "{\"detail\": \"down\"}", "times": 1, "delay_ms": 0,
//                  "stall_body_ms": 0}]}

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace httplib {
class Server;
}

namespace vq::fake {

struct RecordedCall {
  std::string method;
  std::string target;                                        // as sent: raw path and query
  std::string path;                                          // raw path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  int status = 0;  // what the fake answered

  // The first header of that name (any letter case), if sent.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// What becomes of a dispatch.
struct DispatchPlan {
  int processing_looks = 1;           // looks answered "processing" before the outcome
  std::string outcome = "completed";  // "completed", "partial", "failed" or "skipped"
  // Record errors and warnings as the server writes them. A partial outcome without errors fails
  // the batch's first record (named by its "guid").
  std::vector<support::Json> errors;
  std::vector<support::Json> warnings;
  std::optional<std::string> error_message;
};

struct Refusal {
  std::string method = "*";  // "*" matches every method
  std::string path;          // raw path; "*" matches one segment
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  int times = 1;          // -1: every time
  int delay_ms = 0;       // before the response head
  int stall_body_ms = 0;  // after the head and the first half of the body, before the rest
};

struct Scenario {
  std::optional<std::string> token;
  std::int64_t next_integration_id = 100;
  std::int64_t next_dispatch_id = 1000;
  std::size_t max_records_per_batch = 1000;
  std::vector<std::string> unsupported_resource_types;
  std::vector<support::Json> integrations;  // as in the scenario file
  DispatchPlan dispatch;
  std::map<std::string, DispatchPlan> dispatch_by_resource_type;
  std::map<std::string, DispatchPlan> dispatch_by_batch_key;
  std::vector<Refusal> refusals;
};

// Reads a scenario (see the header comment); unknown members are refused so that a typo shows.
std::expected<Scenario, std::string> scenario_from_json(const support::Json& j);
std::expected<Scenario, std::string> scenario_from_file(const std::string& path);

class FakeIntegrations {
 public:
  explicit FakeIntegrations(Scenario scenario = {});
  ~FakeIntegrations();
  FakeIntegrations(const FakeIntegrations&) = delete;
  FakeIntegrations& operator=(const FakeIntegrations&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port); returns the port, or an error text.
  std::expected<int, std::string> start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Scripting while running.
  void set_token(std::optional<std::string> token);
  void set_dispatch_plan(DispatchPlan plan);
  void set_dispatch_plan_for_key(const std::string& batch_key, DispatchPlan plan);
  void set_dispatch_plan_for_type(const std::string& resource_type, DispatchPlan plan);
  void set_max_records_per_batch(std::size_t n);
  void set_unsupported_resource_types(std::vector<std::string> types);
  void refuse(Refusal refusal);
  // Adds an integration; returns its id. `config` holds the Tally configuration members to start
  // from.
  std::int64_t add_integration(std::int64_t company_id, const std::string& name,
                               const std::string& type = "tally",
                               const support::Json& config = support::Json::object());

  // Inspection.
  std::vector<RecordedCall> calls() const;
  void clear_calls();
  // Called with each call once answered (not under the fake's lock).
  void on_call(std::function<void(const RecordedCall&)> observer);
  // The integration's listing item and configuration as the server would answer them, if it exists.
  std::optional<support::Json> integration(std::int64_t id) const;
  std::optional<support::Json> tally_config(std::int64_t id) const;
  // The dispatch under a dispatch id or batch key, without counting a look.
  std::optional<support::Json> dispatch(std::int64_t integration_id,
                                        const std::string& ident) const;
  std::size_t dispatch_count() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vq::fake
