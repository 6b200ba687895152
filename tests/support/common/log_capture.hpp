#pragma once
// Captures the event log's JSON lines while it lives (instead of writing them to standard output),
// with its own filter ("trace" unless told otherwise) so that nothing escapes a secret scan.
// Restores the previous filter and output when it ends. One capture at a time.

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/log.hpp"

namespace vq::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Each line parsed (lines that are not JSON are skipped, which a test of the format would
  // notice).
  std::vector<support::Json> events() const;
  // Events whose message is `message`.
  std::vector<support::Json> with_message(std::string_view message) const;
  // Waits (real time) until an event with `message` was captured.
  bool wait_for_message(std::string_view message,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<support::log::Directive> previous_filter_;
  support::log::LineSink previous_sink_;
};

// Fails the current test for every secret found in any line, raw or in its JSON-escaped form. Empty
// secrets are ignored.
void expect_no_secret(const std::vector<std::string>& lines,
                      std::initializer_list<std::string_view> secrets);
void expect_no_secret(const std::vector<std::string>& lines,
                      const std::vector<std::string>& secrets);

}  // namespace vq::test
