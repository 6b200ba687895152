#pragma once
// The shell's text log: records of the shell and the libraries beneath it (window system, web view,
// HTTP), one line each, written to standard output and to a log file that is kept to a maximum size
// by starting it afresh when the next line would not fit. The program's structured events never
// come here (they go to the event log of support/log.hpp).
//
// Line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace vq::support {

class FileLog {
 public:
  struct Options {
    std::filesystem::path file;
    std::uintmax_t max_bytes = 40000;
    log::Level default_level = log::Level::Info;
    // A level for a target applies to that target and to targets that begin with it followed by
    // "::".
    std::vector<std::pair<std::string, log::Level>> target_levels;
    bool to_stdout = true;
  };

  // The libraries whose records are lowered to WARN: the window system (GTK), the web view
  // (WebKit), the HTTP client (curl), the web view's HTTP library (libsoup) and its network
  // companion (GLib-Net).
  static std::vector<std::pair<std::string, log::Level>> lowered_targets();

  // The options of the program's own file log: `folder`/Velquor.log, 40000 bytes, INFO, the lowered
  // targets, standard output too.
  static Options program_options(const std::filesystem::path& folder);

  // Opens (creating the folder and the file when missing) and, when the file is already at or above
  // the maximum size, starts it afresh.
  static std::expected<std::unique_ptr<FileLog>, std::string> open(Options options);

  bool enabled(log::Level level, std::string_view target) const;

  // Writes one record when its level passes. Failures to write are dropped silently.
  void write(log::Level level, std::string_view target, std::string_view message,
             std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

  // The current file size as bookkept (tests).
  std::uintmax_t size() const;

 private:
  explicit FileLog(Options options) : options_(std::move(options)) {}
  bool reopen(bool truncate);
  void rotate();

  Options options_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;

 public:
  ~FileLog();
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;
};

// "[2026-06-05][14:22:03][target][INFO] message\n"
std::string format_file_log_line(std::chrono::system_clock::time_point when, log::Level level,
                                 std::string_view target, std::string_view message);

}  // namespace vq::support
