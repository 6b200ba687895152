#include "adapters/tally/transport.hpp"

#include <curl/curl.h>

#include <cstring>

namespace vq::tally {
namespace {

constexpr const char* kUserAgent = "Velquor-Desktop/0.8.1";
constexpr std::size_t kMaxIdleHandles = 8;

struct Exchange {
  HttpAnswer answer;
  std::size_t limit = kMaxGatewayAnswer;
  bool too_big = false;
  long line_status = 0;      // of the status line being read
  bool header_seen = false;  // the final (not 1xx) answer's header is complete
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > ex->limit - ex->answer.body.size()) {
    ex->too_big = true;
    return 0;  // stops the transfer
  }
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
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex->line_status = ex->line_status * 10 + (line[i] - '0');
    }
  } else if (line == "\r\n" || line == "\n") {
    // An interim answer (100 Continue) is not the answer: a failure after it is still a failure
    // before the answer arrived.
    if (ex->line_status >= 200) ex->header_seen = true;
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

std::optional<std::string> HttpTransport::global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  return std::nullopt;
}

HttpTransport::HttpTransport(GatewayAddress address, std::chrono::milliseconds connect_timeout,
                             std::size_t max_answer)
    : address_(std::move(address)),
      url_(address_.url() + "/"),
      connect_timeout_(connect_timeout),
      max_answer_(max_answer) {}

HttpTransport::~HttpTransport() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpTransport::acquire() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpTransport::release(void* handle) {
  std::lock_guard lock(pool_mutex_);
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back(handle);
    return;
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::post(const std::string& body,
                                                           std::chrono::milliseconds timeout) {
  return perform(&body, timeout);
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::get(std::chrono::milliseconds timeout) {
  return perform(nullptr, timeout);
}

std::expected<HttpAnswer, HttpFailure> HttpTransport::perform(const std::string* body,
                                                              std::chrono::milliseconds timeout) {
  CURL* h = static_cast<CURL*>(acquire());
  if (!h) return std::unexpected(HttpFailure{HttpFailure::Request, "curl_easy_init failed"});
  curl_easy_reset(h);  // keeps the connection cache

  Exchange ex;
  ex.limit = max_answer_;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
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
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  release(h);

  if (rc == CURLE_OK) {
    ex.answer.status = status;
    return std::move(ex.answer);
  }
  std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (ex.too_big) message = "the answer is larger than " + std::to_string(ex.limit) + " bytes";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (ex.header_seen) {
    return std::unexpected(HttpFailure{HttpFailure::Body, std::move(message), status});
  }
  const bool connect_failed =
      rc == CURLE_COULDNT_CONNECT || (rc == CURLE_OPERATION_TIMEDOUT && connect_time == 0 &&
                                      status == 0 && message.find("onnect") != std::string::npos);
  return std::unexpected(HttpFailure{connect_failed ? HttpFailure::Connect : HttpFailure::Request,
                                     std::move(message)});
}

}  // namespace vq::tally
