#pragma once
// The optional environment file ".env": looked for in the working directory, then in each parent up
// to the root; the first one found is read. Each variable it defines is set unless the environment
// already has it. Lines: `NAME=value`, optionally after `export `; `#` starts a comment line (and,
// after white space, a comment at the end of an unquoted value); values may be quoted with '…'
// (taken as written) or "…" (with \n, \t, \", \\ escapes). A file with any line that does not read
// this way is ignored as a whole.
//
// Only the program's own settings are taken from the file: it may sit in any parent of the working
// folder, so a variable that steers libraries (GTK_MODULES, LD_PRELOAD, ...) would load code into
// the program. For the same reason a file that another user owns, or that others may write, is
// passed over, and the caller logs both.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::desktop {

// The variables of one file, in order; nothing when a line does not parse.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

// The first ".env" from `start` upwards.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// The environment variables the program reads, the only ones the file may set.
inline constexpr std::string_view kProgramSettings[] = {
    "VELQUOR_LOG", "VELQUOR_API_URL", "VELQUOR_INTEGRATIONS_URL",
    "TALLY_HOST",  "TALLY_PORT",      "VQ_UPDATE_CHANNEL"};

struct DotenvLoad {
  std::optional<std::filesystem::path> path;     // the file read
  std::vector<std::string> ignored;              // names it defines that are not settings
  std::optional<std::filesystem::path> refused;  // the file found but passed over
  std::string refusal;                           // why it was passed over
};

// Finds, checks, reads and applies the file, taking only the `accepted` names from it.
DotenvLoad load_dotenv(const std::filesystem::path& start,
                       std::span<const std::string_view> accepted = kProgramSettings);

// `load_dotenv` from the working directory; nothing when that cannot be known (it was removed).
DotenvLoad load_dotenv();

}  // namespace vq::desktop
