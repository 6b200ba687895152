#pragma once
// The update commands: answered by the desktop's update component, with no application state.

#include <array>

#include "application/commands/binder.hpp"
#include "application/commands/updates.hpp"

namespace vq::app::commands {

// clang-format off
inline constexpr std::array kUpdateRows{
    update_row<&UpdateCommands::check>("update_check"),
    update_row<&UpdateCommands::check_now>("update_check_now"),
    update_row<&UpdateCommands::pending>("update_pending"),
    update_row<&UpdateCommands::install>("update_install"),
};
// clang-format on

}  // namespace vq::app::commands
