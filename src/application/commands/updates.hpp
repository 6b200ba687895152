#pragma once
// The four update commands. Their bodies belong to the desktop's update component; the command
// table calls them inside a task. A failure reaches the page as a plain JSON string, not as the
// command error.

#include <expected>
#include <string>

#include "support/json.hpp"

namespace vq::app {

class UpdateCommands {
 public:
  virtual ~UpdateCommands() = default;
  virtual std::expected<support::Json, std::string> check() = 0;      // update_check
  virtual std::expected<support::Json, std::string> check_now() = 0;  // update_check_now
  virtual std::expected<support::Json, std::string> pending() = 0;    // update_pending
  virtual std::expected<support::Json, std::string> install() = 0;    // update_install
};

// The failure text of every update command when no update component was given.
inline constexpr const char* kUpdaterNotAvailable = "updater not available";

}  // namespace vq::app
