// Bodies of the push controls and the push status, session and history reads.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult tally_push_start(const AppState&) {
  return std::unexpected(not_ready("tally_push_start"));
}
CommandResult tally_push_reimport_all(const AppState&) {
  return std::unexpected(not_ready("tally_push_reimport_all"));
}
CommandResult tally_push_retry_failed(const AppState&) {
  return std::unexpected(not_ready("tally_push_retry_failed"));
}
CommandResult tally_push_cancel(const AppState&) {
  return std::unexpected(not_ready("tally_push_cancel"));
}
CommandResult tally_push_status(const AppState&) {
  return std::unexpected(not_ready("tally_push_status"));
}
CommandResult tally_push_session(const AppState&, const std::string&) {
  return std::unexpected(not_ready("tally_push_session"));
}
CommandResult tally_push_history(const AppState&) {
  return std::unexpected(not_ready("tally_push_history"));
}

}  // namespace vq::app::commands
