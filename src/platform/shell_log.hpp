#pragma once
// The shell's own records and those of the libraries beneath it (GLib, GTK, WebKit, libsoup) go to
// the text file log of support/file_log.hpp once the program attaches one; before that, and in
// tests without one, records of WARN and above go to standard error.

#include <memory>
#include <string_view>

#include "support/file_log.hpp"
#include "support/log.hpp"

namespace vq::platform {

// Attaches (or with nullptr detaches) the file log that receives the shell's records.
void attach_file_log(std::shared_ptr<support::FileLog> log);

void shell_log(support::log::Level level, std::string_view target, std::string_view message);

}  // namespace vq::platform
