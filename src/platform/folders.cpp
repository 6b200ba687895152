/*
 * Works out the per-user folders from environment variables and creates folders that only their
 * owner can enter. The lookup functions only build paths and touch no disk; ensure_private_dir
 * does the creating and checking. The environment comes in as a function, so a caller can supply
 * its own values.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace vq::platform {

namespace fs = std::filesystem;

const char* process_env(const char* name) { return std::getenv(name); }

namespace {

std::optional<fs::path> absolute_env(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (!value || !*value) return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The variable wins over HOME. With XDG_STATE_HOME unset and HOME=/home/u, the suffix
// ".local/state" gives /home/u/.local/state; with neither usable the call fails instead of falling
// back to a relative path.
std::expected<fs::path, std::string> base_dir(const EnvLookup& env, const char* variable,
                                              const char* home_suffix) {
  if (auto p = absolute_env(env, variable)) return *p;
  if (auto home = absolute_env(env, "HOME")) return *home / home_suffix;
  return std::unexpected(std::string("neither ") + variable + " nor HOME is an absolute path");
}

}  // namespace

std::expected<fs::path, std::string> data_dir(std::string_view identifier, const EnvLookup& env) {
  auto base = base_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(base.error());
  return *base / std::string(identifier);
}

std::expected<fs::path, std::string> log_dir(std::string_view identifier, const EnvLookup& env) {
  auto base = base_dir(env, "XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected(base.error());
  return *base / std::string(identifier) / "logs";
}

std::expected<fs::path, std::string> runtime_dir(std::string_view identifier,
                                                 const EnvLookup& env) {
  if (auto p = absolute_env(env, "XDG_RUNTIME_DIR")) return *p / std::string(identifier);
  auto base = base_dir(env, "XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected(base.error());
  return *base / std::string(identifier) / "run";
}

namespace {

// Each missing folder down to `dir` made owner-only: `create_directories` would give them the
// umask's mode (0777 under umask 000).
std::expected<void, std::string> make_folders(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  // Ends the recursion at the nearest existing ancestor. Anything that exists passes here, even a
  // plain file; ensure_private_dir checks the kind of the last one.
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = make_folders(dir.parent_path()); !r) return r;
  }
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (auto made = make_folders(dir); !made) return made;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the last place shows up as a link and
  // fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(dir.string() + " belongs to another user");
  }
  // Compares only the permission bits, and skips the chmod when they are already right.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace vq::platform
