/*
 * Holds one process-wide file log behind a mutex and passes records to it, or falls back to
 * standard error while none is attached.
 */
#include "platform/shell_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace vq::platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<support::FileLog> g_log;
}  // namespace

void attach_file_log(std::shared_ptr<support::FileLog> log) {
  std::lock_guard lock(g_mutex);
  g_log = std::move(log);
}

void shell_log(support::log::Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<support::FileLog> log;
  {
    // Copying the pointer under the lock keeps the log alive if another thread detaches it, and
    // the write then runs unlocked.
    std::lock_guard lock(g_mutex);
    log = g_log;
  }
  if (log) {
    log->write(level, target, message);
    return;
  }
  if (level >= support::log::Level::Warn) {
    std::string line = "[" + std::string(target) + "][" + support::log::level_name(level) + "] " +
                       std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace vq::platform
