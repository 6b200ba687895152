/*
 * Redirects the log's line sink into a vector for the lifetime of an object, and scans such lines
 * for secrets. The constructor swaps in its own filter and sink, and the destructor puts the
 * previous ones back; in between, logged lines are appended under a mutex, so threads may log
 * while a test reads. The readers build on one another: lines are copied out, parsed as JSON, then
 * picked by message, which keeps the lock short.
 */
#include "support/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/text.hpp"

namespace vq::test {

LogCapture::LogCapture(std::string_view filter) {
  previous_filter_ = support::log::get_filter();
  auto parsed = support::log::parse_filter(filter);
  // A filter text that does not parse leaves the current filter in force.
  support::log::set_filter(parsed ? *parsed : support::log::get_filter());
  previous_sink_ = support::log::set_line_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  // The sink captures `this`, so it has to be replaced before the members it writes to are
  // destroyed.
  support::log::set_line_sink(std::move(previous_sink_));
  support::log::set_filter(previous_filter_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<support::Json> LogCapture::events() const {
  std::vector<support::Json> out;
  for (const auto& line : lines()) {
    auto parsed = support::parse_json_strict(line);
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

std::vector<support::Json> LogCapture::with_message(std::string_view message) const {
  std::vector<support::Json> out;
  for (auto& e : events()) {
    const auto& fields = e["fields"];
    if (fields.is_object() && fields.contains("message") && fields["message"] == message) {
      out.push_back(std::move(e));
    }
  }
  return out;
}

bool LogCapture::wait_for_message(std::string_view message,
                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!with_message(message).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline: a zero timeout still checks once, and a message that came
  // during the final sleep counts.
  return !with_message(message).empty();
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void expect_no_secret(const std::vector<std::string>& lines,
                      const std::vector<std::string>& secrets) {
  // A JSON string's contents without its quotes.
  auto json_inner = [](std::string_view text) {
    std::string quoted;
    support::append_json_string(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
  };
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    // As written in a field, and as written inside the debug form of a value (an event, an error)
    // that is itself a field.
    const std::string debug = support::debug_quoted(secret);
    // For the secret a"b the three forms are a"b, a\"b and a\\\"b.
    const std::string forms[] = {secret, json_inner(secret),
                                 json_inner(std::string_view(debug).substr(1, debug.size() - 2))};
    for (const auto& line : lines) {
      for (const auto& form : forms) {
        if (line.find(form) != std::string::npos) {
          ADD_FAILURE() << "secret \"" << secret << "\" found in log line: " << line;
          // One report per secret and line is enough, even when several forms match.
          break;
        }
      }
    }
  }
}

void expect_no_secret(const std::vector<std::string>& lines,
                      std::initializer_list<std::string_view> secrets) {
  std::vector<std::string> list;
  for (auto s : secrets) list.emplace_back(s);
  expect_no_secret(lines, list);
}

}  // namespace vq::test
