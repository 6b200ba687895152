/*
 * Sends HTTP requests through libcurl and returns either a response or a typed error. A client
 * comes from create, which sets up a share handle so that its transfers reuse connections, DNS
 * results and TLS sessions under locks. Each send checks the request, then configures a fresh easy
 * handle whose callbacks pull upload chunks from the request and fill a receive record on the
 * caller's stack while the blocking transfer runs. A failure before the final response head is
 * returned as an error; a later one comes back inside the response. Query strings are left out of
 * the logged path and scrubbed from transfer errors.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::support::http {

namespace {

using Clock = std::chrono::steady_clock;

bool is_visible_ascii_or_tab(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

HttpError invalid(std::string message) {
  return HttpError{HttpError::InvalidRequest, std::move(message), 0};
}

// Removes every occurrence of `secret` (a query string) from a text that may reach a log.
std::string redact(std::string text, std::string_view secret) {
  // An empty string is found at every position, so without this return the loop below would insert
  // text without end.
  if (secret.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "[redacted]");
    // Steps over the 10 characters of "[redacted]". Searching inside the replacement would loop
    // forever for a secret such as "red".
    pos += 10;
  }
  return text;
}

// libcurl must be initialised before its other functions are used; call_once makes clients created
// at the same time wait for the first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one URL handle. A copy would free it twice, so the struct holding it is filled in place
// through a reference. A part the URL lacks, such as a query, reads as nullopt.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// Upload cursor for one form part: `pos` counts within the current chunk, `delivered` across all
// chunks since the start or the last rewind. The source and the chunk's bytes are borrowed.
struct StreamState {
  const ChunkSource* source = nullptr;
  std::span<const std::uint8_t> current;
  std::size_t pos = 0;
  std::uint64_t delivered = 0;
  bool failed = false;
};

// Fills libcurl's buffer from at most one chunk per call. For a length of 10 in chunks of 6 and 4
// and a buffer of 8, the calls return 6, 4 and then 0, which libcurl takes as the end of the part.
size_t stream_read(char* buffer, size_t size, size_t nitems, void* arg) {
  auto* st = static_cast<StreamState*>(arg);
  const std::size_t room = size * nitems;
  std::size_t written = 0;
  while (written < room && st->delivered < st->source->length) {
    if (st->pos >= st->current.size()) {
      if (written > 0) break;  // hand over what we have before taking the next chunk
      st->current = st->source->next ? st->source->next() : std::span<const std::uint8_t>{};
      st->pos = 0;
      if (st->current.empty()) {
        st->failed = true;  // the source ended before its declared length
        return CURL_READFUNC_ABORT;
      }
      // Checked before any of the chunk is copied: with 6 of 10 bytes delivered, a chunk of 5
      // would make 11, so none of it is sent.
      if (st->delivered + st->current.size() > st->source->length) {
        st->failed = true;  // more bytes than declared
        return CURL_READFUNC_ABORT;
      }
    }
    const std::size_t n = std::min(room - written, st->current.size() - st->pos);
    std::memcpy(buffer + written, st->current.data() + st->pos, n);
    st->pos += n;
    written += n;
    st->delivered += n;
  }
  return written;
}

// libcurl calls this when it has to send the body again, for instance after a redirect. Only a
// return to the start is supported.
int stream_seek(void* arg, curl_off_t offset, int origin) {
  auto* st = static_cast<StreamState*>(arg);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  // Nothing has been taken yet, so even a source without a rewind function can start over.
  if (st->delivered == 0 && st->pos == 0 && st->current.empty()) return CURL_SEEKFUNC_OK;
  if (!st->source->rewind || !st->source->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  st->current = {};
  st->pos = 0;
  st->delivered = 0;
  return CURL_SEEKFUNC_OK;
}

// What the callbacks gather about one transfer. `received` stays at or below `limit`, and
// `head_done` refers to the latest response head only.
struct Receive {
  HttpResponse response;
  Clock::time_point started;
  std::uint64_t limit = kDefaultMaxBody;
  std::uint64_t received = 0;
  bool too_big = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool sink_stopped = false;
  bool head_done = false;
  Clock::time_point head_at;
};

// libcurl passes one complete header line per call, including the status line and the blank line
// that ends a head. Returning the full count lets the transfer go on.
size_t on_header(char* data, size_t size, size_t nitems, void* arg) {
  auto* rx = static_cast<Receive*>(arg);
  const std::size_t n = size * nitems;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response head (after a 1xx, or a followed redirect) replaces the previous one.
    rx->response.headers.clear();
    // A redirect's own head was already marked done; without the reset its time would stand for an
    // answer that has not arrived yet.
    rx->head_done = false;
    int status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404. Without digits
      // there the status is 0.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    rx->response.status = status;
    return n;
  }
  if (line.empty()) {
    // A blank line after a 1xx head ends only an interim answer, so the head counts as done from
    // status 200 up.
    if (rx->response.status >= 200) {
      rx->head_done = true;
      rx->head_at = Clock::now();
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  rx->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// A count other than the one given stops the transfer (CURLE_WRITE_ERROR).
size_t on_body(char* data, size_t size, size_t nitems, void* arg) {
  auto* rx = static_cast<Receive*>(arg);
  const std::size_t n = size * nitems;
  // Subtracting avoids the overflow that adding could cause with a huge limit. With a limit of 100
  // and 90 received, a piece of 10 is taken and one of 11 stops the transfer, with no part of it
  // kept.
  if (n > rx->limit - rx->received) {
    rx->too_big = true;
    return 0;
  }
  rx->received += n;
  // With a sink the body goes there piece by piece and `response.body` stays empty; the size limit
  // counts either way.
  if (rx->sink && *rx->sink) {
    if (!(*rx->sink)(std::string_view(data, n))) {
      rx->sink_stopped = true;
      return 0;
    }
    return n;
  }
  rx->response.body.append(data, n);
  return n;
}

// Sorts libcurl's codes into the client's own kinds. A transfer stopped by the callbacks above
// falls to the default, Transport. An unsupported protocol is Refused because a followed redirect
// to a scheme that is not allowed ends with that code.
HttpError::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Refused;
    default:
      return HttpError::Transport;
  }
}

// Everything a request needs that is checked before libcurl runs.
struct Prepared {
  CurlUrl url;
  std::string path;   // for the log
  std::string query;  // never logged; scrubbed from error texts
  // The dash is logged when the request has no company header or its value has characters outside
  // visible ASCII, space and tab.
  std::string company = "-";
  // Kept apart from the error prepare returns: a malformed request goes back to the caller without
  // a log record, while a well-formed one that the rules forbid is logged with its path.
  std::optional<HttpError> refusal;  // logged as a failure
};

// Fills `p` and succeeds even for a forbidden URL, which then carries a refusal. Path, query and
// company are set before the scheme is judged, since logging and scrubbing that refusal need them.
std::expected<void, HttpError> prepare(const HttpRequest& req, const HttpClientOptions& opt,
                                       Prepared& p) {
  if (!is_token(req.method)) return std::unexpected(invalid("invalid HTTP method"));
  if (req.url.empty()) return std::unexpected(invalid("invalid URL: empty URL"));
  // Keeps a path such as "/a/../b" as written instead of shortening it to "/b"; the transfer sets
  // the matching option. No default scheme is asked for, so "example.org/x" is rejected as
  // invalid.
  const CURLUcode rc = curl_url_set(p.url.h, CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    return std::unexpected(invalid(std::string("invalid URL: ") + curl_url_strerror(rc)));
  }
  const auto scheme = p.url.get(CURLUPART_SCHEME);
  const auto host = p.url.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) {
    return std::unexpected(invalid("invalid URL: no scheme or host"));
  }
  p.path = p.url.get(CURLUPART_PATH).value_or("/");
  p.query = p.url.get(CURLUPART_QUERY).value_or("");
  for (const auto& h : req.headers) {
    if (!is_token(h.name)) return std::unexpected(invalid("invalid header name"));
    if (!is_field_value(h.value)) {
      // The value may be a secret: only the header's name goes into the message.
      return std::unexpected(invalid("invalid value for header `" + h.name + "`"));
    }
  }
  if (auto c = req.find_header("X-Company-Id"); c && is_visible_ascii_or_tab(*c)) {
    p.company = std::string(*c);
  }
  if (req.body && req.form) return std::unexpected(invalid("a request has one body"));
  if (req.form) {
    for (const auto& part : *req.form) {
      // Only streamed parts need a content type, and a missing one is refused like a malformed
      // one. Plain text parts are not checked here.
      if (part.content) {
        if (!part.content_type || !is_valid_media_type(*part.content_type)) {
          return std::unexpected(invalid("invalid content type for form part `" + part.name + "`"));
        }
      }
    }
  }
  const std::string s = ascii_lower(*scheme);
  if (s == "https") return {};
  if (s == "http") {
    if (opt.https_only) {
      p.refusal = HttpError{HttpError::Refused, "plain http is not allowed (https only)", 0};
    } else if (!is_loopback_host(*host)) {
      p.refusal = HttpError{HttpError::Refused, "plain http is allowed only to loopback hosts", 0};
    }
    return {};
  }
  p.refusal = HttpError{HttpError::Refused, "URL scheme `" + s + "` is not allowed", 0};
  return {};
}

// Owns the handle and what it refers to. libcurl does not copy the header list or the form, so
// both must live until the transfer is over.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~Easy() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::string HttpError::debug() const {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumerators.
  static constexpr std::array<const char*, 6> names{"InvalidRequest", "Refused", "Connect",
                                                    "Timeout",        "Tls",     "Transport"};
  return std::string(names[static_cast<std::size_t>(kind)]) + "(" + debug_quoted(message) + ")";
}

// ---- Chunk sources and form parts ---------------------------------------------------------------

ChunkSource chunks_of(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                      std::size_t chunk_size,
                      std::function<void(std::uint64_t, std::uint64_t)> on_take) {
  // Shared by the `next` and `rewind` closures, so both move the same offset, and the bytes live
  // as long as either closure does.
  struct State {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t chunk;
    std::function<void(std::uint64_t, std::uint64_t)> on_take;
    std::size_t offset = 0;
  };
  auto st = std::make_shared<State>();
  // A null pointer is treated as an empty body: the length is 0 and the first call to `next` gives
  // an empty span.
  st->bytes = bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>();
  // A chunk size of 0 means everything in one piece. With 2500 bytes and a size of 1000 the chunks
  // are 1000, 1000 and 500, and `on_take` sees 1000, 2000 and 2500 as the running total.
  st->chunk = chunk_size == 0 ? std::max<std::size_t>(st->bytes->size(), 1) : chunk_size;
  st->on_take = std::move(on_take);
  ChunkSource src;
  src.length = st->bytes->size();
  src.next = [st]() -> std::span<const std::uint8_t> {
    const std::size_t total = st->bytes->size();
    if (st->offset >= total) return {};
    const std::size_t n = std::min(st->chunk, total - st->offset);
    std::span<const std::uint8_t> out(st->bytes->data() + st->offset, n);
    st->offset += n;
    if (st->on_take) st->on_take(st->offset, total);
    return out;
  };
  // Progress reported through `on_take` starts again from the beginning after this.
  src.rewind = [st]() {
    st->offset = 0;
    return true;
  };
  return src;
}

FormPart FormPart::text(std::string name, std::string value) {
  FormPart p;
  p.name = std::move(name);
  p.value = std::move(value);
  return p;
}

// Setting `content` is what marks the part as streamed: the sender then uses the read callback and
// ignores `value`.
FormPart FormPart::file(std::string name, std::string file_name, std::string content_type,
                        ChunkSource content) {
  FormPart p;
  p.name = std::move(name);
  p.file_name = std::move(file_name);
  p.content_type = std::move(content_type);
  p.content = std::move(content);
  return p;
}

// ---- Requests and responses ---------------------------------------------------------------------

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  // Appends without replacing: a name added twice is sent twice, and find_header returns the
  // first.
  headers.push_back(Header{std::move(name), std::move(value)});
  return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
  return header("Authorization", "Bearer " + std::string(token));
}

// Serialises before changing anything, so a failure leaves the body and headers as they were. Each
// success adds another Content-Type header.
std::expected<void, HttpError> HttpRequest::json_body(const Json& value) {
  auto text = try_dump(value);
  if (!text) return std::unexpected(invalid("request body cannot be serialised: " + text.error()));
  body = std::move(*text);
  header("Content-Type", "application/json");
  return {};
}

// Names compare without regard to ASCII case. The view points into the stored header and is valid
// only while that header is unchanged.
std::optional<std::string_view> HttpRequest::find_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string HttpResponse::text() const { return support::lossy_utf8(body); }

// ---- Client -------------------------------------------------------------------------------------

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's enum, so a DNS lookup does not
  // wait for the connection pool.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The body runs before the members are destroyed, so the mutexes still exist when the cleanup
  // calls the lock functions.
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  // The requested access mode is ignored: readers lock exclusively too, which suits an unlock
  // callback that is not told the mode.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

// Defined here, where Shared is a complete type, because the unique_ptr needs that to delete it.
HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(
    HttpClientOptions options) {
  global_init();
  if (options.timeout.count() <= 0) {
    return std::unexpected(HttpError{HttpError::InvalidRequest, "the time limit must be positive"});
  }
  if (!is_field_value(options.user_agent)) {
    return std::unexpected(HttpError{HttpError::InvalidRequest, "invalid user agent"});
  }
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) {
    return std::unexpected(HttpError{HttpError::Transport, "cannot create the connection pool"});
  }
  CURLSH* sh = shared->share;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // The address of the heap object stays the same when the unique_ptr is later moved into the
  // client, so this pointer remains valid.
  curl_share_setopt(sh, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data d :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    // A kind of data that this libcurl cannot share makes the whole creation fail; the early
    // return frees the share handle through Shared.
    if (const CURLSHcode rc = curl_share_setopt(sh, CURLSHOPT_SHARE, d); rc != CURLSHE_OK) {
      return std::unexpected(
          HttpError{HttpError::Transport, curl_share_strerror(rc), static_cast<int>(rc)});
    }
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  return send_logged(request, RequestLog{});
}

// Blocks until the transfer ends. Everything it changes in the client lies behind the share's
// locks; the remaining state belongs to this call. An empty log target turns logging off.
std::expected<HttpResponse, HttpError> HttpClient::send_logged(const HttpRequest& request,
                                                               const RequestLog& log) const {
  Prepared p;
  if (auto ok = prepare(request, options_, p); !ok) return std::unexpected(std::move(ok.error()));
  const bool logging = !log.target.empty();

  // Errors that replace the response pass through here once the request is prepared, so scrubbing
  // the query and writing the warning happen in one place.
  auto fail = [&](HttpError e,
                  std::chrono::milliseconds elapsed) -> std::expected<HttpResponse, HttpError> {
    e.message = redact(std::move(e.message), p.query);
    if (logging) {
      VQ_WARN(log.target, log.failure_message, {"method", request.method}, {"path", p.path},
              {"x_company_id", p.company},
              {"elapsed_ms", static_cast<std::int64_t>(elapsed.count())}, {"error", e.message});
    }
    return std::unexpected(std::move(e));
  };
  if (p.refusal) return fail(*p.refusal, std::chrono::milliseconds(0));

  Easy easy;
  if (!easy.h) return std::unexpected(HttpError{HttpError::Transport, "cannot create a transfer"});
  CURL* h = easy.h;
  // Starts empty so that curl_error can tell whether libcurl wrote a detailed message or its
  // general text for the code is needed.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Receive rx;
  rx.limit = request.max_body.value_or(options_.max_body);
  rx.sink = request.body_sink ? &request.body_sink : nullptr;
  // libcurl keeps raw pointers to these states. Holding each by unique_ptr keeps its address fixed
  // while the vector grows.
  std::vector<std::unique_ptr<StreamState>> streams;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // The handle is used, not copied. `p` is declared before `easy` and therefore outlives it.
  curl_easy_setopt(h, CURLOPT_CURLU, p.url.h);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
  // Stricter than the first request: a loopback http address may be called directly, but a
  // followed redirect must lead to https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // never a proxy from the environment
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  const auto timeout = request.timeout.value_or(options_.timeout);
  // libcurl reads 0 as no time limit, so a request's limit of zero or less becomes 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(timeout.count(), 1)));
  if (options_.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout->count()));
  }
  if (!options_.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &rx);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rx);

  for (const auto& hd : request.headers) {
    // In libcurl's header list "Name:" with nothing after it removes a header, while "Name;" sends
    // it with an empty value.
    const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // Removes the "Expect: 100-continue" that libcurl may add for larger bodies, so an upload does
  // not wait for an interim answer.
  easy.headers = curl_slist_append(easy.headers, "Expect:");

  const std::string& method = request.method;
  const bool has_content_type = request.find_header("Content-Type").has_value();
  if (request.form) {
    easy.mime = curl_mime_init(h);
    for (const auto& part : *request.form) {
      curl_mimepart* mp = curl_mime_addpart(easy.mime);
      curl_mime_name(mp, part.name.c_str());
      if (part.content) {
        auto st = std::make_unique<StreamState>();
        // Points into the request, which has to stay unchanged until the transfer returns.
        st->source = &*part.content;
        curl_mime_data_cb(mp, static_cast<curl_off_t>(part.content->length), &stream_read,
                          &stream_seek, nullptr, st.get());
        streams.push_back(std::move(st));
        if (part.file_name) curl_mime_filename(mp, part.file_name->c_str());
        if (part.content_type) curl_mime_type(mp, part.content_type->c_str());
      } else {
        curl_mime_data(mp, part.value.data(), part.value.size());
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, easy.mime);
    // A form makes libcurl send a POST; this replaces only the method word and leaves the body
    // handling alone.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
    // A null pointer would make libcurl ask a read callback for the body. A pointer to an empty
    // string with size 0 sends an empty body instead.
    static const char kEmpty[] = "";
    const char* data = request.body ? request.body->data() : kEmpty;
    const auto size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    // The explicit size lets a body contain zero bytes, which would otherwise end it early.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl would label a posted body as a url-encoded form.
    if (!has_content_type) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  } else if (method == "HEAD") {
    // A HEAD sent merely as a custom method would leave libcurl waiting for a body that never
    // comes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  rx.started = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const auto now = Clock::now();
  // Time to the final response head, without the body; if no such head arrived, the time of the
  // whole attempt.
  const auto to_head = std::chrono::duration_cast<std::chrono::milliseconds>(
      (rx.head_done ? rx.head_at : now) - rx.started);

  // Later assignments win, so a cause noted by the callbacks replaces libcurl's general text. The
  // kind still comes from the code: an oversized answer is a Transport error.
  auto curl_error = [&](CURLcode code) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    for (const auto& st : streams) {
      if (st->failed) text = "the upload stream did not give its declared length";
    }
    if (rx.too_big) text = "the answer is larger than " + std::to_string(rx.limit) + " bytes";
    if (rx.sink_stopped) text = "the answer's receiver stopped the transfer";
    // Scrubbed here as well because a body error is stored in the response without passing through
    // `fail`.
    return HttpError{kind_of(code), redact(std::move(text), p.query), static_cast<int>(code)};
  };

  if (rc != CURLE_OK && !rx.head_done) return fail(curl_error(rc), to_head);
  if (rc == CURLE_OK && !rx.head_done) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    rx.response.status = static_cast<int>(code);
  }
  rx.response.elapsed_to_head = to_head;
  // The status and headers have arrived, so they are returned with the error beside them. If a 200
  // answer exceeds the limit, the caller sees status 200, the part of the body accepted so far and
  // `body_error`, which it must check before using the body.
  if (rc != CURLE_OK) rx.response.body_error = curl_error(rc);
  if (logging) {
    VQ_INFO(log.target, log.message, {"method", method}, {"path", p.path},
            {"x_company_id", p.company}, {"status", rx.response.status},
            {"elapsed_ms", static_cast<std::int64_t>(to_head.count())});
  }
  // A member of a local object is not moved implicitly; without std::move the whole body would be
  // copied.
  return std::move(rx.response);
}

}  // namespace vq::support::http
