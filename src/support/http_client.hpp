#pragma once
// The program's one HTTP client, over libcurl. Shared by the cloud API, object-store and
// integrations clients.
//
//   auto client = vq::support::http::HttpClient::create({
//       .timeout = std::chrono::seconds(30),
//       .user_agent = "Velquor-Desktop/0.8.1",
//       .https_only = http::is_https_url(base_url)});
//   if (!client) return std::unexpected(MyError{MyError::Network, client.error().message});
//
//   http::HttpRequest req{.method = "POST", .url = base_url + "/api/v1/sign_in"};
//   req.bearer(token).header("X-Company-Id", std::to_string(company_id));
//   if (auto r = req.json_body(Json{{"email", email}}); !r) ...;          // compact, UTF-8 checked
//   auto res = (*client)->send_logged(req, {.target = "vq_adapter_cloud",
//                                           .message = "cloud API request",
//                                           .failure_message = "cloud API request failed"});
//   if (!res) ... res.error().message ...;      // not sent, or no response head arrived
//   if (res->body_error) ...;                   // the head arrived, the body did not (fully)
//   res->status, res->header("Content-Type"), res->body
//
// Multipart forms (`HttpRequest::form`) hold text parts and file parts; a file part's content is
// a `ChunkSource` of declared length that libcurl pulls chunk by chunk while it sends
// (`curl_mime_data_cb`), so the body's length is known (no chunked transfer) and a caller learns
// each time the connection takes the next chunk (`chunks_of(..., on_take)`).
//
// Fixed settings of every request: the total time limit (connect, send, wait and body), libcurl's
// protocols limited to https (plain http only to loopback hosts and only when `https_only` is
// off; the scheme is compared ignoring case), TLS peer and host verification always on against
// the system's CA bundle, no redirects unless the client is built with `follow_redirects` (then
// https only), proxies from the environment ignored, an empty "Expect:" header, no signals. A
// header name or value holding CR, LF or another control character (tab allowed in values) makes
// the request unbuildable: `HttpError::InvalidRequest`, nothing sent.
//
// `send_logged` writes one event per request that was sent: INFO `message` with `method`, `path`
// (the URL's path, never its query), `x_company_id` (the request's "X-Company-Id" header when it
// is visible ASCII, else "-"), `status` and `elapsed_ms` (whole milliseconds until the response
// head); or WARN `failure_message` with `method`, `path`, `x_company_id`, `elapsed_ms` and `error`.
// An unbuildable request (`InvalidRequest`) is not logged; a refused scheme or host is logged as a
// failure. No header value (the bearer token) and no query string
// (a presigned URL's signature) ever reaches the log or an error message.
//
// The client is immutable after construction and safe to use from several threads at once; its
// requests share one pool of connections (and DNS and TLS session caches).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_text.hpp"
#include "support/json.hpp"

namespace vq::support::http {

// A request that could not be made, or that got no response head.
struct HttpError {
  enum Kind {
    InvalidRequest,  // unparsable URL, bad header, bad part content type, body not encodable
    Refused,         // scheme/host not allowed (https-only, plain http to a non-loopback host)
    Connect,         // host not resolved, connection refused or unreachable
    Timeout,         // the time limit ran out
    Tls,             // TLS handshake or certificate verification failed
    Transport,       // any other failure while sending or receiving
  };
  Kind kind;
  std::string message;  // libcurl's description (or ours for the checks made before sending)
  int curl_code = 0;    // the CURLcode, 0 for failures found before libcurl ran

  std::string display() const { return message; }
  std::string debug() const;
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The content of a file part, produced while the request is sent. `next` returns the next chunk
// (a view that must stay valid until the following call) or an empty span at the end; the chunks
// must add up to exactly `length` bytes, else the request fails. `rewind`, when set, starts the
// stream over (libcurl asks for it when it must resend the body, e.g. on a dropped pooled
// connection); without it such a resend fails.
struct ChunkSource {
  std::uint64_t length = 0;
  std::function<std::span<const std::uint8_t>()> next;
  std::function<bool()> rewind;
};

// Serves `bytes` in consecutive chunks of `chunk_size` bytes (the last one shorter, none for an
// empty buffer). `on_take(count, total)` runs each time a chunk is handed out, with the running
// count of bytes including that chunk. `chunk_size` 0 means one chunk for the whole buffer. The
// source can be rewound; the count then starts again from 0.
ChunkSource chunks_of(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                      std::size_t chunk_size,
                      std::function<void(std::uint64_t count, std::uint64_t total)> on_take = {});

// One part of a multipart/form-data body (RFC 7578), sent in list order. A text part has a name
// and a value and neither file name nor content type; a file part has a file name, a content type
// (checked to be a valid media type) and a streamed content.
struct FormPart {
  std::string name;
  std::string value;                        // text parts
  std::optional<std::string> file_name;     // file parts
  std::optional<std::string> content_type;  // file parts
  std::optional<ChunkSource> content;       // file parts

  static FormPart text(std::string name, std::string value);
  static FormPart file(std::string name, std::string file_name, std::string content_type,
                       ChunkSource content);
};

// Answers larger than this fail (`body_error`) unless the client or the request says otherwise: far
// above the largest real answer (a cloud document, an update package), so that a hostile or
// broken server cannot make the program hold gigabytes.
inline constexpr std::uint64_t kDefaultMaxBody = 256ull * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;                                   // absolute
  Headers headers;                                   // sent in this order after the client's own
  std::optional<std::string> body;                   // raw body, sent with its Content-Length
  std::optional<std::vector<FormPart>> form;         // multipart body with a fresh random boundary
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's time limit
  std::optional<std::uint64_t> max_body;             // replaces the client's answer limit
  // Takes the final answer's body as it arrives, in place of `HttpResponse::body` (which stays
  // empty), so that a download goes where it belongs without a second copy; false stops the
  // transfer (`body_error`).
  std::function<bool(std::string_view chunk)> body_sink;

  HttpRequest& header(std::string name, std::string value);
  // "Authorization: Bearer <token>".
  HttpRequest& bearer(std::string_view token);
  // The value written as compact JSON (members in the value's own order) with
  // "Content-Type: application/json". Fails (InvalidRequest) when a string is not valid UTF-8.
  std::expected<void, HttpError> json_body(const Json& value);
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> find_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // of the final response, names as received
  std::string body;
  // Set when the response head arrived but reading the body failed (time limit, connection
  // lost, the answer grew past its limit); `body` then holds what arrived.
  std::optional<HttpError> body_error;
  std::chrono::milliseconds elapsed_to_head{0};

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // `body` as UTF-8 text, every invalid byte replaced by U+FFFD (`lossy_utf8`).
  std::string text() const;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // whole request
  std::optional<std::chrono::milliseconds> connect_timeout;     // default: libcurl's
  std::string user_agent;                                       // empty: no User-Agent header
  bool https_only = true;  // off: plain http is also allowed, to loopback hosts only
  bool follow_redirects = false;
  long max_redirects = 10;
  std::uint64_t max_body = kDefaultMaxBody;  // the largest answer body taken, in bytes
};

// Texts of the request log line of `send_logged`.
struct RequestLog {
  std::string_view target;
  std::string_view message;          // INFO, a response arrived (any status)
  std::string_view failure_message;  // WARN, no response head
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, HttpError> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and waits for the whole response. Any status is a response.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  // `send` with the request log line (see the top of this file).
  std::expected<HttpResponse, HttpError> send_logged(const HttpRequest& request,
                                                     const RequestLog& log) const;

 private:
  struct Shared;
  explicit HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared);

  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace vq::support::http
