#pragma once
// Finding a row by its name: the rows' positions ordered by name length, then bytes, so a lookup
// compares lengths first and reads the bytes of same-length names only. It holds for names of any
// length and allocates nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "application/commands/binder.hpp"

namespace vq::app::commands {

constexpr bool shorter_name(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

template <std::size_t N>
constexpr std::array<std::size_t, N> order_by_length(const std::array<CommandRow, N>& rows) {
  std::array<std::size_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = i;
  std::sort(out.begin(), out.end(),
            [&](std::size_t a, std::size_t b) { return shorter_name(rows[a].name, rows[b].name); });
  return out;
}

// `order` is `order_by_length(rows)`; null when no row has the name.
constexpr const CommandRow* find_row(std::span<const CommandRow> rows,
                                     std::span<const std::size_t> order, std::string_view name) {
  const auto it = std::lower_bound(
      order.begin(), order.end(), name,
      [&](std::size_t i, std::string_view n) { return shorter_name(rows[i].name, n); });
  if (it == order.end() || rows[*it].name != name) return nullptr;
  return &rows[*it];
}

}  // namespace vq::app::commands
