#pragma once
// The rows of the command table and the binder that runs them. A row names the command, its span's
// level and target, its arguments (the call's key and how the span records the value) and the body
// it calls; the argument types are the body's parameter types. The binder reads the arguments in
// row order, opens the command's span, runs the body and replies, so a body only does its work:
//
//   row<&uploads_retry>("uploads_retry", Level::Info, kTarget, {logged("id"), logged("forceType")})
//
// Rows are built at compile time: a row whose argument count differs from its body's, or whose log
// rule does not fit the argument's type, does not compile.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "application/commands/result.hpp"
#include "application/commands/updates.hpp"
#include "application/state/app_state.hpp"
#include "support/invocation.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/record.hpp"

namespace vq::app::commands {

using support::log::Level;

// How a command's span records an argument.
enum class ArgLog {
  Logged,       // a text or integer as it came (an absent optional as the log's absent value)
  LoggedJson,   // a record or list as its JSON text
  NeverLogged,  // secrets, bodies, drafts, URLs and channels
};

enum class CommandKind {
  AppInfo,  // answered on the calling thread
  App,      // an application command: a task with the application state
  Update,   // an update command: a task that needs no state; failures are plain texts
};

// A span field's name: the argument's key in snake_case ("clientGst" -> "client_gst").
struct FieldName {
  std::array<char, 48> text{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {text.data(), size}; }
};

struct ArgSpec {
  std::string_view key;
  ArgLog log = ArgLog::Logged;
  // Filled in by `row` from the key and the body's parameter.
  FieldName field{};
  std::string_view type{};
  bool optional = false;
};

constexpr ArgSpec logged(std::string_view key) { return {key, ArgLog::Logged}; }
constexpr ArgSpec logged_json(std::string_view key) { return {key, ArgLog::LoggedJson}; }
constexpr ArgSpec never_logged(std::string_view key) { return {key, ArgLog::NeverLogged}; }

inline constexpr std::size_t kMaxArgs = 8;

// What a running command may use besides its call.
struct CommandContext {
  SharedState state;                        // null for the update commands
  std::shared_ptr<UpdateCommands> updates;  // null when the shell has no update component
};

class Call;
struct CommandRow;
using Runner = void (*)(const CommandRow& row, const CommandContext& context, Call& call);

struct CommandRow {
  std::string_view name;
  CommandKind kind = CommandKind::App;
  Level level = Level::Info;
  std::string_view target;
  std::array<ArgSpec, kMaxArgs> args{};
  std::size_t arg_count = 0;
  Runner run = nullptr;

  constexpr std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
};

// One running command: its name, the call, and the argument readers. Every failure rejects the
// call with the invalid-args text and answers false.
class Call {
 public:
  Call(std::string_view name, support::Invocation& call) : name_(name), call_(call) {}

  std::string_view name() const { return name_; }

  // The argument under `key`; an optional one that is absent or null is left absent.
  template <class T>
  bool read(std::string_view key, T& out) {
    const support::Json* value = nullptr;
    if (!locate(key, value)) return false;
    if (value == nullptr) {
      if constexpr (support::detail::IsOptional<T>::value) {
        out = std::nullopt;
        return true;
      } else {
        return missing(key);
      }
    }
    if (auto read = support::read_into(*value, out); !read) return fail(key, read.error());
    return true;
  }

  // A progress channel passed as {"__vqChannel": n}; never null once read.
  bool read(std::string_view key, std::shared_ptr<support::Channel>& out);

  void reply(CommandResult result);
  void reply_text(std::expected<support::Json, std::string> result);
  void reject_text(std::string text);
  void resolve(support::Json value);

 private:
  // The argument's value (null pointer when the key is absent); false when the call carried bytes.
  bool locate(std::string_view key, const support::Json*& value);
  bool missing(std::string_view key);
  bool fail(std::string_view key, const std::string& reason);

