/*
 * Connects the update service to the platform shell: the host passes the service's requests on to
 * the shell, and exit events from the shell are put to the service. The host holds only a
 * reference, so the shell must outlive it.
 */
#include "desktop/updates/shell_host.hpp"

namespace vq::desktop::updates {

void ShellUpdateHost::emit(std::string_view event, const support::Json& payload) {
  (void)shell_.emit(event, payload);  // a failed send is dropped
}

void ShellUpdateHost::close_windows() {
  for (const auto& label : shell_.window_labels()) shell_.close_window(label);
}

void ShellUpdateHost::restart() { shell_.restart(); }

void ShellUpdateHost::exit(int code) { shell_.exit(code); }

std::shared_ptr<UpdateService> make_program_updates(platform::Shell& shell,
                                                    std::vector<std::string> program_args) {
  UpdateService::Options options;
  options.host = std::make_shared<ShellUpdateHost>(shell);
  // An empty identifier would drop its level from the folder's path, so a fixed one takes its
  // place.
  options.installer = std::make_shared<LinuxInstaller>(default_installer_dir(
      shell.config().identifier.empty() ? "in.velquor.desktop" : shell.config().identifier));
  options.program_args = std::move(program_args);
  options.stop = shell.runtime().stop_token();
  return UpdateService::create(std::move(options));
}

void apply_install_hold(const UpdateService& updates, platform::RunEvent& event) {
  // The flag is only set here and never cleared, so a hold placed elsewhere stays.
  if (event.kind == platform::RunEvent::ExitRequested && updates.should_prevent_exit(event.code)) {
    event.prevent_exit = true;
  }
}

}  // namespace vq::desktop::updates
