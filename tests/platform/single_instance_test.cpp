// One instance per user over a real unix socket.

#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "support/common/temp_dir.hpp"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;

// A raw client of the instance socket; -1 when it cannot connect.
int connect_to(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address struct starts zeroed and is passed to connect at its full size, so the kernel
  // takes the path up to its first zero byte.
  std::strcpy(addr.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Acquires `dir` for a launch that expects to be the first. acquire yields either an owned
// SingleInstance or HandedOver, and null here stands for both an error and a handover, so each
// caller asserts the pointer before using it. Keep the pointer alive for as long as the test needs
// the listener.
std::unique_ptr<SingleInstance> primary(const std::filesystem::path& dir) {
  auto r = SingleInstance::acquire(dir, {{"velquor"}, "/"});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*r)) return nullptr;
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*r));
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderOver) {
  test::TempDir tmp;
  // Neither folder level is created here, so acquire has to make both, with the modes checked
  // below.
  auto dir = tmp.path() / "run" / "in.velquor.desktop";
  auto first = primary(dir);
  ASSERT_NE(first, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(first->socket_path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving only the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Carries the handover from the callback to the test. set_value throws when called twice, so
  // this fits exactly one handover.
  std::promise<InstanceHandover> got;
  first->start([&](InstanceHandover h) { got.set_value(std::move(h)); });
  // The space and the two-byte UTF-8 character would expose a transfer that splits on blanks or
  // alters the bytes, since both fields are compared exactly below.
  auto second =
      SingleInstance::acquire(dir, {{"/usr/bin/velquor", "--x", "a b \xc3\xa9"}, "/home/u w"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  auto future = got.get_future();
  // get() alone would block for good on a lost handover; the bounded wait turns that into a
  // failure after 5 s.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto h = future.get();
  EXPECT_EQ(h.args, (std::vector<std::string>{"/usr/bin/velquor", "--x", "a b \xc3\xa9"}));
  EXPECT_EQ(h.cwd, "/home/u w");
}

TEST(SingleInstance, AStaleSocketFromAnEndedInstanceDoesNotBlockTheNextStart) {
  test::TempDir tmp;
  auto dir = tmp.path() / "id";
  {
    auto first = primary(dir);
    ASSERT_NE(first, nullptr);
  }
  // As if the earlier instance had crashed: a socket file without a listener.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind refuses a path that already exists, so this succeeds only if nothing was left there when
  // `first` ended. Closing the descriptor afterwards leaves the socket file in place with nobody
  // listening.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto next = primary(dir);
  EXPECT_NE(next, nullptr);
}

TEST(SingleInstance, ALockHolderThatNeverAnswersIsAnErrorNotAHandover) {
  test::TempDir tmp;
  auto dir = tmp.path() / "id";
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  ::chmod(dir.c_str(), 0700);
  // flock locks belong to the open file description, so this one conflicts with a separate open of
  // the file even within the same process. It has to stay open across acquire, as closing it drops
  // the lock.
  int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto r = SingleInstance::acquire(dir, {{"velquor"}, "/"}, 300ms);
  ::close(lock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("another instance is running but did not answer")) << r.error();
}

TEST(SingleInstance, MalformedMessagesAreDroppedAndTheServerGoesOn) {
  test::TempDir tmp;
  auto dir = tmp.path() / "id";
  auto first = primary(dir);
  ASSERT_NE(first, nullptr);
  std::atomic<int> calls{0};
  first->start([&](InstanceHandover) { ++calls; });
  // Three ways to be malformed: no JSON at all, valid JSON with a number where an argument string
  // belongs, and 71680 bytes that never reach a newline.
  for (std::string junk : {std::string("not json\n"), std::string("{\"args\":[1],\"cwd\":\"/\"}\n"),
                           std::string(70 * 1024, 'x')}) {
    int fd = connect_to(first->socket_path());
    ASSERT_GE(fd, 0);
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // Zero is an orderly close and -1 a reset, which can happen when the server closes with input
    // still unread. Waiting here also settles each client before the next one connects.
    EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);  // closed without "ok"
    ::close(fd);
  }
  auto ok = SingleInstance::acquire(dir, {{"velquor"}, "/"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*ok));
  // Gives a late callback time to arrive, so that a count of 1 really means the valid handover
  // alone got through.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 1);
}

// A client that sends a byte now and then never holds the listener: later launches hand over
// while it dawdles, and it is cut off once its whole-message deadline has passed.
TEST(SingleInstance, AClientThatDawdlesNeitherBlocksLaterLaunchesNorOutstaysItsDeadline) {
  test::TempDir tmp;
  auto dir = tmp.path() / "id";
  auto first = primary(dir);
  ASSERT_NE(first, nullptr);
  std::atomic<int> calls{0};
  first->start([&](InstanceHandover) { ++calls; });

  int slow = connect_to(first->socket_path());
  ASSERT_GE(slow, 0);
  std::atomic<bool> cut_off{false};
  // The 30 bytes at one per 300 ms would take 9 s, so an uncut client stops at the 8 s limit after
  // about 27 of them and `cut_off` stays false. The message also lacks its newline, so it is never
  // complete.
  std::thread dawdler([&] {
    const auto start = std::chrono::steady_clock::now();
    const char* msg = "{\"args\":[\"velquor\"],\"cwd\":\"/\"}";
    for (int i = 0; msg[i] && std::chrono::steady_clock::now() - start < 8s; ++i) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error; without it SIGPIPE would end
      // the whole test process.
      if (::send(slow, msg + i, 1, MSG_NOSIGNAL) != 1) {
        cut_off = true;
        return;
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  // Lets the slow client send its first byte, so the launches below meet a server that already has
  // an unfinished message.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 3; ++i) {
    auto r = SingleInstance::acquire(dir, {{"velquor", std::to_string(i)}, "/"}, 1s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*r));
  }
  // Join before reading the flag and closing `slow`: the thread uses the descriptor until it ends.
  dawdler.join();
  EXPECT_TRUE(cut_off) << "the dawdling client kept its connection past its deadline";
  char buf[8];
  // Does not wait: data here would mean that the unfinished message was answered.
  EXPECT_LE(::recv(slow, buf, sizeof buf, MSG_DONTWAIT), 0);
  ::close(slow);
  // Three launches and not four: the slow client's partial message never reached the callback.
  EXPECT_EQ(calls.load(), 3);
}

TEST(SingleInstance, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  test::TempDir tmp;
  auto dir = tmp.path() / "id";
  auto first = primary(dir);
  ASSERT_NE(first, nullptr);
  std::atomic<int> calls{0};
  first->start([&](InstanceHandover) { ++calls; });
  // Open the way so that the other user reaches the socket at all; only the peer check stands.
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod(first->socket_path().c_str(), 0666);
  pid_t child = ::fork();
  // The child leaves only through _exit, so it runs none of the destructors of the objects it
  // copied from the parent, such as the instance and the temporary folder. Its codes are 0 for no
  // answer, 1 for an answer, 3 when changing user failed and 4 when it could not connect.
  if (child == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = connect_to(first->socket_path());
    if (fd < 0) ::_exit(4);
    const char msg[] = "{\"args\":[\"velquor\"],\"cwd\":\"/\"}\n";
    ::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    char buf[8];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::_exit(n > 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's handover was answered";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace vq::platform
