#pragma once
// The application's per-user folders on Linux (XDG base directories), keyed by the application
// identifier: data in $XDG_DATA_HOME/<identifier> (default ~/.local/share), logs in
// $XDG_STATE_HOME/<identifier>/logs (default ~/.local/state), the single-instance socket in
// $XDG_RUNTIME_DIR/<identifier>. A base variable that is unset, empty or not an absolute path is
// ignored, as the XDG rules say.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::platform {

using EnvLookup = std::function<const char*(const char*)>;

// The process environment.
const char* process_env(const char* name);

std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier,
                                                           const EnvLookup& env = process_env);
std::expected<std::filesystem::path, std::string> log_dir(std::string_view identifier,
                                                          const EnvLookup& env = process_env);
// $XDG_RUNTIME_DIR/<identifier>; without a runtime directory, a folder of the user's own:
// $XDG_STATE_HOME/<identifier>/run (default ~/.local/state), never a shared one such as /tmp.
std::expected<std::filesystem::path, std::string> runtime_dir(std::string_view identifier,
                                                              const EnvLookup& env = process_env);

// Creates `dir` and its missing parents, each with mode 0700 whatever the umask, and makes sure
// `dir` belongs to this user with mode 0700; an existing folder of this user with wider
// permissions is narrowed. Fails for a folder of another user or a symbolic link.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vq::platform
