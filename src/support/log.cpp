#include "support/log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/time.hpp"

namespace vq::support::log {

namespace detail {
// Before `init_logging` the default filter is in force; its most verbose level is DEBUG.
std::atomic<int> max_level{static_cast<int>(Level::Debug)};
}  // namespace detail

namespace {

constexpr int kOff = static_cast<int>(Level::Error) + 1;

struct Filter {
  std::vector<Directive> directives;  // longest target first
};

std::vector<Directive> sorted(std::vector<Directive> directives) {
  std::stable_sort(
      directives.begin(), directives.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return directives;
}

const Filter* default_filter() {
  static const Filter* filter = new Filter{sorted(*parse_filter(kDefaultFilter))};
  return filter;
}

// Filters are never freed: a reader on another thread may still hold the previous one. They are
// replaced only at start-up and in tests.
std::atomic<const Filter*> g_filter{nullptr};

const Filter* current_filter() {
  const Filter* f = g_filter.load(std::memory_order_acquire);
  return f ? f : default_filter();
}

// The standard-output lock: every whole-line writer to standard output takes it.
std::mutex g_output_mutex;
LineSink g_sink;  // guarded by g_output_mutex

struct OpenSpan {
  std::string object;  // the rendered span object, {"field":...,"name":"..."}
};
thread_local std::vector<OpenSpan> t_spans;

void append_digits(std::string& out, long long value, int width) {
  char buf[24];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ", written digit by digit: this runs for every written event.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const long long micros = duration_cast<microseconds>(when - day).count();
  const long long secs = micros / 1000000;
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    out += format_rfc3339(when, FractionDigits::Micros);
    return;
  }
  append_digits(out, year, 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  append_digits(out, secs / 3600, 2);
  out.push_back(':');
  append_digits(out, secs / 60 % 60, 2);
  out.push_back(':');
  append_digits(out, secs % 60, 2);
  out.push_back('.');
  append_digits(out, micros % 1000000, 6);
  out.push_back('Z');
}

template <class I>
void append_integer(std::string& out, I value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::optional<Level> level_from_text(std::string_view text, bool& off) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  off = false;
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") {
    off = true;
    return std::nullopt;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void append_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          append_json_string(out, kAbsentValue);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(v)) {
            fmt::format_to(std::back_inserter(out), "{}", v);
          } else {
            append_json_string(out, fmt::format("{}", v));
          }
        } else {
          append_integer(out, v);
        }
      },
      value.storage());
}

// `reserved` is the member the line itself writes beside the fields ("message" in an event's
// fields, "name" in a span object); a field of that name is written as "<name>_field" so that no
// member appears twice.
void append_fields(std::string& out, std::span<const Field> fields, std::string_view reserved) {
  for (const auto& f : fields) {
    out.push_back(',');
    if (f.name == reserved) {
      append_json_string(out, std::string(f.name) + "_field");
    } else {
      append_json_string(out, f.name);
    }
    out.push_back(':');
    append_value(out, f.value);
  }
}

