#pragma once
// HTTP/1.1 over libcurl to the Tally gateway: plain http only, never through a proxy, no redirects,
// kept-alive connections reused through a small pool of easy handles. The pool's lock is held only
// to take or return a handle, never across a request.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/tally/config.hpp"

namespace vq::tally {

struct HttpAnswer {
  long status = 0;
  std::string content_type;
  std::string body;
};

struct HttpFailure {
  enum Kind {
    Connect,  // the connection was not opened
    Request,  // any other failure before an answer header arrived
    Body,     // the answer header arrived, its body could not be read
  };
  Kind kind = Request;
  std::string message;
  long status = 0;  // Body only
};

// The largest answer taken from the gateway: far above a year's export of a large company, so that
// whatever else listens on the port cannot make the program hold gigabytes. A larger answer fails
// as a body that could not be read.
inline constexpr std::size_t kMaxGatewayAnswer = 512u * 1024 * 1024;

class HttpTransport {
 public:
  // Fails with the library's text when libcurl cannot be initialised.
  static std::optional<std::string> global_init();

  HttpTransport(GatewayAddress address, std::chrono::milliseconds connect_timeout,
                std::size_t max_answer = kMaxGatewayAnswer);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // POSTs `body` as "text/xml; charset=utf-8".
  std::expected<HttpAnswer, HttpFailure> post(const std::string& body,
                                              std::chrono::milliseconds timeout);
  // GETs the gateway's root.
  std::expected<HttpAnswer, HttpFailure> get(std::chrono::milliseconds timeout);

 private:
  std::expected<HttpAnswer, HttpFailure> perform(const std::string* body,
                                                 std::chrono::milliseconds timeout);
  void* acquire();
  void release(void* handle);

  GatewayAddress address_;
  std::string url_;
  std::chrono::milliseconds connect_timeout_;
  std::size_t max_answer_;
  std::mutex pool_mutex_;
  std::vector<void*> idle_;
};

}  // namespace vq::tally
