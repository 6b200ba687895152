// The data folder's lock and the termination signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/folder_lock.hpp"
#include "platform/termination.hpp"
#include "support/common/temp_dir.hpp"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;

// Two processes on one data folder: the second is told, whatever runtime folder it has.
TEST(FolderLock, OnlyOneHolderAtATimeAndTheSecondIsTold) {
  test::TempDir tmp;
  const auto dir = tmp.path() / "data" / "in.velquor.desktop";
  auto first = FolderLock::acquire(dir);
  ASSERT_TRUE(first) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto again = FolderLock::acquire(dir);  // another open file: refused as another process is
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "another instance of the program is using " + dir.string());

  pid_t child = ::fork();
  if (child == 0) ::_exit(FolderLock::acquire(dir) ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock";

  first->reset();
  EXPECT_TRUE(FolderLock::acquire(dir)) << "free again once the holder ends";
}

TEST(FolderLock, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  test::TempDir tmp;
  const auto dir = tmp.path() / "theirs";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto r = FolderLock::acquire(dir);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("belongs to another user"), std::string::npos) << r.error();
}

// SIGTERM and SIGINT reach the callback on the watcher's thread and the process goes on; once the
// watcher ends, the previous handling is back.
TEST(TerminationSignals, SignalsBecomeCallsInsteadOfAnEnd) {
  std::atomic<int> seen_term{0}, seen_int{0};
  {
    auto watcher = TerminationSignals::watch([&](int sig) {
      if (sig == SIGTERM) ++seen_term;
      if (sig == SIGINT) ++seen_int;
    });
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(TerminationSignals::watch([](int) {}), nullptr) << "one watcher at a time";
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    for (int i = 0; i < 200 && (seen_term == 0 || seen_int == 0); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(seen_term.load(), 1);
  EXPECT_EQ(seen_int.load(), 1);

  // In a child: the first SIGTERM is a call, the second (the handler was reset) ends the process.
  pid_t child = ::fork();
  if (child == 0) {
    std::atomic<int> calls{0};
    auto watcher = TerminationSignals::watch([&](int) { ++calls; });
    ::raise(SIGTERM);
    for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(10ms);
    if (calls != 1) ::_exit(3);
    ::raise(SIGTERM);
    std::this_thread::sleep_for(2s);
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace vq::platform
