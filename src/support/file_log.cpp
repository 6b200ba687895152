/*
 * Appends one-line text records to a log file and, when asked, to standard output, holding the
 * file to a byte limit by starting it over. A log comes from open, which makes the parent folder,
 * opens the file and rotates it at once if it is already full. After that, write filters by level,
 * formats and echoes the line, then under the mutex rotates or reopens as needed and appends. The
 * descriptor and the bookkept size are guarded by that mutex; the options do not change after
 * construction, so the level check reads them without it.
 */
#include "support/file_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vq::support {

namespace {

// A single write call may take only part of the data, so the written part is cut off and the rest
// tried again. An interrupting signal just repeats the call; another error drops what is left.
void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The entry "curl" covers "curl" and "curl::easy" but not "curlew", since a longer target must go
// on with "::".
bool target_covers(std::string_view entry, std::string_view target) {
  if (target == entry) return true;
  return target.size() >= entry.size() + 2 && target.starts_with(entry) &&
         target.substr(entry.size(), 2) == "::";
}

}  // namespace

std::string format_file_log_line(std::chrono::system_clock::time_point when, log::Level level,
                                 std::string_view target, std::string_view message) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the remainder between 0 and 24 hours, even for times
  // before 1970.
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{floor<seconds>(when - day)};
  char buf[48];
  const int n = std::snprintf(
      buf, sizeof buf, "[%04d-%02u-%02u][%02d:%02d:%02d][", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
      static_cast<int>(hms.seconds().count()));
  std::string line(buf, static_cast<std::size_t>(n));
  // The 12 spare bytes hold "][", "] " and the newline, which take 5, and leave 7 for the level
  // name.
  line.reserve(line.size() + target.size() + message.size() + 12);
  line += target;
  line += "][";
  line += log::level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

std::vector<std::pair<std::string, log::Level>> FileLog::lowered_targets() {
  return {{"Gtk", log::Level::Warn},
          {"WebKit", log::Level::Warn},
          {"curl", log::Level::Warn},
          {"libsoup", log::Level::Warn},
          {"GLib-Net", log::Level::Warn}};
}

FileLog::Options FileLog::program_options(const std::filesystem::path& folder) {
  Options o;
  o.file = folder / "Velquor.log";
  o.target_levels = lowered_targets();
  return o;
}

std::expected<std::unique_ptr<FileLog>, std::string> FileLog::open(Options options) {
  std::error_code ec;
  if (options.file.has_parent_path()) {
    std::filesystem::create_directories(options.file.parent_path(), ec);
    if (ec) return std::unexpected("could not create the log folder: " + ec.message());
  }
  std::unique_ptr<FileLog> log(new FileLog(std::move(options)));
  // Declared after the log pointer, so on a failed open the mutex is unlocked before the object
  // that holds it is destroyed.
  std::lock_guard lock(log->mutex_);
  if (!log->reopen(false)) {
    return std::unexpected("could not open the log file " + log->options_.file.string() + ": " +
                           std::strerror(errno));
  }
  if (log->size_ >= log->options_.max_bytes) log->rotate();
  return log;
}

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Runs with the mutex held, as does rotate. The size is read back from the file, so text left by
// an earlier run counts towards the limit.
bool FileLog::reopen(bool truncate) {
  if (fd_ >= 0) ::close(fd_);
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  fd_ = ::open(options_.file.c_str(), flags, 0600);
  if (fd_ < 0) {
    size_ = 0;
    return false;
  }
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return true;
}

// Keep one: the full file is deleted and a new, empty one is begun under the same name.
void FileLog::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Cleared because reopen closes a descriptor that is not negative; the same number closed
    // twice could by then belong to another file.
    fd_ = -1;
  }
  ::unlink(options_.file.c_str());
  reopen(true);
}

// The longest covering entry wins whatever the list order: with "curl" at Warn and "curl::tls" at
// Debug, "curl::tls::x" gets Debug. With no match the default level applies.
bool FileLog::enabled(log::Level level, std::string_view target) const {
  log::Level threshold = options_.default_level;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [entry, lvl] : options_.target_levels) {
    if (target_covers(entry, target) && (!found || entry.size() > best)) {
      threshold = lvl;
      best = entry.size();
      found = true;
    }
  }
  return static_cast<int>(level) >= static_cast<int>(threshold);
}

void FileLog::write(log::Level level, std::string_view target, std::string_view message,
                    std::chrono::system_clock::time_point when) {
  if (!enabled(level, target)) return;
  const std::string line = format_file_log_line(when, level, target, message);
  // Under the event log's standard-output lock: lines of the two logs never interleave.
  if (options_.to_stdout) log::write_stdout(line);
  std::lock_guard lock(mutex_);
  // With a limit of 40000 and 39950 bytes held, a line of 50 still fits and one of 51 starts a new
  // file. An empty file is not rotated, so a line longer than the limit is still written.
  if (size_ > 0 && size_ + line.size() > options_.max_bytes) rotate();
  // A rotation that could not open its new file leaves no descriptor, so each later record tries
  // again here.
  if (fd_ < 0 && !reopen(false)) return;
  write_fd(fd_, line);
  size_ += line.size();
}

std::uintmax_t FileLog::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace vq::support