  std::string_view name_;
  support::Invocation& call_;
};

// A span field holding a value's JSON text.
std::string json_text(const support::Json& value);
template <class T>
std::string json_text(const T& value) {
  if constexpr (support::detail::IsOptional<T>::value) {
    if (!value) return std::string(support::log::kAbsentValue);
  }
  return json_text(support::to_json(value));
}

namespace detail {

template <class F>
struct BodyTraits;
template <class... A>
struct BodyTraits<CommandResult (*)(const AppState&, A...)> {
  using Values = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class T>
constexpr std::string_view type_name() {
  using U = typename Unwrap<T>::type;
  if constexpr (std::same_as<U, std::string>) {
    return "text";
  } else if constexpr (std::same_as<U, std::int64_t>) {
    return "integer";
  } else if constexpr (std::same_as<U, support::Json>) {
    return "JSON value";
  } else if constexpr (std::same_as<U, std::shared_ptr<support::Channel>>) {
    return "channel";
  } else if constexpr (IsList<U>::value) {
    return "list";
  } else {
    static_assert(support::Record<U>,
                  "a command argument is a text, integer, JSON value, "
                  "channel, list or record");
    return "record";
  }
}

template <class T>
constexpr bool kFieldLoggable = std::same_as<typename Unwrap<T>::type, std::string> ||
                                std::same_as<typename Unwrap<T>::type, std::int64_t>;
template <class T>
constexpr bool kJsonLoggable =
    !std::same_as<typename Unwrap<T>::type, std::shared_ptr<support::Channel>>;

// Called only where a row is wrong: a constant expression that reaches it does not compile.
inline void row_is_invalid(const char*) {}

constexpr FieldName snake_case(std::string_view key) {
  FieldName out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      if (out.size + 2 > out.text.size()) row_is_invalid("argument key too long");
      out.text[out.size++] = '_';
      out.text[out.size++] = static_cast<char>(c - 'A' + 'a');
    } else {
      if (out.size + 1 > out.text.size()) row_is_invalid("argument key too long");
      out.text[out.size++] = c;
    }
  }
  return out;
}

template <class T>
constexpr ArgSpec complete(ArgSpec spec) {
  spec.field = snake_case(spec.key);
  spec.type = type_name<T>();
  spec.optional = Unwrap<T>::optional;
  if (spec.log == ArgLog::Logged && !kFieldLoggable<T>) {
    row_is_invalid("only a text or an integer is logged as it came; use logged_json");
  }
  if (spec.log == ArgLog::LoggedJson && !kJsonLoggable<T>) {
    row_is_invalid("a channel is never logged");
  }
  return spec;
}

template <class T>
void add_field(std::vector<support::log::Field>& fields, const ArgSpec& spec, const T& value) {
  switch (spec.log) {
    case ArgLog::NeverLogged:
      return;
    case ArgLog::Logged:
      if constexpr (kFieldLoggable<T>) fields.push_back({spec.field.view(), value});
      return;
    case ArgLog::LoggedJson:
      if constexpr (kJsonLoggable<T>) fields.push_back({spec.field.view(), json_text(value)});
      return;
  }
}

template <auto Body>
void run_app(const CommandRow& row, const CommandContext& context, Call& call) {
  using Traits = BodyTraits<decltype(Body)>;
  using Indices = std::make_index_sequence<Traits::arity>;
  typename Traits::Values values;
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (call.read(row.args[I].key, std::get<I>(values)) && ...);
  }
  (Indices{});
  if (!read) return;
  // Field values (a record's JSON text) are built only for a span the filter lets through.
  std::vector<support::log::Field> fields;
  if (support::log::enabled(row.level, row.target)) {
    fields.reserve(Traits::arity);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (add_field(fields, row.args[I], std::get<I>(values)), ...);
    }
    (Indices{});
  }
  support::log::Span span(row.level, row.target, row.name, fields);
  call.reply(std::apply([&](auto&... value) { return Body(*context.state, std::move(value)...); },
                        values));
}

template <std::expected<support::Json, std::string> (UpdateCommands::*Method)()>
void run_update(const CommandRow&, const CommandContext& context, Call& call) {
  if (!context.updates) return call.reject_text(kUpdaterNotAvailable);
  call.reply_text(((*context.updates).*Method)());
}

template <auto Body, std::size_t N>
constexpr CommandRow app_row(std::string_view name, Level level, std::string_view target,
                             const std::array<ArgSpec, N>& args) {
  using Traits = BodyTraits<decltype(Body)>;
  static_assert(N == Traits::arity, "a row names every argument of its body, in order");
  static_assert(N <= kMaxArgs);
  CommandRow out{.name = name, .kind = CommandKind::App, .level = level, .target = target};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out.args[I] = complete<std::tuple_element_t<I, typename Traits::Values>>(args[I])), ...);
  }
  (std::make_index_sequence<N>{});
  out.arg_count = N;
  out.run = &run_app<Body>;
  return out;
}

}  // namespace detail

// The row of an application command whose body takes the state and the arguments named here.
template <auto Body, std::size_t N>
constexpr CommandRow row(std::string_view name, Level level, std::string_view target,
                         const ArgSpec (&args)[N]) {
  return detail::app_row<Body>(name, level, target, std::to_array(args));
}

// The row of an application command whose body takes only the state.
template <auto Body>
constexpr CommandRow row(std::string_view name, Level level, std::string_view target) {
  return detail::app_row<Body>(name, level, target, std::array<ArgSpec, 0>{});
}

// The row of an update command, answered by one method of the update component.
template <std::expected<support::Json, std::string> (UpdateCommands::*Method)()>
constexpr CommandRow update_row(std::string_view name) {
  return CommandRow{.name = name,
                    .kind = CommandKind::Update,
                    .target = "vq_application::commands",
                    .run = &detail::run_update<Method>};
}

// Where a list of rows breaks the table's rules: a name that is empty or not lower-case ASCII with
// underscores, or one that appears twice. Answers the offending name, or nothing.
constexpr std::optional<std::string_view> first_invalid_name(std::span<const CommandRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto name = rows[i].name;
    if (name.empty()) return name;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return name;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].name == name) return name;
    }
  }
  return std::nullopt;
}

template <std::size_t... N>
constexpr auto concat_rows(const std::array<CommandRow, N>&... parts) {
  std::array<CommandRow, (N + ...)> out{};
  std::size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(i)),
    i += parts.size()),
   ...);
  return out;
}

}  // namespace vq::app::commands
