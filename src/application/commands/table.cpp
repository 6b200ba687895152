/*
 * Joins the row families into one table at compile time and routes calls through it. A call goes
 * from dispatch to invoke_handler, which finds the row by binary search and runs it at once for
 * app_info or in a pool task otherwise. The table is constant, so tasks share it without a lock. A
 * task owns its call and its copies of the state source and update component, and so does not
 * depend on the CommandTable once started.
 */
#include "application/commands/table.hpp"

#include <exception>

#include "application/app_info.hpp"
#include "application/commands/auth_rows.hpp"
#include "application/commands/dashboard_rows.hpp"
#include "application/commands/lookup.hpp"
#include "application/commands/tally_rows.hpp"
#include "application/commands/updates_rows.hpp"
#include "application/commands/uploads_rows.hpp"
#include "support/log.hpp"

namespace vq::app {

namespace {

using support::Invocation;
using support::Json;
using support::log::Level;
using support::log::Span;
namespace cmd = commands;
using cmd::CommandKind;
using cmd::CommandRow;

constexpr const char* kCommands = "vq_application::commands";

void answer_app_info(const CommandRow& row, const cmd::CommandContext&, cmd::Call& call) {
  Span span(row.level, row.target, row.name);
  Json info = Json::object();
  info["name"] = kAppName;
  info["version"] = kAppVersion;
  info["build_profile"] = kBuildProfile;
  call.resolve(std::move(info));
}

// Written out by hand because `row` needs a body that takes the application state, and app_info is
// run with an empty context.
constexpr std::array kFrameRows{CommandRow{.name = "app_info",
                                           .kind = CommandKind::AppInfo,
                                           .level = Level::Debug,
                                           .target = kCommands,
                                           .run = &answer_app_info}};

// This order is what rows() and names() report; lookup does not depend on it.
constexpr auto kRows = cmd::concat_rows(kFrameRows, cmd::kAuthRows, cmd::kDashboardRows,
                                        cmd::kTallyRows, cmd::kUploadsRows, cmd::kUpdateRows);
// A duplicate would leave one of the two rows unreachable by lookup, so it stops the build.
static_assert(!cmd::first_invalid_name(kRows), "every command name is unique and well formed");

constexpr auto kNames = [] {
  std::array<std::string_view, kRows.size()> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].name;
  return out;
}();

// Holds positions in kRows, not rows: auth_session (12 characters) sorts before auth_send_otp
// (13), although plain byte order would put it after.
constexpr auto kByLength = cmd::order_by_length(kRows);

const CommandRow* find(std::string_view name) { return cmd::find_row(kRows, kByLength, name); }

}  // namespace

CommandTable::CommandTable(StateSource state, support::TaskPool& pool,
                           std::shared_ptr<UpdateCommands> updates)
    : state_(std::move(state)), pool_(pool), updates_(std::move(updates)) {}

// Wraps a fixed state in a source that answers the same pointer each time; a null one makes
// application commands reject.
CommandTable::CommandTable(SharedState state, support::TaskPool& pool,
                           std::shared_ptr<UpdateCommands> updates)
    : CommandTable(StateSource([s = std::move(state)] { return s; }), pool, std::move(updates)) {}

bool CommandTable::invoke_handler(Invocation& call) const {
  const CommandRow* row = find(call.command);
  if (row == nullptr) return false;
  if (row->kind == CommandKind::AppInfo) {
    cmd::Call c(row->name, call);
    row->run(*row, {}, c);
    return true;
  }
  // The row pointer stays valid because kRows is static. The call is moved into the task, so the
  // caller must not use it after a true answer; `mutable` lets the task move from and modify what
  // it captured.
  pool_.spawn([row, state = state_, updates = updates_, call = std::move(call)]() mutable {
    cmd::Call c(row->name, call);
    cmd::CommandContext context{.updates = std::move(updates)};
    if (row->kind == CommandKind::App) {
      // The source is asked when the task runs, not when it is queued, so a command sent during
      // setup can still find the state ready. The context then keeps that state alive while the
      // body runs.
      context.state = state ? state() : nullptr;
      if (!context.state) return c.reject_text("application state is not ready");
    }
    // Turns a body's exception into a rejection, so the page gets an answer and the exception does
    // not leave the task.
    try {
      row->run(*row, context, c);
    } catch (const std::exception& e) {
      VQ_ERROR(kCommands, "command failed with an exception", {"command", row->name},
               {"error", e.what()});
      c.reject_text("command " + std::string(row->name) + " failed: " + e.what());
    }
  });
  return true;
}

// A false answer leaves `call` intact, so its name and reject callback are still there for the
// rejection.
void CommandTable::dispatch(Invocation call) const {
  if (!invoke_handler(call)) reject_not_found(call);
}

std::span<const CommandRow> CommandTable::rows() { return kRows; }

std::span<const std::string_view> CommandTable::names() { return kNames; }

bool CommandTable::is_command(std::string_view name) { return find(name) != nullptr; }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A call without a reject callback is dropped silently.
void reject_not_found(Invocation& call) {
  if (call.reject) call.reject(Json(command_not_found_text(call.command)));
}

}  // namespace vq::app
