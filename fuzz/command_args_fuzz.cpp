// libFuzzer target: the page's command arguments as the command table reads them. The first byte
// picks a row, the rest is the message's argument object; the row's runner reads every argument by
// its type and runs its body over the all-stub state, as the table does for a page that sends
// anything at all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "application/commands/table.hpp"
#include "application/state/app_state.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vq;
  static const app::SharedState state = [] {
    support::log::set_filter(support::log::parse_filter("off").value_or(
        std::vector<support::log::Directive>{}));
    return std::make_shared<const app::AppState>(app::AppState::stubbed());
  }();
  if (size == 0) return 0;
  const auto rows = app::CommandTable::rows();
  const auto& row = rows[data[0] % rows.size()];
  if (row.kind != app::commands::CommandKind::App) return 0;
  auto args = support::parse_json_strict(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), false);
  if (!args) return 0;
  support::Invocation invocation;
  invocation.command = std::string(row.name);
  invocation.payload = std::move(*args);
  invocation.resolve = [](support::Json) {};
  invocation.reject = [](support::Json) {};
  app::commands::Call call(row.name, invocation);
  row.run(row, app::commands::CommandContext{state, nullptr}, call);
  return 0;
}
