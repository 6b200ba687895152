#pragma once
// HTTP/1.1 over libcurl to the Tally gateway: plain http only, never through a proxy, no redirects,
// kept-alive connections reused through a small pool of handles. The pool's lock is held only to
// take or return a handle, never across a request.
//
// An answer is taken whole (post, get) or as it arrives (post_streamed). A streamed transfer has no
// thread of its own: it moves only while its reader asks for more, on the reader's thread, so the
// bytes held are those the reader has not taken yet and what the socket buffers meanwhile.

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

class HttpTransport;

// An answer whose header has arrived and whose body is being received. It holds one of the
// transport's handles until it is destroyed, and must not outlive the transport; a body left
// unread closes its connection.
class HttpBodyStream {
 public:
  ~HttpBodyStream();
  HttpBodyStream(const HttpBodyStream&) = delete;
  HttpBodyStream& operator=(const HttpBodyStream&) = delete;

  long status() const;
  const std::string& content_type() const;
  // The body's length as the header gives it (0 when it does not).
  std::size_t expected_size() const;

  // More of the body: at least `want` bytes unless the body ends first, and whatever else has
  // arrived. The view is valid until the next call. Empty once the body has ended, and failure()
  // then tells whether it arrived whole.
  std::string_view next(std::size_t want);
  // Set when the body ended without arriving whole: cut off, over the size limit, too slow.
  const std::optional<HttpFailure>& failure() const { return failure_; }

 private:
  friend class HttpTransport;
  struct State;
  explicit HttpBodyStream(std::unique_ptr<State> state);
  // Moves the transfer on until `want` bytes wait to be taken (or the header has arrived) or it
  // has ended.
  void run(std::size_t want, bool until_header);
  // Records the transfer's end with libcurl's result code.
  void end_transfer(int code);

  std::unique_ptr<State> state_;
  std::optional<HttpFailure> failure_;
};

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
  // POSTs `body` like post() and returns once the answer's header has arrived; its body is read
  // from the stream. `body` must outlive the stream. Fails as post() fails before an answer.
  std::expected<std::unique_ptr<HttpBodyStream>, HttpFailure> post_streamed(
      const std::string& body, std::chrono::milliseconds timeout);

 private:
  friend class HttpBodyStream;
  // An easy handle and the multi handle that drives it and keeps its connections.
  struct Handle {
    void* easy;
    void* multi;
  };
  std::expected<std::unique_ptr<HttpBodyStream>, HttpFailure> open(
      const std::string* body, std::chrono::milliseconds timeout);
  std::expected<HttpAnswer, HttpFailure> perform(const std::string* body,
                                                 std::chrono::milliseconds timeout);
  std::optional<Handle> acquire();
  void release(Handle handle);

  GatewayAddress address_;
  std::string url_;
  std::chrono::milliseconds connect_timeout_;
  std::size_t max_answer_;
  std::mutex pool_mutex_;
  std::vector<Handle> idle_;
};

}  // namespace vq::tally
