/*
 * Gives a command body an error to return, leaving a debug line that tells which command was
 * reached.
 */
#include "application/commands/not_ready.hpp"

#include "support/log.hpp"

namespace vq::app::commands {

AppError not_ready(std::string_view command) {
  VQ_DEBUG("vq_application::commands", "command body not ready", {"command", command});
  return AppError::internal(kNotReadyCode);
}

}  // namespace vq::app::commands
