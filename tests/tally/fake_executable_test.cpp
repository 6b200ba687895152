// The fake gateway's executable starts from a scenario file, serves it and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "adapters/tally/client.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child runs
// with the test's own environment.
extern char** environ;

namespace vq::tally {
namespace {

TEST(FakeTallyExecutable, ServesTheSampleScenario) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child writes its stdout into the pipe and has no use for the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = FAKE_TALLY_EXE, scenario = FAKE_TALLY_SCENARIO;
  char* argv[] = {exe.data(), const_cast<char*>("--scenario"), scenario.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end open, fgets below would wait forever if the child died
  // before printing a line.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[128] = {};
  // The port is known only from this line, so the client cannot be configured before it arrives.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%u", &port), 1) << line;

  TallyClientConfig config;
  config.address.port = static_cast<std::uint16_t>(port);
  auto client = *new_tally_client(config);
  auto company = client->current_company();
  ASSERT_TRUE(company);
  // The first check is that the call succeeded, this one that it found a company.
  ASSERT_TRUE(*company);
  EXPECT_EQ((*company)->name, "Acme Traders");
  auto names = client->list_companies();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Acme Traders"});

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // no request was refused as malformed
  // Closed only after the child has exited, so that its late output cannot meet a pipe without a
  // reader.
  fclose(f);
}

}  // namespace
}  // namespace vq::tally
