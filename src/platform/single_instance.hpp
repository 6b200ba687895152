#pragma once
// One running instance per user. The first process takes an exclusive lock on "instance.lock" in
// the private runtime folder and listens on the unix socket "instance.sock" beside it; a later
// process finds the lock taken, connects, sends its command-line arguments and working directory,
// waits for the answer and ends. Both sides check that the peer runs under the same user
// (SO_PEERCRED).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vq::platform {

struct InstanceHandover {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  using Callback = std::function<void(InstanceHandover)>;

  // This process was not the first: its handover was delivered.
  struct HandedOver {};

  // Takes the lock in `dir` (created private when missing) or hands `mine` over to the running
  // instance. Fails when the folder is unusable, or when another process holds the lock but does
  // not take the handover within `timeout`.
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string>
  acquire(const std::filesystem::path& dir, const InstanceHandover& mine,
          std::chrono::milliseconds timeout = std::chrono::seconds(5));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Accepts handovers on a thread of its own and calls `callback` there, once per handover. A peer
  // of another user, or a message that is not a handover, is dropped (and logged).
  void start(Callback callback);

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // The largest handover message taken.
  static constexpr std::size_t kMaxMessage = 64 * 1024;
  // The time a connection has to deliver its whole message, from its acceptance.
  static constexpr std::chrono::milliseconds kHandoverDeadline{2000};
  // Connections read at the same time; further ones are refused until one ends.
  static constexpr std::size_t kMaxPending = 16;

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve(Callback callback);
  // Reads one whole message line, answers "ok" and calls back; drops (and logs) anything else.
  void deliver(int conn, const std::string& line, const Callback& callback);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

}  // namespace vq::platform
