#pragma once
// Structured event log: every event has a level, a target (the module path of the code that raises
// it), a message and named fields, and is written as one JSON line on standard output when the
// process-wide filter lets it pass. Spans (RAII) name the work an event happens inside; each thread
// keeps its own stack of open spans.
//
//   VQ_INFO("vq_adapter_tally::client", "tally request", {"status", 200}, {"elapsed_ms", ms});
//   vq::support::log::Span span(Level::Debug, "vq_application::commands", "app_info", {{"id",
//   id}});
//
// The macros test the filter before any field value is built, so a disabled event costs one
// comparison with the most verbose level the filter lets through anywhere.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/uuid.hpp"

namespace vq::support::log {

// From the most to the least verbose.
enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
const char* level_name(Level level);

// A field's value. Numbers and booleans are written as JSON numbers and booleans, every other value
// as a string: texts as they are, an absent optional as `kAbsentValue`.
class Value {
 public:
  using Storage =
      std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool>;

  Value() = default;
  Value(std::nullopt_t) {}
  Value(bool v) : storage_(v) {}
  Value(const char* v) : storage_(std::string(v ? v : "")) {}
  Value(std::string_view v) : storage_(std::string(v)) {}
  Value(const std::string& v) : storage_(v) {}
  Value(std::string&& v) : storage_(std::move(v)) {}
  // A UUID as its hyphenated text.
  Value(const Uuid& v) : storage_(v.to_string()) {}
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && std::is_signed_v<I>) Value(I v)
      : storage_(static_cast<std::int64_t>(v)) {}
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && std::is_unsigned_v<I>) Value(I v)
      : storage_(static_cast<std::uint64_t>(v)) {}
  template <class F>
  requires std::floating_point<F> Value(F v) : storage_(static_cast<double>(v)) {}
  template <class T>
  requires std::constructible_from<Value, const T&> Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

// The text written for a field whose value is absent (an empty optional, a record that is not
// there), wherever the log records one.
inline constexpr std::string_view kAbsentValue = "null";

struct Field {
  std::string_view name;
  Value value;
};

// The process-wide filter: a directive list such as "info,velquor_desktop=debug,vq_=debug".
inline constexpr const char* kDefaultFilter = "info,velquor_desktop=debug,vq_=debug";

namespace detail {
// The most verbose level that any directive of the installed filter lets through; Level::Error + 1
// means off.
extern std::atomic<int> max_level;
bool target_enabled(Level level, std::string_view target);
}  // namespace detail

// The cheap pre-check, made before anything is formatted.
inline bool level_possible(Level level) {
  return static_cast<int>(level) >= detail::max_level.load(std::memory_order_relaxed);
}

inline bool enabled(Level level, std::string_view target) {
  return level_possible(level) && detail::target_enabled(level, target);
}

// Writes one event (already known to pass the filter) as a JSON line.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields);

// A named span. While it lives, every event raised on this thread carries it ("span" for the
// innermost open span, "spans" for all of them). A span whose level or target the filter refuses is
// inert.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<Field> fields = {});
  // Fields gathered at run time (the command table's binder).
  Span(Level level, std::string_view target, std::string_view name, std::span<const Field> fields);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Reads "VELQUOR_LOG" and installs the filter and the standard-output writer as the process-wide
// receiver. Only the first call installs anything; later calls are ignored.
void init_logging();

// ---- Filter directives --------------------------------------------------------------------------

struct Directive {
  std::string target;          // empty: every target
  std::optional<Level> level;  // absent: off
};

// Parses a directive list. Fails (nullopt) when any item does not parse; empty items are skipped.
std::optional<std::vector<Directive>> parse_filter(std::string_view text);

// The filter "VELQUOR_LOG" selects: its value when it is UTF-8, names at least one directive and
// every directive parses; else the default filter.
std::vector<Directive> filter_from_env_value(const char* value);

// Replaces the process-wide filter (start-up and tests), and reads the one in force.
void set_filter(std::vector<Directive> directives);
std::vector<Directive> get_filter();

// Whether a filter lets an event through: the directive with the longest matching target prefix
// decides; none matching means off.
bool filter_allows(const std::vector<Directive>& directives, Level level, std::string_view target);

// ---- Output -------------------------------------------------------------------------------------

// Where finished lines go. The default writes to standard output; tests swap in a capture. A line
// includes its final line feed.
using LineSink = std::function<void(std::string_view line)>;

// Installs a sink and returns the previous one (empty function: standard output).
LineSink set_line_sink(LineSink sink);

// Writes `data` to standard output under the one standard-output lock that the event log takes
// for each of its lines (and holds while a sink runs), so that other writers of whole lines (the
// file log) never interleave with it.
void write_stdout(std::string_view data);

// The event's line, exactly as written (exposed for tests and for the writer).
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields);

}  // namespace vq::support::log

#define VQ_LOG_AT(level_, target_, message_, ...)                               \
  do {                                                                          \
    if (::vq::support::log::enabled((level_), (target_))) {                     \
      ::vq::support::log::emit((level_), (target_), (message_), {__VA_ARGS__}); \
    }                                                                           \
  } while (0)

#define VQ_TRACE(target_, message_, ...) \
  VQ_LOG_AT(::vq::support::log::Level::Trace, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_DEBUG(target_, message_, ...) \
  VQ_LOG_AT(::vq::support::log::Level::Debug, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_INFO(target_, message_, ...) \
  VQ_LOG_AT(::vq::support::log::Level::Info, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_WARN(target_, message_, ...) \
  VQ_LOG_AT(::vq::support::log::Level::Warn, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_ERROR(target_, message_, ...) \
  VQ_LOG_AT(::vq::support::log::Level::Error, target_, message_ __VA_OPT__(, ) __VA_ARGS__)
