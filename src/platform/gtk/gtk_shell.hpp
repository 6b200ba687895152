#pragma once
// The shell over GTK 3 and WebKitGTK 4.1.

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace vq::platform {

// Opens the display and builds the shell; fails when there is no display to open.
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(ShellConfig config);

}  // namespace vq::platform
