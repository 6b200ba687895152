/*
 * Converts between C++ values and JSON, choosing the branch from the static type at compile time.
 * read_json makes a default value and hands it to read_into, which handles plain types itself,
 * calls itself for the contents of optionals, lists and maps, and passes records to read_record,
 * which calls read_into again for the members. The first failure travels back up as a text that
 * does not say where in the document it happened. to_json makes the same walk in the other
 * direction and has no error result.
 */
#pragma once
// Records that cross a JSON boundary (command arguments and results, wire bodies) describe their
// fields once:
//
//   struct ExpenseLeg {
//     std::string ledger;
//     double amount = 0;
//     static constexpr auto fields() {
//       return std::tuple{vq::support::field("ledger", &ExpenseLeg::ledger),
//                         vq::support::field("amount", &ExpenseLeg::amount)};
//     }
//   };
//
// `read_json<T>` then reads such a record from a JSON object (members by name, other members
// ignored; an absent or null optional field is absent) or from a JSON array of its fields in
// declaration order. Integers outside the field's type are refused. `to_json` writes the record as
// an object in field order (an absent optional as null). Enumerations read and written as text
// specialise `EnumNames`.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/list.hpp"

namespace vq::support {

template <class C, class M>
struct Field {
  // Only the pointer is kept, so the text must outlive the descriptor. A string literal does, and
  // it can also stand in the constexpr tuple that read_record builds.
  const char* name;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(const char* name, M C::*member) {
  return {name, member};
}

// Checks only that fields() can be called without an object; read_record also needs it to be
// constexpr and to return a tuple.
template <class T>
concept Record = requires {
  T::fields();
};

// Specialise with `static constexpr std::array<std::pair<E, const char*>, N> values{...};`
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::values;
};

// Searches the table in order. A value with no entry ends at the last return rather than in an
// error, so an enumerator that is to be written needs an entry.
template <class E>
requires NamedEnum<E>
constexpr const char* enum_name(E value) {
  for (const auto& [v, name] : EnumNames<E>::values) {
    if (v == value) return name;
  }
  return "";
}

template <class E>
requires NamedEnum<E> std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& [v, n] : EnumNames<E>::values) {
    if (name == n) return v;
  }
  return std::nullopt;
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
// Texts whose empty value stands for absent (support/compact_text.hpp): null or missing reads as
// empty, and they are written as strings.
template <class T>
concept CompactText = requires {
  typename T::compact_text;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
// Lets List share the vector branches, so it must offer value_type, clear, reserve and push_back
// for reading and iteration for writing.
template <class T>
struct IsVector<List<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

// The found value in the words of a reader error: `invalid type: string "x", expected i64`.
inline std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      // Fetched as unsigned because 18446744073709551615 does not fit the signed type and would
      // print as -1.
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + j.dump() + "`";
    case Json::value_t::string:
      return "string " + j.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class I>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  // Reached by integral types that are none of the fixed-width ones above; read_into still checks
  // them against their own limits.
  return "integer";
}

inline std::unexpected<std::string> type_error(const Json& j, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

}  // namespace detail

// Declared ahead of its definition because read_json and read_record call it, and it calls
// read_record in turn.
template <class T>
std::expected<void, std::string> read_into(const Json& j, T& out);

template <class T>
std::expected<T, std::string> read_json(const Json& j) {
  T value{};
  if (auto r = read_into(j, value); !r) return std::unexpected(std::move(r.error()));
  return value;
}

namespace detail {

// Fills the members straight into `out`, so after a failure the ones read earlier keep their new
// values. read_json hides this by returning only the error; a direct caller of read_into has to
// discard `out` itself.
template <class T>
std::expected<void, std::string> read_record(const Json& j, T& out) {
  constexpr auto fields = T::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  std::expected<void, std::string> result;
  if (j.is_object()) {
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fld) {
            // The comma fold visits every field and cannot stop early. After a failure the
            // remaining fields return here, which keeps the first error from being overwritten.
            if (!result) return;
            using M = std::remove_cvref_t<decltype(out.*(fld.member))>;
            auto it = j.find(fld.name);
            if (it == j.end()) {
              if constexpr (IsOptional<M>::value) {
                out.*(fld.member) = std::nullopt;
              } else if constexpr (CompactText<M>) {
                out.*(fld.member) = M{};
              } else {
                result = std::unexpected(std::string("missing field `") + fld.name + "`");
              }
              return;
            }
            // A member that is present but null also comes here, so a required string given null
            // fails with "invalid type: null, expected a string" and not as a missing field.
            result = read_into(*it, out.*(fld.member));
          };
          (one(f), ...);
        },
        fields);
    return result;
  }
  if (j.is_array()) {
    // Surplus elements are refused, unlike surplus object members, because a position without a
    // field has no name to ignore it by.
    if (j.size() > count) {
      return std::unexpected("invalid length " + std::to_string(j.size()) + ", expected " +
                             std::to_string(count) + " elements");
    }
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fld) {
            if (!result) return;
            using M = std::remove_cvref_t<decltype(out.*(fld.member))>;
            const std::size_t i = index++;
            // A short array passes when all the fields beyond its end may be absent. With three
            // fields, the last one optional, two elements are accepted, while one element fails
            // with "invalid length 1, expected 3 elements".
            if (i >= j.size()) {
              if constexpr (IsOptional<M>::value) {
                out.*(fld.member) = std::nullopt;
              } else if constexpr (CompactText<M>) {
                out.*(fld.member) = M{};
              } else {
                result = std::unexpected("invalid length " + std::to_string(j.size()) +
                                         ", expected " + std::to_string(count) + " elements");
              }
              return;
            }
            result = read_into(j[i], out.*(fld.member));
          };
          (one(f), ...);
        },
        fields);
    return result;
  }
  return type_error(j, "a map or a sequence");
}

}  // namespace detail

