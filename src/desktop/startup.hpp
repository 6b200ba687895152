#pragma once
// The program's start: environment file, logging, the shell with its parts in order (single
// instance, link opening, dialogs, updater settings, file log), the configuration built on a thread
// of its own, the single-instance check, the event loop, and the exit code.
//
// Exit codes: the loop's own; 0 for a second launch that handed over; 1 when the application cannot
// be built (no display, unusable runtime folder, a running instance that does not answer, a failed
// setup hook); 101 when building the configuration failed on its thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vq::desktop {

inline constexpr int kExitBuildFailed = 1;
inline constexpr int kExitConfigPanicked = 101;

struct StartOptions {
  // The command line, program path first.
  std::vector<std::string> args;
  // Lets a test program put its own commands in front of the command table (end-to-end tests).
  std::function<platform::Shell::CommandHandler(platform::Shell&, platform::Shell::CommandHandler)>
      wrap_handler;
};

// Whether the command line asks for WebDriver automation ("--automation", as WebKitWebDriver passes
// it).
bool started_for_automation(const std::vector<std::string>& args);

// Whether this build may be driven by WebDriver: development builds only. A release build refuses
// "--automation", which would hand the window, its page and every command to whoever drives it.
#ifdef NDEBUG
inline constexpr bool kAutomationAllowed = false;
#else
inline constexpr bool kAutomationAllowed = true;
#endif

// Runs the program and answers its exit code (a restart has already replaced the process image).
int start(StartOptions options);

// `start`, then ends the process with its code.
[[noreturn]] void run_app(int argc, char** argv);

// A second launch handed over: logs it and asks for the main window to be focused.
void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd);

// Builds the configuration on a new thread with an 8 MiB stack; nothing when it failed there.
std::optional<platform::ShellConfig> build_shell_config_on_large_stack(bool automation);

}  // namespace vq::desktop
