// One contract for the page and the host: every command the page's typed wrapper calls, and the
// argument keys it sends, are read from the wrapper's source and checked against the host's table.
// A rename on either side fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/commands/table.hpp"

namespace vq::app {
namespace {

struct WrapperCall {
  std::string command;
  std::vector<std::string> keys;  // the argument object's keys, in source order
  int line = 0;
};

// Reads the wrapper's calls `invoke<T>("name")`, `invoke<T>("name", { a, b: x })` and
// `invoke<T>("name", args({ a, b }))`. A call whose arguments are not an object literal is
// reported in `unreadable`, so the check never passes by not seeing a call.
class WrapperReader {
 public:
  explicit WrapperReader(std::string source) : s_(std::move(source)) {}

  std::vector<WrapperCall> calls;
  std::vector<std::string> unreadable;

  void read() {
    for (std::size_t at = s_.find("invoke<"); at != std::string::npos;
         at = s_.find("invoke<", at + 1)) {
      if (at > 0 && is_ident(s_[at - 1])) continue;  // another name ending in "invoke"
      std::size_t p = at + 6;
      if (!skip_balanced(p, '<', '>')) continue;
      skip_space(p);
      if (p >= s_.size() || s_[p] != '(') continue;
      ++p;
      skip_space(p);
      if (p >= s_.size() || s_[p] != '"') continue;  // the definition: invoke<T>(cmd: string, ...)
      WrapperCall call;
      call.line = line_of(at);
      const std::size_t end = s_.find('"', p + 1);
      call.command = s_.substr(p + 1, end - p - 1);
      p = end + 1;
      skip_space(p);
      if (p < s_.size() && s_[p] == ',') {
        ++p;
        skip_space(p);
        if (s_.compare(p, 5, "args(") == 0) {
          p += 5;
          skip_space(p);
        }
        if (p >= s_.size() || s_[p] != '{' || !object_keys(p, call.keys)) {
          unreadable.push_back(call.command + " (line " + std::to_string(call.line) + ")");
          continue;
        }
      }
      calls.push_back(std::move(call));
    }
  }

 private:
  static bool is_ident(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  }

  void skip_space(std::size_t& p) const {
    while (p < s_.size() && std::isspace(static_cast<unsigned char>(s_[p]))) ++p;
  }

  int line_of(std::size_t at) const {
    return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(at), '\n'));
  }

  // From an opening bracket at `p` to just past its match; strings and nested brackets skipped.
  bool skip_balanced(std::size_t& p, char open, char close) const {
    int depth = 0;
    for (; p < s_.size(); ++p) {
      const char c = s_[p];
      if (c == '"' || c == '\'' || c == '`') {
        p = s_.find(c, p + 1);
        if (p == std::string::npos) return false;
      } else if (c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        ++p;
        return true;
      }
    }
    return false;
  }

  // The keys of the object literal opening at `p`: `key`, `key: value` (values skipped whole).
  bool object_keys(std::size_t& p, std::vector<std::string>& keys) const {
    ++p;  // '{'
    while (true) {
      skip_space(p);
      if (p >= s_.size()) return false;
      if (s_[p] == '}') return true;
      std::size_t start = p;
      while (p < s_.size() && is_ident(s_[p])) ++p;
      if (p == start) return false;  // spread, computed or quoted key: not a plain key
      keys.push_back(s_.substr(start, p - start));
      skip_space(p);
      if (s_[p] == ':') {
        // Skip the value up to the next comma or closing brace at this depth.
        int depth = 0;
        for (++p; p < s_.size(); ++p) {
          const char c = s_[p];
          if (c == '"' || c == '\'' || c == '`') {
            p = s_.find(c, p + 1);
            if (p == std::string::npos) return false;
          } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
          } else if (c == ')' || c == ']' || (c == '}' && depth > 0)) {
            --depth;
          } else if (depth == 0 && (c == ',' || c == '}')) {
            break;
          }
        }
      }
      if (p >= s_.size()) return false;
      if (s_[p] == ',') ++p;
    }
  }

  std::string s_;
};

