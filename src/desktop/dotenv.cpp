/*
 * Finds the nearest .env file, checks its owner and mode, parses the whole text and only then puts
 * accepted names into the process environment. load_dotenv drives the rest: find_dotenv gives the
 * path, and parse_dotenv cuts the text into pairs with the help of read_value. A line that does
 * not parse stops the load before the first setenv, so the environment stays as it was.
 */
#include "desktop/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vq::desktop {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Carriage returns go too, because the text is split at '\n' alone and a CRLF file leaves one at
// the end of each line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_space(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The casts to unsigned char matter: the character tests are undefined for negative values, which
// bytes above 127 can have.
bool valid_name(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

// Nullopt means the value is malformed; an empty string is a valid value, as in `A=`.
std::optional<std::string> read_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  char quote = raw.front();
  if (quote == '\'' || quote == '"') {
    std::string out;
    std::size_t i = 1;
    for (; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == quote) break;
      // Skipping the escaped character keeps \" from ending the value: `"a\"` therefore has no
      // closing quote and is rejected.
      if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          default:
            // An unknown escape keeps its backslash, so "\d" stays two characters.
            out += '\\';
            out += e;
            break;
        }
        continue;
      }
      out += c;
    }
    if (i >= raw.size()) return std::nullopt;  // no closing quote
    // After the closing quote only a comment may follow: `"a" # b` gives a, `"a" b` fails.
    std::string_view rest = trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return out;
  }
  // Unquoted: a comment begins at " #".
  for (std::size_t i = 1; i < raw.size(); ++i) {
    // The space before '#' is required: `x #y` gives x, while `x#y` stays whole.
    if (raw[i] == '#' && is_space(raw[i - 1])) return std::string(trim(raw.substr(0, i)));
  }
  return std::string(raw);
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The space test keeps `export=1` and `exported=1` as ordinary variables.
    if (line.starts_with("export") && line.size() > 6 && is_space(line[6])) {
      line = trim(line.substr(7));
    }
    // Splitting at the first '=' leaves later ones in the value: `A=b=c` gives b=c.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(line.substr(0, eq));
    if (!valid_name(name)) return std::nullopt;
    auto value = read_value(line.substr(eq + 1));
    if (!value) return std::nullopt;
    out.emplace_back(std::string(name), std::move(*value));
  }
  return out;
}

std::optional<fs::path> find_dotenv(const fs::path& start) {
  std::error_code ec;
  // A relative start would run out of parents before reaching the root.
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / ".env";
    // A directory named .env does not match, so the search goes on upwards.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // The root is its own parent; without the comparison the loop would not end there.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

namespace {

// Why a file of that owner and mode may not set the program's settings; empty when it may.
std::string untrusted(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  // Mode 0644 passes; 0664 has the group write bit 0020 and is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
  return {};
}

}  // namespace

DotenvLoad load_dotenv(const fs::path& start, std::span<const std::string_view> accepted) {
  DotenvLoad out;
  auto path = find_dotenv(start);
  if (!path) return out;
  auto refuse = [&](std::string why) {
    out.refused = *path;
    out.refusal = std::move(why);
    return out;
  };
  // The link itself counts as well as what it names: another user's link could be pointed anywhere.
  struct stat link {};
  if (::lstat(path->c_str(), &link) != 0) return out;
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
    return refuse("it is a link of another user");
  }
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO. The checks below then use the
  // descriptor, so they describe the very file that is read.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  if (auto why = untrusted(st); !why.empty()) {
    ::close(fd);
    return refuse(std::move(why));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto vars = parse_dotenv(text);
  if (!vars) return out;
  // With overwrite 0, setenv keeps existing values, so the first of two definitions of a name
  // wins.
  for (const auto& [name, value] : *vars) {
    if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
      if (std::find(out.ignored.begin(), out.ignored.end(), name) == out.ignored.end()) {
        out.ignored.push_back(name);
      }
      continue;
    }
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  // Set only after a complete load; an unreadable or malformed file leaves both path and refused
  // empty.
  out.path = *path;
  return out;
}

DotenvLoad load_dotenv() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return {};
  return load_dotenv(cwd);
}

}  // namespace vq::desktop
