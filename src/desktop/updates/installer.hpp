#pragma once
// Runs a downloaded and verified update package.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "desktop/updates/updater.hpp"

namespace vq::desktop::updates {

class Installer {
 public:
  virtual ~Installer() = default;
  // Writes `package` where it can run and starts it as a process of its own with `args` (the
  // program's own arguments, so that the installed program starts again as this one was
  // started). Returns once the installer runs, or with the reason it could not be started. Only
  // ever given a package whose signature was verified.
  virtual std::expected<void, std::string> install(std::span<const std::uint8_t> package,
                                                   const Release& release,
                                                   std::span<const std::string> args) = 0;
};

// The Linux installer: the `linux-x86_64` package is an executable (a self-contained installer
// program or script). It is written, mode 0700, into a fresh private folder under `work_dir` and
// started detached (a session of its own, standard input from /dev/null, standard output and
// error into "installer.log" beside it, no other descriptor inherited), so it outlives this
// process.
class LinuxInstaller final : public Installer {
 public:
  explicit LinuxInstaller(std::filesystem::path work_dir) : work_dir_(std::move(work_dir)) {}

  std::expected<void, std::string> install(std::span<const std::uint8_t> package,
                                           const Release& release,
                                           std::span<const std::string> args) override;

 private:
  std::filesystem::path work_dir_;
};

// "$XDG_CACHE_HOME/<identifier>/updates", or "~/.cache/<identifier>/updates".
std::filesystem::path default_installer_dir(std::string_view identifier = "in.velquor.desktop");

}  // namespace vq::desktop::updates