template <class T>
std::expected<void, std::string> read_into(const Json& j, T& out) {
  using detail::type_error;
  // The order of the branches matters: bool is an integral type too, so it has to be taken before
  // the integer branch, and a type that has both compact_text and fields() is read as text.
  if constexpr (std::is_same_v<T, Json>) {
    out = j;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return type_error(j, "a string");
    out = j.get<std::string>();
  } else if constexpr (detail::CompactText<T>) {
    if (j.is_null()) {
      out = T{};
    } else {
      if (!j.is_string()) return type_error(j, "a string");
      out = T(j.get_ref<const std::string&>());
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return type_error(j, "a boolean");
    out = j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    const char* name = detail::integer_name<T>();
    // The unsigned test must come first, since is_number_integer is also true for unsigned
    // numbers. Parsed non-negative integers are stored as unsigned, so 300 for a u8 is compared
    // with 255 here and refused.
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                               name);
      }
      out = static_cast<T>(v);
    } else if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // Negative values are refused before the cast below. For a u64, -1 would turn into the
        // largest value and pass the upper check.
        if (v < 0) {
          return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                                 name);
        }
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
          return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                                 name);
        }
      } else {
        // The upper bound is needed as well as the lower one, because a Json built from a signed
        // C++ integer keeps a positive value in signed form.
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          return std::unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " +
                                 name);
        }
      }
      out = static_cast<T>(v);
    } else {
      return type_error(j, name);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    // Whole numbers are accepted here, so 3 reads as 3.0. The reverse does not hold: 2.0 for an
    // integer field is a type error.
    if (!j.is_number()) return type_error(j, "f64");
    out = j.get<T>();
  } else if constexpr (NamedEnum<T>) {
    if (!j.is_string()) return type_error(j, "a string");
    const auto text = j.get<std::string>();
    if (auto v = enum_from_name<T>(text)) {
      out = *v;
    } else {
      std::string expected;
      for (const auto& [v2, n] : EnumNames<T>::values) {
        if (!expected.empty()) expected += ", ";
        expected += std::string("`") + n + "`";
      }
      return std::unexpected("unknown variant `" + text + "`, expected one of " + expected);
    }
  } else if constexpr (detail::IsOptional<T>::value) {
    // Null is taken here, before the inner type sees it, so an optional Json given null is absent
    // and does not hold a null.
    if (j.is_null()) {
      out = std::nullopt;
    } else {
      typename T::value_type inner{};
      if (auto r = read_into(j, inner); !r) return r;
      out = std::move(inner);
    }
  } else if constexpr (detail::IsVector<T>::value) {
    if (!j.is_array()) return type_error(j, "a sequence");
    // Old contents are dropped first, so the result never mixes with them; if an item fails, the
    // items read before it remain in `out`.
    out.clear();
    out.reserve(j.size());
    for (const auto& item : j) {
      typename T::value_type inner{};
      if (auto r = read_into(item, inner); !r) return r;
      out.push_back(std::move(inner));
    }
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!j.is_object()) return type_error(j, "a map");
    out.clear();
    // Uses iterators because a range-for over a JSON object yields only the values, and the key is
    // needed too.
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type inner{};
      if (auto r = read_into(it.value(), inner); !r) return r;
      out.emplace(it.key(), std::move(inner));
    }
  } else if constexpr (Record<T>) {
    return detail::read_record(j, out);
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated for a type
    // that no branch above handles.
    static_assert(sizeof(T) == 0, "read_into: unsupported type");
  }
  return {};
}

template <class T>
Json to_json(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, const char*>) {
    // For writing only: read_into has no branch for this type. The pointer must not be null, since
    // a std::string is built from it.
    return Json(std::string(value));
  } else if constexpr (detail::CompactText<T>) {
    return Json(value.str());
  } else if constexpr (NamedEnum<T>) {
    return Json(std::string(enum_name(value)));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) return Json(nullptr);
    return to_json(*value);
  } else if constexpr (detail::IsVector<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(to_json(item));
    return out;
  } else if constexpr (detail::IsStringMap<T>::value) {
    Json out = Json::object();
    for (const auto& [k, v] : value) out[k] = to_json(v);
    return out;
  } else if constexpr (Record<T>) {
    Json out = Json::object();
    // The comma fold runs left to right, so members are added in the order of fields(). If two
    // fields shared a name, the later one would replace the earlier.
    std::apply([&](const auto&... f) { ((out[f.name] = to_json(value.*(f.member))), ...); },
               T::fields());
    return out;
  } else {
    static_assert(sizeof(T) == 0, "to_json: unsupported type");
  }
}

}  // namespace vq::support
