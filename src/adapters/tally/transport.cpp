/*
 * Runs each HTTP exchange as one easy handle inside a multi handle of its own, while two callbacks
 * fill an Exchange record that the stream reads from. open() takes a handle pair from the pool,
 * resets and configures it, and drives the transfer until the header is in; run() moves it
 * further, and end_transfer() turns libcurl's result into a status and perhaps a failure. Whole
 * answers take the same path: perform() opens a stream and runs it to its end. Destroying the
 * stream detaches the transfer and gives the handles back.
 */
#include "adapters/tally/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vq::tally {
namespace {

constexpr const char* kUserAgent = "Velquor-Desktop/0.8.1";
// Caps the pairs kept for reuse, not the requests in flight: when ten exchanges overlap and then
// finish, eight pairs stay idle and two are closed.
constexpr std::size_t kMaxIdleHandles = 8;

// Both callbacks get its address as their user pointer, so it must not move during a transfer; it
// sits in the heap-allocated State, which stays put when its owner is moved.
struct Exchange {
  HttpAnswer answer;  // its body: what arrived and was not taken yet
  std::size_t limit = kMaxGatewayAnswer;
  // Counts bytes already handed out too, so the limit holds for the whole answer and not just for
  // what is buffered.
  std::size_t received = 0;
  bool too_big = false;
  long line_status = 0;      // of the status line being read
  bool header_seen = false;  // the final (not 1xx) answer's header is complete
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // received never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90
  // received, a piece of 10 is taken and one of 11 is refused whole.
  if (n > ex->limit - ex->received) {
    ex->too_big = true;
    return 0;  // stops the transfer
  }
  ex->received += n;
  ex->answer.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim answer) starts the headers over.
    ex->answer.content_type.clear();
    ex->line_status = 0;
    const auto sp = line.find(' ');
    // "HTTP/1.1 200 OK" gives 2, 20, 200. Without a space the status stays 0, which the test for
    // 200 and above then keeps from counting as an answer.
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex->line_status = ex->line_status * 10 + (line[i] - '0');
    }
  } else if (line == "\r\n" || line == "\n") {
    // An interim answer (100 Continue) is not the answer: a failure after it is still a failure
    // before the answer arrived.
    if (ex->line_status >= 200) {
      ex->header_seen = true;
      ex->answer.status = ex->line_status;
    }
  } else if (line.size() > 13 && strncasecmp(line.data(), "content-type:", 13) == 0) {
    std::string_view v = line.substr(13);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
      v.remove_suffix(1);
    ex->answer.content_type = std::string(v);
  }
  return n;
}

}  // namespace

struct HttpBodyStream::State {
  HttpTransport* owner = nullptr;
  HttpTransport::Handle handle{};
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Exchange ex;
  std::string handed;  // what the last next() gave
  bool attached = false;
  bool done = false;
};

HttpBodyStream::HttpBodyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The easy handle must let go of the header list and error buffer before these are freed, and
// release() comes last because another thread may take the pair at once. The callback pointers
// stay set until open() resets the handle.
HttpBodyStream::~HttpBodyStream() {
  State& s = *state_;
  CURL* h = static_cast<CURL*>(s.handle.easy);
  // Removed before its end, a transfer closes its connection: what is left of the body must not
  // be read as the next answer.
  if (s.attached) curl_multi_remove_handle(static_cast<CURLM*>(s.handle.multi), h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(s.headers);
  s.owner->release(s.handle);
}

long HttpBodyStream::status() const { return state_->ex.answer.status; }

const std::string& HttpBodyStream::content_type() const { return state_->ex.answer.content_type; }

// libcurl reports an unknown length as -1, which comes out as 0 here, just like a declared length
// of zero.
std::size_t HttpBodyStream::expected_size() const {
  curl_off_t length = -1;
  curl_easy_getinfo(static_cast<CURL*>(state_->handle.easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                    &length);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

void HttpBodyStream::end_transfer(int code) {
  State& s = *state_;
  s.done = true;
  CURL* h = static_cast<CURL*>(s.handle.easy);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  s.ex.answer.status = status;
  const auto rc = static_cast<CURLcode>(code);
  // A completed transfer is no failure whatever its status: a 404 or 500 is an answer for the
  // caller to judge.
  if (rc == CURLE_OK) return;
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  std::string message = s.errbuf[0] ? std::string(s.errbuf) : std::string(curl_easy_strerror(rc));
  // When on_body refuses a piece, libcurl reports only a write error, so the real cause is put in
  // its place.
  if (s.ex.too_big) message = "the answer is larger than " + std::to_string(s.ex.limit) + " bytes";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (s.ex.header_seen) {
    failure_ = HttpFailure{HttpFailure::Body, std::move(message), status};
    return;
  }
  // A time-out has the same code in every phase. It counts as a connect failure only if no
  // connection was timed, no status came and the text mentions connecting; "onnect" matches either
  // case of the first letter.
  const bool connect_failed =
      rc == CURLE_COULDNT_CONNECT || (rc == CURLE_OPERATION_TIMEDOUT && connect_time == 0 &&
                                      status == 0 && message.find("onnect") != std::string::npos);
  failure_ =
      HttpFailure{connect_failed ? HttpFailure::Connect : HttpFailure::Request, std::move(message)};
}

void HttpBodyStream::run(std::size_t want, bool until_header) {
  State& s = *state_;
  auto* m = static_cast<CURLM*>(s.handle.multi);
  while (!s.done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      // end_transfer() takes its message from errbuf, so the multi handle's error text travels
      // that way; the code passed on just marks the failure.
      std::snprintf(s.errbuf, sizeof s.errbuf, "%s", curl_multi_strerror(mc));
      end_transfer(CURLE_RECV_ERROR);
      return;
    }
    // Tested before the byte count, so that a transfer which ends with enough bytes waiting is
    // still recorded as ended, along with its failure.
    if (running == 0) {
      CURLcode rc = CURLE_OK;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      }
      end_transfer(rc);
      return;
    }
    if (until_header ? s.ex.header_seen : s.ex.answer.body.size() >= want) return;
    // Wakes when the socket has something for the transfer, or at libcurl's next timer (its
    // time limits among them), whichever comes first.
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
}

std::string_view HttpBodyStream::next(std::size_t want) {
  State& s = *state_;
  // Without this the swap below would put the bytes given last time back into the body as if newly
  // arrived.
  s.handed.clear();
  // A request for 0 bytes still waits for one, so an empty result can only mean the end.
  want = std::max<std::size_t>(want, 1);
  if (s.ex.answer.body.size() < want) run(want, false);
  // The bytes change hands without a copy; the emptied string takes what arrives next.
  std::swap(s.handed, s.ex.answer.body);
  return s.handed;
}

std::optional<std::string> HttpTransport::global_init() {
  // The static runs the initialisation once, even under concurrent calls; later calls report the
  // same result.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  return std::nullopt;
}

// url_ is built from the member address_, which is declared and so initialised first; the
// parameter has been moved from by then.
HttpTransport::HttpTransport(GatewayAddress address, std::chrono::milliseconds connect_timeout,
                             std::size_t max_answer)
    : address_(std::move(address)),
      url_(address_.url() + "/"),
      connect_timeout_(connect_timeout),
      max_answer_(max_answer) {}

HttpTransport::~HttpTransport() {
  for (Handle h : idle_) {
    curl_easy_cleanup(static_cast<CURL*>(h.easy));
    curl_multi_cleanup(static_cast<CURLM*>(h.multi));
  }
}

std::optional<HttpTransport::Handle> HttpTransport::acquire() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      // The pair returned last is taken first, as its connection has been idle for the shortest
      // time.
      const Handle h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return std::nullopt;
  }
  return Handle{easy, multi};
}

