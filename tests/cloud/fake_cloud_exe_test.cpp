// The fake cloud's executable: started from a scenario file, it serves the scripted routes,
// records requests without their tokens and stops on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "adapters/cloud/cloud.hpp"

extern char** environ;

namespace vq::cloud::test {
namespace {

using support::Json;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FakeCloudExecutable, ServesTheDemoScenarioAndRecordsWithoutTokens) {
  char dir_template[] = "/tmp/vq-fake-cloud-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string record = std::string(dir_template) + "/record.jsonl";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{VQ_FAKE_CLOUD_EXE, "--scenario", VQ_FAKE_CLOUD_DEMO, "--record",
                                record};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VQ_FAKE_CLOUD_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* child_out = fdopen(out[0], "r");
  char line[512] = {0};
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
  EXPECT_EQ(auth.authenticate_access_token("wrong"), false);
  auto companies = auth.user_companies(session->access_token);
  ASSERT_TRUE(companies.has_value());
  EXPECT_EQ(companies->at(0).name, "Acme Traders");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(child_out);

  const std::string recorded = read_file(record);
  EXPECT_NE(recorded.find("/api/v1/sign_in_with_password"), std::string::npos);
  EXPECT_NE(recorded.find("[redacted]"), std::string::npos);
  EXPECT_EQ(recorded.find("demo-token"), std::string::npos);
  std::remove(record.c_str());
  rmdir(dir_template);
}

TEST(FakeCloudExecutable, RefusesABadScenario) {
  char path[] = "/tmp/vq-fake-cloud-bad-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = R"({"routes":[{"method":"GET"}]})";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  std::vector<std::string> args{VQ_FAKE_CLOUD_EXE, "--scenario", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VQ_FAKE_CLOUD_EXE, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::remove(path);
}

}  // namespace
}  // namespace vq::cloud::test
