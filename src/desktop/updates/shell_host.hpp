#pragma once
// The update component over the platform shell, as the program wires it:
//
//   auto updates = updates::make_program_updates(shell, program_args);  // before the loop runs
//   CommandTable table(state_source, shell.runtime(), updates);          // the four commands
//   setup hook:    updates->start_background_checks(shell.runtime());   // launch + periodic check
//   run events:    updates::apply_install_hold(*updates, event);

#include <memory>
#include <string>
#include <vector>

#include "desktop/updates/update_service.hpp"
#include "platform/shell.hpp"

namespace vq::desktop::updates {

class ShellUpdateHost final : public UpdateHost {
 public:
  explicit ShellUpdateHost(platform::Shell& shell) : shell_(shell) {}

  void emit(std::string_view event, const support::Json& payload) override;
  void close_windows() override;
  void restart() override;
  void exit(int code) override;

 private:
  platform::Shell& shell_;
};

// The program's update component: the built-in settings, the Linux installer under the user's
// cache folder, a monotonic clock, and the shell's runtime stop token. `program_args` are the
// command-line arguments after the program's path.
std::shared_ptr<UpdateService> make_program_updates(platform::Shell& shell,
                                                    std::vector<std::string> program_args);

// The run-event rule for the shell's loop: holds an exit request without a code while an update
// is being installed.
void apply_install_hold(const UpdateService& updates, platform::RunEvent& event);

}  // namespace vq::desktop::updates
