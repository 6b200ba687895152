#pragma once
// The optional environment file ".env": looked for in the working directory, then in each parent up
// to the root; the first one found is read. Each variable it defines is set unless the environment
// already has it. Lines: `NAME=value`, optionally after `export `; `#` starts a comment line (and,
// after white space, a comment at the end of an unquoted value); values may be quoted with '…'
// (taken as written) or "…" (with \n, \t, \", \\ escapes). A file with any line that does not read
// this way is ignored as a whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::desktop {

// The variables of one file, in order; nothing when a line does not parse.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

// The first ".env" from `start` upwards.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds, reads and applies the file; answers its path when one was read.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

// `load_dotenv` from the working directory; nothing when that cannot be known (it was removed).
std::optional<std::filesystem::path> load_dotenv();

}  // namespace vq::desktop
