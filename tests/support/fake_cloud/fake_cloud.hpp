#pragma once
// The fake cloud: two HTTP servers on 127.0.0.1, the cloud API (routes under "/api/v1") and an
// object store that takes presigned form posts and serves stored objects.
//
//   vq::fake_cloud::FakeCloud cloud;                       // any free ports
//   cloud.route("GET", "/api/v1/users/user_companies", Reply::json(200, {{"data",
//   Json::array()}})); cloud.route("POST", "/api/v1/velq_uploads/*/retry_parsing",
//   {Reply::text(500, "boom"),
//                                                                 Reply::status_only(204)});
//   ... a client with base URL cloud.api_base() ...
//   auto reqs = cloud.requests_to("/api/v1/users/user_companies");
//   reqs[0].header("Authorization"), reqs[0].query, reqs[0].json(), reqs[0].multipart()
//
// A route's path is matched against the raw (still percent-encoded) request path; "*" stands for
// exactly one non-empty segment. The newest matching route wins; its replies are given in order
// and the last one repeats. A request no route matches gets 404 {"message": "no scripted answer
// ..."}.
//
// Built in, unless a route overrides them: GET "/api/v1/velq_uploads/presigned_url?key=K"
// answers a form for the store (url = `store_url()`, url_fields "key" = K, "policy",
// "x-amz-signature"); the store takes POST `store_url()` (a multipart form whose last part is
// "file", with a "key" field before it) with 204 and keeps the object, and answers GET
// `store_url()` + "/" + key with it (its content type) or 404.
//
// Scenario files (JSON) for the executable and `load_scenario`:
//   {"api_port": 0, "store_port": 0,
//    "routes": [{"server": "api"|"store" (default "api"), "method": "GET", "path": "/api/v1/x/*",
//                "replies": [REPLY, ...]} | {... "reply": REPLY}],
//    "objects": [{"key": "k", "content_type": "application/pdf", "body": "text"
//                 | "body_base64": "..." | "body_file": "../../../fixtures/documents/bill.pdf"}],
//    "documents": {...}}   // uploads, invoices and parties kept by the fake: see documents.hpp
// An object's "body_file" is read when the scenario loads, its name taken relative to the
// scenario file's directory (`load_scenario`'s `base_dir`; the current directory when empty); one
// missing or unreadable fails the scenario, as does an object with more than one body member.
//   REPLY = {"status": 200, "headers": [["Name", "value"], ...] | {"Name": "value"},
//            "json": any | "body": "text" | "body_base64": "...",
//            "delay_ms": 0,                          // before the response head
//            "stall_after_bytes": N, "stall_ms": M,  // mid-body pause
//            "drop_after_bytes": N,                  // close the connection mid-body
//            "require_bearer": "token"}              // 401 unless "Authorization: Bearer token"
// A "json" reply gets "Content-Type: application/json" unless its headers name one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_cloud/documents.hpp"
#include "fake_cloud/multipart.hpp"
#include "support/json.hpp"

namespace vq::fake_cloud {

using Json = vq::support::Json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  HeaderList headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds delay{0};  // before the response head
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall{0};
  std::optional<std::size_t> drop_after_bytes;
  std::optional<std::string> require_bearer;

  static Reply json(int status, const Json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply status_only(int status);  // empty body, no content type
  Reply& with_header(std::string name, std::string value);
  Reply& with_delay(std::chrono::milliseconds d);
};

struct RecordedRequest {
  std::string server;  // "api" or "store"
  std::string method;
  std::string target;      // as on the request line
  std::string path;        // raw, before "?"
  std::string query;       // raw, after "?" (empty when none)
  bool had_query = false;  // a "?" was present
  HeaderList headers;
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The body parsed as JSON (throws on invalid JSON: a test failure).
  Json json() const;
  // The body read as a multipart form with the request's content type.
  std::expected<std::vector<MultipartPart>, std::string> multipart() const;
};

struct StoredObject {
  std::string content_type;
  std::string body;
};

class FakeCloud {
 public:
  struct Options {
    int api_port = 0;  // 0: any free port
    int store_port = 0;
  };
  FakeCloud();
  explicit FakeCloud(Options options);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<api port>": the base URL a client is configured with.
  std::string api_base() const;
  // "http://127.0.0.1:<store port>/bucket": the presigned form's URL.
  std::string store_url() const;
  int api_port() const;
  int store_port() const;

  void route(std::string method, std::string path, std::vector<Reply> replies);
  void route(std::string method, std::string path, Reply reply);
  void store_route(std::string method, std::string path, std::vector<Reply> replies);
  void store_route(std::string method, std::string path, Reply reply);
  // Loads a scenario (format above); "body_file" names are taken relative to `base_dir`.
  std::expected<void, std::string> load_scenario(const Json& scenario,
                                                 const std::filesystem::path& base_dir = {});

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Called with each request as it is recorded (the executable writes them out).
  void on_request(std::function<void(const RecordedRequest&)> observer);

  // The documents the cloud keeps (see documents.hpp): made on first use, or by a scenario's
  // "documents" member; until then the documents routes are answered only by scripted routes.
  Documents& documents();

  void put_object(std::string key, std::string content_type, std::string body);
  std::optional<StoredObject> object(const std::string& key) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The JSON form of a recorded request (for the executable's record file).
Json to_json(const RecordedRequest& request);

// A percent-encoded URL component decoded ("+" as a space); a stray "%" stays as it is.
std::string url_decode(std::string_view s);

// A scenario's reply from its JSON form.
std::expected<Reply, std::string> reply_from_json(const Json& j);

}  // namespace vq::fake_cloud