// Standard output may be a pipe whose reader has gone (a launcher that ended, a `| head`): the
// write then raises SIGPIPE, whose default ends the process. It is held back on this thread for
// the write, and one that the write raised is taken away again, so only the line is lost.
void write_all(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;  // a line that cannot be written is dropped
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void deliver(std::string_view line) {
  std::lock_guard lock(g_output_mutex);
  if (g_sink) {
    g_sink(line);
  } else {
    write_all(STDOUT_FILENO, line);
  }
}

void render_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields) {
  out.clear();
  out += "{\"timestamp\":\"";
  append_timestamp(out, when);
  out += "\",\"level\":\"";
  out += level_name(level);
  out += "\",\"fields\":{\"message\":";
  append_json_string(out, message);
  append_fields(out, std::span<const Field>(fields.begin(), fields.size()), "message");
  out += "},\"target\":";
  append_json_string(out, target);
  if (!t_spans.empty()) {
    out += ",\"span\":";
    out += t_spans.back().object;
    out += ",\"spans\":[";
    for (std::size_t i = 0; i < t_spans.size(); ++i) {
      if (i) out.push_back(',');
      out += t_spans[i].object;
    }
    out.push_back(']');
  }
  out += "}\n";
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
  std::vector<Directive> out;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      bool off = false;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = level_from_text(item, off);
        if (!level && !off) return std::nullopt;
        out.push_back(Directive{"", level});
      } else {
        const auto target = trim(item.substr(0, eq));
        const auto level_text = trim(item.substr(eq + 1));
        if (!valid_target(target)) return std::nullopt;
        auto level = level_from_text(level_text, off);
        if (!level && !off) return std::nullopt;
        out.push_back(Directive{std::string(target), level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<Directive> filter_from_env_value(const char* value) {
  if (value != nullptr && is_valid_utf8(value)) {
    // A value with no directive at all (empty, or only commas) selects the default too.
    if (auto parsed = parse_filter(value); parsed && !parsed->empty()) return *parsed;
  }
  return *parse_filter(kDefaultFilter);
}

bool filter_allows(const std::vector<Directive>& directives, Level level, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!target.starts_with(d.target)) continue;
    if (!best || d.target.size() > best->target.size()) best = &d;
  }
  if (!best || !best->level) return false;
  return static_cast<int>(level) >= static_cast<int>(*best->level);
}

void set_filter(std::vector<Directive> directives) {
  int most_verbose = kOff;
  for (const auto& d : directives) {
    if (d.level) most_verbose = std::min(most_verbose, static_cast<int>(*d.level));
  }
  // Every filter stays reachable (and alive) until the process ends; see g_filter.
  static std::mutex keep_mutex;
  static auto* keep = new std::vector<std::unique_ptr<const Filter>>();
  const Filter* filter = nullptr;
  {
    std::lock_guard lock(keep_mutex);
    keep->push_back(std::make_unique<const Filter>(Filter{sorted(std::move(directives))}));
    filter = keep->back().get();
  }
  g_filter.store(filter, std::memory_order_release);
  detail::max_level.store(most_verbose, std::memory_order_relaxed);
}

std::vector<Directive> get_filter() { return current_filter()->directives; }

bool detail::target_enabled(Level level, std::string_view target) {
  // Directives are sorted longest target first, so the first match decides.
  for (const auto& d : current_filter()->directives) {
    if (target.starts_with(d.target)) {
      return d.level && static_cast<int>(level) >= static_cast<int>(*d.level);
    }
  }
  return false;
}

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] { set_filter(filter_from_env_value(std::getenv("VELQUOR_LOG"))); });
}

void write_stdout(std::string_view data) {
  std::lock_guard lock(g_output_mutex);
  write_all(STDOUT_FILENO, data);
}

LineSink set_line_sink(LineSink sink) {
  std::lock_guard lock(g_output_mutex);
  std::swap(g_sink, sink);
  return sink;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields) {
  std::string out;
  render_line(out, when, level, target, message, fields);
  return out;
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  try {
    // Each thread formats into its own buffer, which keeps its capacity between events.
    thread_local std::string buffer;
    render_line(buffer, std::chrono::system_clock::now(), level, target, message, fields);
    deliver(buffer);
    if (buffer.capacity() > 64 * 1024) std::string().swap(buffer);
  } catch (...) {
    // A line that cannot be formatted is dropped; logging never fails its caller.
  }
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields)
    : Span(level, target, name, std::span<const Field>(fields.begin(), fields.size())) {}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::span<const Field> fields) {
  if (!enabled(level, target)) return;
  try {
    std::string object = "{";
    std::string rest;
    append_fields(rest, fields, "name");
    if (!rest.empty()) {
      object.append(rest, 1);  // drop the leading comma
      object.push_back(',');
    }
    object += "\"name\":";
    append_json_string(object, name);
    object.push_back('}');
    t_spans.push_back(OpenSpan{std::move(object)});
    active_ = true;
  } catch (...) {
  }
}

Span::~Span() {
  if (active_ && !t_spans.empty()) t_spans.pop_back();
}

}  // namespace vq::support::log
