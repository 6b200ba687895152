/*
 * Binds the dashboard command to its body, with the `section` text logged as it came.
 */
#pragma once
// The dashboard command.

#include <array>

#include "application/commands/auth.hpp"
#include "application/commands/binder.hpp"

namespace vq::app::commands {

// A target of its own lets the log filter treat dashboard spans apart from the auth ones.
inline constexpr std::string_view kDashboardTarget = "vq_application::commands::dashboard";

// clang-format off
inline constexpr std::array kDashboardRows{
    row<&dashboard_section>("dashboard_section", Level::Debug, kDashboardTarget,
                            {logged("section")}),
};
// clang-format on

}  // namespace vq::app::commands
