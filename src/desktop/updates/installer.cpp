/*
 * Puts a package's bytes into a private executable file and starts it as a detached process. The
 * install method makes the work folder owner-only, creates a fresh subfolder in it, writes the
 * program there and spawns it with its output going to a log beside it. The order matters, because
 * the file must be complete and closed before it can be executed. Failures come back as text, and
 * once the subfolder exists they also remove it; on success it stays, since the program and its
 * log live there.
 */
#include "desktop/updates/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace vq::desktop::updates {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct SpawnResources {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnResources() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

std::expected<void, std::string> write_package(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> package) {
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a symlink, already has the name, so
  // nothing existing is overwritten. Mode 0700 supplies the execute bit the spawn needs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return std::unexpected("could not write the update package: " + errno_text(errno));
  std::size_t done = 0;
  while (done < package.size()) {
    // A write may accept fewer bytes than asked, so done advances by the returned count: of 10
    // bytes with 4 accepted, 6 are left for the next round.
    const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected("could not write the update package: " + errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return std::unexpected("could not write the update package: " + errno_text(errno));
  }
  return {};
}

// Each missing folder made owner-only whatever the umask; the last one must be this user's own
// folder, closed to others, before anything verified is written into it.
std::expected<void, std::string> private_folder(const std::filesystem::path& dir) {
  // lstat looks at the entry itself, so a symlink with this name fails the directory test below
  // instead of being followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      struct stat parent {};
      // Parents are looked up with stat, so an existing one may be a symlink and is taken as it
      // is; only one that stat cannot reach recurses. With /home/u present, /home/u/.cache is made
      // before the folders under it.
      if (::stat(dir.parent_path().c_str(), &parent) != 0) {
        if (auto up = private_folder(dir.parent_path()); !up) return up;
      }
    }
    // EEXIST is tolerated because another process may create the folder in between; the second
    // lstat then fetches what is really there for the checks.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          fmt::format("could not create the folder {}: {}", dir.string(), errno_text(errno)));
    }
    if (::lstat(dir.c_str(), &st) != 0) {
      return std::unexpected(
          fmt::format("could not inspect the folder {}: {}", dir.string(), errno_text(errno)));
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(
        fmt::format("could not create the folder {}: something else has its name", dir.string()));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("the folder {} belongs to another user", dir.string()));
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(
        fmt::format("could not restrict the folder {}: {}", dir.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace

std::filesystem::path default_installer_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    return {};  // never a shared folder such as /tmp, where others could reach the package
  }
  return base / std::string(identifier) / "updates";
}

std::expected<void, std::string> LinuxInstaller::install(std::span<const std::uint8_t> package,
                                                         const Release& release,
                                                         std::span<const std::string> args) {
  (void)release;
  if (work_dir_.empty()) {
    return std::unexpected(std::string("no folder of this user's own to place the update in"));
  }
  if (auto ready = private_folder(work_dir_); !ready) return std::unexpected(ready.error());

  // A fresh folder only this user can enter, so nobody can swap the verified file before it runs.
  std::string pattern = (work_dir_ / "install-XXXXXX").string();
  // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create a folder under {}: {}", work_dir_.string(),
                                       errno_text(errno)));
  }
  const std::filesystem::path dir = pattern;
  const std::filesystem::path program = dir / "velquor-installer";
  const std::filesystem::path log = dir / "installer.log";
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return std::unexpected(std::move(message));
  };
  if (auto written = write_package(program, package); !written) return fail(written.error());

  SpawnResources res;
  if (posix_spawn_file_actions_init(&res.actions) != 0 || posix_spawnattr_init(&res.attr) != 0) {
    return fail("could not prepare the installer's start");
  }
  res.actions_ready = res.attr_ready = true;
  // The child runs these actions in the order they were added: descriptor 1 must be the log before
  // it is copied to 2, and everything from 3 up is closed last.
  posix_spawn_file_actions_addopen(&res.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&res.actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&res.actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);

  // Blocked and ignored signals survive exec, so the child gets an empty mask and default actions
  // for the listed signals; both take effect only through the flags set below.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&res.attr, &none);
  posix_spawnattr_setsigdefault(&res.attr, &defaults);
  posix_spawnattr_setflags(&res.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Pointers are taken only once argv_text is complete, since a later insertion could move the
  // strings; the closing null ends the list.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  const int rc = posix_spawn(&pid, program.c_str(), &res.actions, &res.attr, argv.data(), environ);
  if (rc != 0) return fail("could not start the installer: " + errno_text(rc));
  return {};
}

}  // namespace vq::desktop::updates
