// Bodies of the push controls.
#include "application/commands/tally.hpp"
#include "application/push/session_controls.hpp"
#include "application/push/session_start.hpp"

namespace vq::app::commands {

namespace {

// Folds three outcomes into one reply: an error stays an error, a session id becomes a JSON
// string, and success without an id becomes null.
CommandResult session_result(const std::expected<std::optional<support::Uuid>, AppError>& r) {
  if (!r) return std::unexpected(r.error());
  // `r` holds a value here, but the optional inside it may still be empty, so it must be tested
  // before the id is read below.
  if (!*r) return null_result();
  return support::Json((*r)->to_string());
}

CommandResult void_result(const std::expected<void, AppError>& r) {
  if (!r) return std::unexpected(r.error());
  return null_result();
}

}  // namespace

CommandResult tally_push_start(const AppState& state) {
  return session_result(push::start_push(state, /*full_reimport=*/false));
}
CommandResult tally_push_reimport_all(const AppState& state) {
  // Shares `start_push` with `tally_push_start`; the flag is the only difference between the two
  // commands.
  return session_result(push::start_push(state, /*full_reimport=*/true));
}
CommandResult tally_push_retry_failed(const AppState& state) {
  return void_result(push::retry_failed_batches(state));
}
CommandResult tally_push_cancel(const AppState& state) {
  return void_result(push::cancel_push(state));
}

}  // namespace vq::app::commands