// What disagrees between the wrapper's calls and the table, one line each; empty when they agree.
std::vector<std::string> disagreements(const std::vector<WrapperCall>& calls) {
  std::vector<std::string> out;
  std::map<std::string, const commands::CommandRow*> rows;
  for (const auto& row : CommandTable::rows()) rows[std::string(row.name)] = &row;
  std::set<std::string> called;
  for (const auto& call : calls) {
    called.insert(call.command);
    const auto it = rows.find(call.command);
    if (it == rows.end()) {
      out.push_back("line " + std::to_string(call.line) + ": the page calls " + call.command +
                    ", which the host does not have");
      continue;
    }
    std::set<std::string> host_keys;
    for (const auto& arg : it->second->arguments()) host_keys.insert(std::string(arg.key));
    const std::set<std::string> page_keys(call.keys.begin(), call.keys.end());
    for (const auto& key : page_keys) {
      if (!host_keys.contains(key)) {
        out.push_back(call.command + ": the page sends `" + key +
                      "`, which the host does not read");
      }
    }
    for (const auto& arg : it->second->arguments()) {
      if (!page_keys.contains(std::string(arg.key))) {
        out.push_back(call.command + ": the host reads `" + std::string(arg.key) +
                      "`, which the page never sends");
      }
    }
  }
  for (const auto& [name, row] : rows) {
    if (!called.contains(name)) out.push_back("the page has no function for " + name);
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

TEST(PageHostContract, TheWrapperCallsExactlyTheTablesCommandsWithItsArgumentKeys) {
  const std::string path = std::string(VQ_SOURCE_DIR) + "/app/src/shared/lib/ipc.ts";
  const std::string source = read_file(path);
  ASSERT_FALSE(source.empty()) << "cannot read " << path;
  WrapperReader reader(source);
  reader.read();
  EXPECT_TRUE(reader.unreadable.empty())
      << "calls whose arguments are not an object literal:" << join(reader.unreadable);
  EXPECT_GE(reader.calls.size(), CommandTable::rows().size());
  const auto problems = disagreements(reader.calls);
  EXPECT_TRUE(problems.empty()) << join(problems);
}

TEST(PageHostContract, ARenameOnEitherSideIsFound) {
  // The wrapper as it should be for three commands, then with one key and one name renamed.
  const std::string agreeing = R"ts(
    tallyPushSession: (sessionId: string) =>
      invoke<PushSnapshot>("tally_push_session", { sessionId }),
    uploadsRetry: (id: string, forceType?: ForceType) =>
      invoke<null>("uploads_retry", args({ id, forceType })),
    uploadsSetClient: (id: string, clientName: string, clientGst?: string) =>
      invoke<JsonObject & { data: Json[] }>(
        "uploads_set_client",
        args({ id, clientName, clientGst: clientGst ? clientGst : undefined }),
      ),
  )ts";
  WrapperReader good(agreeing);
  good.read();
  ASSERT_EQ(good.calls.size(), 3u);
  EXPECT_EQ(good.calls[2].keys, (std::vector<std::string>{"id", "clientName", "clientGst"}));
  auto problems = disagreements(good.calls);
  std::erase_if(problems, [](const std::string& p) { return p.starts_with("the page has no"); });
  EXPECT_TRUE(problems.empty()) << join(problems);

  std::string renamed = agreeing;
  renamed.replace(renamed.find("{ sessionId }"), 13, "{ session }");
  renamed.replace(renamed.find("\"uploads_retry\""), 15, "\"uploads_retries\"");
  WrapperReader bad(renamed);
  bad.read();
  problems = disagreements(bad.calls);
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      "tally_push_session: the page sends `session`, which the host does not read"),
            problems.end())
      << join(problems);
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      "tally_push_session: the host reads `sessionId`, which the page never sends"),
            problems.end());
  EXPECT_NE(
      std::find(problems.begin(), problems.end(), "the page has no function for uploads_retry"),
      problems.end());
  EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                          [](const std::string& p) { return p.find("uploads_retries") != p.npos; }),
            1);

  // Arguments the reader cannot see are reported, not skipped.
  WrapperReader opaque(R"ts(x: (a: Args) => invoke<null>("uploads_delete", a),)ts");
  opaque.read();
  EXPECT_EQ(opaque.unreadable.size(), 1u);
}

}  // namespace
}  // namespace vq::app