void HttpTransport::release(Handle handle) {
  {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle.easy));
  curl_multi_cleanup(static_cast<CURLM*>(handle.multi));
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::post(const std::string& body,
                                                           std::chrono::milliseconds timeout) {
  return perform(&body, timeout);
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::get(std::chrono::milliseconds timeout) {
  return perform(nullptr, timeout);
}

std::expected<std::unique_ptr<HttpBodyStream>, HttpFailure> HttpTransport::post_streamed(
    const std::string& body, std::chrono::milliseconds timeout) {
  return open(&body, timeout);
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::perform(const std::string* body,
                                                              std::chrono::milliseconds timeout) {
  auto stream = open(body, timeout);
  if (!stream) return std::unexpected(std::move(stream.error()));
  HttpBodyStream& s = **stream;
  // No body reaches this size, so run() returns only once the transfer has ended and the answer
  // can be moved out.
  s.run(std::numeric_limits<std::size_t>::max(), false);
  if (s.failure()) return std::unexpected(*s.failure());
  return std::move(s.state_->ex.answer);
}

std::expected<std::unique_ptr<HttpBodyStream>, HttpFailure> HttpTransport::open(
    const std::string* body, std::chrono::milliseconds timeout) {
  const auto handle = acquire();
  if (!handle) return std::unexpected(HttpFailure{HttpFailure::Request, "curl_easy_init failed"});
  auto state = std::make_unique<HttpBodyStream::State>();
  state->owner = this;
  state->handle = *handle;
  state->ex.limit = max_answer_;
  CURL* h = static_cast<CURL*>(handle->easy);
  curl_easy_reset(h);  // keeps the connection cache, which the multi handle holds

  curl_slist*& headers = state->headers;
  // A name without a value makes libcurl drop the header, so a large POST does not wait for 100
  // Continue.
  headers = curl_slist_append(headers, "Expect:");
  if (body) headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");

  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY,
                   "");  // an http_proxy in the environment must not re-route loopback
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  // Covers the whole transfer, including the time a streamed reader spends between calls to
  // next().
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state->ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state->ex);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  // From here the stream's destructor cleans up on each early return; attached is still false, so
  // a failed add is not followed by a removal.
  std::unique_ptr<HttpBodyStream> stream(new HttpBodyStream(std::move(state)));
  if (curl_multi_add_handle(static_cast<CURLM*>(handle->multi), h) != CURLM_OK) {
    return std::unexpected(HttpFailure{HttpFailure::Request, "curl_multi_add_handle failed"});
  }
  stream->state_->attached = true;
  stream->run(0, true);
  // A failure after the header stays in the stream, so the caller can still read the status and
  // the part of the body that arrived.
  if (stream->failure() && stream->failure()->kind != HttpFailure::Body) {
    return std::unexpected(*stream->failure());
  }
  return stream;
}

}  // namespace vq::tally
