// The fake cloud's executable: started from a scenario file, it serves the scripted routes,
// records requests without their tokens and stops on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/cloud/cloud.hpp"
#include "fake_cloud/fake_cloud.hpp"

// Exercises the fake cloud twice over: as a child process and as a FakeCloud object inside the
// test. The process tests go through spawn_fake, whose pipe carries what the child says: the demo
// test takes the server's URLs from the first line of standard output, drives real clients against
// them, stops the child and only then reads its record. The refusal test reads standard error to
// its end and then collects the exit status. The scenario tests load JSON directly and compare,
// row by row, either the stored bytes or the reason for failure.
extern char** environ;

namespace vq::cloud::test {
namespace {

using support::Json;

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// search for the route's path.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the executable with `args`, its file descriptor `fd` (standard output or error) on a
// pipe; the pid and the pipe's reading end, or pid 0 when it could not be started.
std::pair<pid_t, int> spawn_fake(std::vector<std::string> args, int fd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {0, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, `fd` becomes the pipe's writing end, so whatever it prints there reaches the
  // test.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // The path becomes argv[0]. It has to go in before the pointers below are taken, because
  // inserting moves the strings.
  args.insert(args.begin(), VQ_FAKE_CLOUD_EXE);
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which this function owns until the spawn is done;
  // the list must end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number and may leave the pid unspecified on failure, so it is set
  // back to 0 for the callers' check.
  if (posix_spawn(&pid, VQ_FAKE_CLOUD_EXE, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the writing end: while it is open, a reader never sees the
  // end of the pipe, even after the child has exited.
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

TEST(FakeCloudExecutable, ServesTheDemoScenarioAndRecordsWithoutTokens) {
  // mkdtemp replaces the X's in place, so the template is a writable array and holds the real name
  // afterwards.
  char dir_template[] = "/tmp/vq-fake-cloud-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string record = std::string(dir_template) + "/record.jsonl";
  const auto [pid, out] = spawn_fake({"--scenario", VQ_FAKE_CLOUD_DEMO, "--record", record}, 1);
  ASSERT_NE(pid, 0);
  FILE* child_out = fdopen(out, "r");
  char line[512] = {0};
  // Blocks until the child has printed its line, so no client is made before the server's address
  // is known. A child that exits early ends the pipe and gives null here.
  ASSERT_NE(fgets(line, sizeof line, child_out), nullptr);
  const Json ready = Json::parse(line);
  const std::string api = ready.at("api_url").get<std::string>();
  EXPECT_TRUE(api.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(ready.at("store_url").get<std::string>().ends_with("/bucket"));

  auto core = new_cloud_client(CloudConfig{.base_url = api});
  ASSERT_TRUE(core.has_value());
  CloudAuthClient auth(*core);
  auto session = auth.sign_in_with_password("demo@velquor.test", "pw");
  ASSERT_TRUE(session.has_value()) << session.error().debug();
  EXPECT_EQ(session->companies.size(), 2u);
  EXPECT_EQ(auth.authenticate_access_token(session->access_token), true);
  // A token the cloud does not know is an answer of false, not an error.
  EXPECT_EQ(auth.authenticate_access_token("wrong"), false);
  auto companies = auth.user_companies(session->access_token);
  ASSERT_TRUE(companies.has_value());
  EXPECT_EQ(companies->at(0).name, "Acme Traders");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  // Waiting comes before reading the record, so everything the child writes up to its exit is in
  // the file.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A process killed by the signal's default action would not count as exited; this passes only
  // when the child ends by itself after SIGTERM.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(child_out);

  const std::string recorded = read_file(record);
  EXPECT_NE(recorded.find("/api/v1/sign_in_with_password"), std::string::npos);
  // The marker must be present as well as the token absent: absence alone would also hold for an
  // empty record.
  EXPECT_NE(recorded.find("[redacted]"), std::string::npos);
  EXPECT_EQ(recorded.find("demo-token"), std::string::npos);
  // rmdir removes only an empty directory, so the record goes first.
  std::remove(record.c_str());
  rmdir(dir_template);
}

TEST(FakeCloudExecutable, RefusesABadScenario) {
  // Each row pairs a scenario with a piece of the expected error output. The scenario files are
  // made directly in /tmp, which is why the last row expects the missing bill under /tmp.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"routes":[{"method":"GET"}]})", "bad scenario"},
      {R"({"routes":[{"method":"GET","path":"/x","reply":{"body_base64":"aGk*"}}]})",
       "GET /x: body_base64: invalid base64 character"},
      // A stored object's file is looked for beside the scenario file.
      {R"({"objects":[{"key":"k","body_file":"vq-no-such-bill.pdf"}]})",
       "object `k`: body_file `/tmp/vq-no-such-bill.pdf`: no such file"},
  };
  for (const auto& [text, error] : cases) {
    // Declared inside the loop because mkstemp overwrites the X's, and each case needs a fresh
    // template.
    char path[] = "/tmp/vq-fake-cloud-bad-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const auto [pid, err] = spawn_fake({"--scenario", path}, 2);
    ASSERT_NE(pid, 0);
    std::string said;
    char buf[256];
    // Reads until the child's exit closes the pipe. Doing this before waitpid matters: a child
    // blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(err, buf, sizeof buf)) > 0;) said.append(buf, n);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(said.find(error), std::string::npos) << text << " -> " << said;
    std::remove(path);
  }
}

// Scenario bodies in base64: the standard alphabet, padding optional; anything else fails the
// scenario with the reason, for replies and stored objects alike.
TEST(FakeCloudScenario, Base64BodiesAreDecodedStrictly) {
  // "aGk=" holds 18 bits, 16 for "hi" and two spare ones that must be zero. "aGl=" differs only in
  // those spare bits and is refused. A single "a" carries 6 bits, too few for a byte.
  const std::pair<const char*, std::expected<std::string, std::string>> cases[] = {
      {"aGk=", std::string("hi")},
      {"aGk", std::string("hi")},
      {"", std::string()},
      {"/w==", std::string("\xff")},
      {"aG*k", std::unexpected("invalid base64 character")},
      {"_w==", std::unexpected("invalid base64 character")},  // URL-safe alphabet
      {"aGl=", std::unexpected("invalid base64 character")},  // stray low bits
      {"aGk==", std::unexpected("invalid base64")},
      {"a", std::unexpected("invalid base64 length")},
  };
  for (const auto& [text, expected] : cases) {
    auto reply = fake_cloud::reply_from_json(Json{{"body_base64", text}});
    // A new fake for each row, so that object `k` cannot be left over from an earlier one.
    fake_cloud::FakeCloud cloud;
    auto loaded = cloud.load_scenario(
        Json{{"objects", Json::array({Json{{"key", "k"}, {"body_base64", text}}})}});
    ASSERT_EQ(reply.has_value(), expected.has_value()) << text;
    ASSERT_EQ(loaded.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(reply->body, *expected) << text;
      ASSERT_TRUE(cloud.object("k").has_value());
      EXPECT_EQ(cloud.object("k")->body, *expected) << text;
    } else {
      EXPECT_NE(reply.error().find("body_base64: " + expected.error()), std::string::npos)
          << text << " -> " << reply.error();
      EXPECT_NE(loaded.error().find("object `k`: body_base64: " + expected.error()),
                std::string::npos)
          << text << " -> " << loaded.error();
      // A scenario that fails to load must not leave the object behind.
      EXPECT_FALSE(cloud.object("k").has_value());
    }
  }
  auto not_text = fake_cloud::reply_from_json(Json{{"body_base64", 5}});
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(not_text.error(), "body_base64 must be a string");
}

// A stored object's "body_file" is read when the scenario loads, relative to its directory; one
// that cannot be read, or an object with two bodies, fails the scenario with the reason.
TEST(FakeCloudScenario, BodyFilesAreReadWhenTheScenarioLoads) {
  char dir_template[] = "/tmp/vq-fake-cloud-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  // The NUL is added as a character because one inside the literal would end the string there.
  // Content handled as a C string would stop after the first 9 bytes.
  const std::string bill = std::string("%PDF-1.4\n") + '\0' + "\xff binary\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any scenario reads it.
  std::ofstream(dir / "bill.pdf", std::ios::binary) << bill;
  std::filesystem::create_directory(dir / "folder");
  // The link's target does not exist; the link itself does, yet the table expects the same "no
  // such file" as for a missing name.
  std::filesystem::create_symlink(dir / "nowhere.pdf", dir / "dangling.pdf");

  const std::pair<Json, std::expected<std::string, std::string>> cases[] = {
      {"bill.pdf", bill},
      {"folder/../bill.pdf", bill},
      {(dir / "bill.pdf").string(), bill},  // an absolute name as it stands
      {"missing.pdf", std::unexpected("`" + (dir / "missing.pdf").string() + "`: no such file")},
      {"dangling.pdf", std::unexpected("`" + (dir / "dangling.pdf").string() + "`: no such file")},
      {"folder", std::unexpected("`" + (dir / "folder").string() + "`: not a regular file")},
      {"", std::unexpected("body_file must be a non-empty string")},
      {7, std::unexpected("body_file must be a non-empty string")},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name.dump());
    fake_cloud::FakeCloud cloud;
    auto loaded = cloud.load_scenario(
        Json{{"objects", Json::array({Json{{"key", "k"}, {"body_file", name}}})}}, dir);
    ASSERT_EQ(loaded.has_value(), expected.has_value()) << (loaded ? "" : loaded.error());
    if (expected) {
      ASSERT_TRUE(cloud.object("k").has_value());
      EXPECT_EQ(cloud.object("k")->body, *expected);
    } else {
      // rfind with position 0 tests only the start of the text, so the object's name has to come
      // first in the message.
      EXPECT_EQ(loaded.error().rfind("object `k`: ", 0), 0u) << loaded.error();
      EXPECT_NE(loaded.error().find(expected.error()), std::string::npos) << loaded.error();
      EXPECT_FALSE(cloud.object("k").has_value());
    }
  }

  // bill.pdf exists and is readable, so having two bodies is the only reason left for this load to
  // fail.
  fake_cloud::FakeCloud cloud;
  auto two = cloud.load_scenario(
      Json{
          {"objects", Json::array({Json{{"key", "k"}, {"body", "x"}, {"body_file", "bill.pdf"}}})}},
      dir);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), "object `k`: give only one of body, body_base64 and body_file");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vq::cloud::test
