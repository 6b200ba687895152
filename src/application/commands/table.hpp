#pragma once
// The command table: the back end's side of every call from the page. It recognises the command by
// its exact name, answers `app_info` on the calling thread, and starts every other command as a
// task of the pool that reads the call's arguments, runs the body inside the command's log span and
// replies with JSON or with the command error. The rows are data, one list per family
// (commands/*_rows.hpp); the binder (commands/binder.hpp) does the reading, the span and the reply.
//
// The shell builds one table after the task pool:
//
//   vq::app::CommandTable table([&] { return managed_state(); }, pool, update_commands);
//   ...for each bridge call:   table.dispatch(std::move(invocation));
//
// `dispatch` rejects a name that is not a command with "Command <name> not found"
// (`reject_not_found`); a shell that wants to try other handlers first uses `invoke_handler`, which
// leaves an unknown call untouched and answers false.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "application/commands/binder.hpp"
#include "application/commands/updates.hpp"
#include "application/state/app_state.hpp"
#include "support/invocation.hpp"
#include "support/runtime.hpp"

namespace vq::app {

class CommandTable {
 public:
  // Answers the application state at the moment a command runs; null until the setup hook built it.
  using StateSource = std::function<SharedState()>;

  // `updates` may be null: the update commands then fail with "updater not available".
  CommandTable(StateSource state, support::TaskPool& pool,
               std::shared_ptr<UpdateCommands> updates = nullptr);
  CommandTable(SharedState state, support::TaskPool& pool,
               std::shared_ptr<UpdateCommands> updates = nullptr);

  // Handles the call and answers true (moving from `call`), or answers false and leaves `call` as
  // it was when the name is not a command. Returns at once; never waits for a command to finish.
  bool invoke_handler(support::Invocation& call) const;

  // `invoke_handler`, and for a name that is not a command the shell's rejection.
  void dispatch(support::Invocation call) const;

  // Every row: app_info, the application commands in table order, the update commands.
  static std::span<const commands::CommandRow> rows();
  // The rows' names, in the same order.
  static std::span<const std::string_view> names();
  static bool is_command(std::string_view name);

 private:
  StateSource state_;
  support::TaskPool& pool_;
  std::shared_ptr<UpdateCommands> updates_;
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);
// Rejects the call with `command_not_found_text` as a JSON string.
void reject_not_found(support::Invocation& call);

}  // namespace vq::app
