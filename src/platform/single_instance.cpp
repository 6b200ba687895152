/*
 * Uses a file lock to decide whether this process is the first, and a unix socket to carry a later
 * process's arguments and working directory to it. `acquire` either returns the owner of the lock
 * and the listening socket, or goes through `hand_over`, which sends one line of JSON and waits
 * for "ok". `start` runs `serve` on a thread that polls the listener, a wake pipe and the open
 * connections, and passes complete lines to `deliver`. The destructor stops that thread before it
 * closes the descriptors.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.hpp"
#include "platform/shell_log.hpp"
#include "support/json.hpp"

namespace vq::platform {

namespace fs = std::filesystem;
using support::Json;

namespace {

constexpr const char* kTarget = "vq_platform::single_instance";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The kernel supplies these credentials, so they do not depend on what the peer sends. A failed
// query counts as a foreign peer.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The comparison leaves room for the terminating null: with Linux's 108-byte `sun_path`, 107
  // characters fit and 108 are refused.
  if (text.size() >= sizeof addr.sun_path) {
    return std::unexpected("socket path too long: " + text);
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits the milliseconds: 2500 becomes 2 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and excluding the first line feed; nothing when the peer ends early or sends too
// much.
std::optional<std::string> read_line(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() <= limit) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return out;
    }
  }
  return std::nullopt;
}

// One attempt at handing over: connects, checks the peer, sends, waits for "ok".
std::expected<void, std::string> hand_over(const fs::path& socket_path,
                                           const InstanceHandover& mine,
                                           std::chrono::milliseconds timeout) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  set_timeouts(fd, timeout);
  // Closes the socket on every path from here on. Its argument is built first, so the error text
  // is taken before `close` can change errno.
  auto done = [&](std::expected<void, std::string> r) {
    ::close(fd);
    return r;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    return done(std::unexpected(errno_text("connect")));
  }
  // Checked before sending, so the arguments never reach another user's process.
  if (!peer_is_us(fd))
    return done(std::unexpected(std::string("running instance is another user's")));
  Json msg = Json::object();
  msg["args"] = mine.args;
  msg["cwd"] = mine.cwd;
  // With `replace`, arguments that are not valid UTF-8 do not make `dump` throw. Line feeds inside
  // strings are escaped, so the one appended here is the only raw one and marks the end.
  std::string line = msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!write_all(fd, line)) return done(std::unexpected(errno_text("send")));
  auto answer = read_line(fd, 16);
  if (!answer || *answer != "ok") {
    return done(std::unexpected(std::string("running instance did not take the handover")));
  }
  return done({});
}

}  // namespace

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>,
              std::string>
SingleInstance::acquire(const fs::path& dir, const InstanceHandover& mine,
                        std::chrono::milliseconds timeout) {
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  fs::path lock_path = dir / "instance.lock";
  fs::path socket_path = dir / "instance.sock";

  // The lock belongs to the open file, so O_CLOEXEC keeps a program started later from inheriting
  // and holding it. A leftover lock file does no harm, because only the lock on it counts.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text(("open " + lock_path.string()).c_str()));

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because `close` may overwrite errno.
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return std::unexpected(errno_text("flock"));
    }
    // Another instance holds the lock; it may not be listening yet, so try for a while.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    while (true) {
      auto r = hand_over(socket_path, mine, timeout);
      if (r) return HandedOver{};
      last = r.error();
      // Tested only after a failed attempt, so at least one handover is always tried.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("another instance is running but did not answer: " + last);
  }

  // From here this process holds the lock, so no running instance owns the socket path. The old
  // file has to go, since `bind` fails on an existing path.
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return std::unexpected(addr.error());
  }
  ::unlink(socket_path.c_str());  // left over by an instance that ended without cleaning up
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return std::unexpected(errno_text("socket"));
  }
  // The mode is set before `listen`, so no one can connect while the socket file still has its
  // default permissions.
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    auto text = errno_text(("listen on " + socket_path.string()).c_str());
    ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(text);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path));
}

SingleInstance::~SingleInstance() {
  // The byte ends the poll in `serve`. The join must precede the closes below, as the thread uses
  // these descriptors. The object must not be destroyed from its own callback, which runs on the
  // joined thread.
  if (wake_[1] >= 0) {
    char c = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  // Released last: if the lock were free earlier, a new instance could bind its socket and then
  // have the file unlinked here.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::start(Callback callback) {
  // A second call has no effect and its callback is discarded.
  if (thread_.joinable()) return;
  thread_ = std::thread([this, cb = std::move(callback)]() mutable { serve(std::move(cb)); });
}

// Every connection is read without blocking, side by side with the others and the listener, and
// must deliver its whole message before its own deadline: a client that dawdles (a byte now and
// then) can neither hold the listener nor outstay its deadline.
void SingleInstance::serve(Callback callback) {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    int fd;
    Clock::time_point deadline;
    std::string received;
  };
  std::vector<Pending> pending;
  // Erasing shifts the later entries down, so the loops that call this run from the last index to
  // the first. A null `why` closes without logging.
  auto drop = [&](std::size_t i, const char* why) {
    if (why) shell_log(support::log::Level::Warn, kTarget, why);
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (true) {
    // Fixed order: the listener is 0, the wake pipe 1, and `pending[i]` is at 2 + i.
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    int wait_ms = -1;
    const auto now = Clock::now();
    for (const auto& p : pending) {
      // Rounded up so that poll does not wake just short of a deadline and spin: 0.4 ms left waits
      // 1 ms. The smallest value wins, so 1500 and 300 give 300; with no connections, -1 waits
      // without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      wait_ms = wait_ms < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : std::min(wait_ms, static_cast<int>(std::max<long long>(left, 0)));
    }
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      shell_log(support::log::Level::Error, kTarget, errno_text("poll"));
      break;
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) break;

    // Data first, from the connections as they stood when poll was called.
    for (std::size_t i = pending.size(); i-- > 0;) {
      const short ev = fds[2 + i].revents;
      if (!(ev & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = ::recv(pending[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // Zero means the peer closed before sending its line feed.
      if (got <= 0) {
        drop(i, "dropped an incomplete handover");
        continue;
      }
      pending[i].received.append(buf, static_cast<std::size_t>(got));
      const auto nl = pending[i].received.find('\n');
      if (nl == std::string::npos) {
        if (pending[i].received.size() > kMaxMessage) drop(i, "dropped an oversized handover");
        continue;
      }
      // The line feed can arrive in the same chunk that crosses the limit, so the line length is
      // tested too: 65536 bytes pass, 65537 do not.
      if (nl > kMaxMessage) {
        drop(i, "dropped an oversized handover");
        continue;
      }
      std::string line = pending[i].received.substr(0, nl);
      deliver(pending[i].fd, line, callback);
      drop(i, nullptr);
    }
    // Read again because callbacks above may have taken time. Data was handled first, so a message
    // completed in this round still counts.
    const auto after = Clock::now();
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (after >= pending[i].deadline) drop(i, "dropped a handover that did not arrive in time");
    }

    // Accepting comes last because a new entry has no slot in `fds` yet. One connection is taken
    // per round; others stay queued and make the next poll return at once.
    if (fds[0].revents & POLLIN) {
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn < 0) continue;
      if (!peer_is_us(conn)) {
        shell_log(support::log::Level::Warn, kTarget,
                  "refused a handover from a process of another user");
        ::close(conn);
      } else if (pending.size() >= kMaxPending) {
        shell_log(support::log::Level::Warn, kTarget, "refused a handover: too many at once");
        ::close(conn);
      } else {
        pending.push_back({conn, Clock::now() + kHandoverDeadline, {}});
      }
    }
  }
  for (auto& p : pending) ::close(p.fd);
}

void SingleInstance::deliver(int conn, const std::string& line, const Callback& callback) {
  InstanceHandover handover;
  auto parsed = support::parse_json_strict(line, false);
  // The order matters: members are looked up only once the value is known to be an object.
  bool ok = parsed && parsed->is_object() && parsed->contains("args") &&
            (*parsed)["args"].is_array() && parsed->contains("cwd") && (*parsed)["cwd"].is_string();
  if (ok) {
    for (const auto& a : (*parsed)["args"]) {
      if (!a.is_string()) {
        // One argument that is not a string rejects the whole message.
        ok = false;
        break;
      }
      handover.args.push_back(a.get<std::string>());
    }
    handover.cwd = (*parsed)["cwd"].get<std::string>();
  }
  if (!ok) {
    shell_log(support::log::Level::Warn, kTarget, "dropped a malformed handover");
    return;
  }
  // Answered before the callback, so the sender does not wait for it; "ok" means accepted, not
  // processed. The callback runs on the serving thread and holds up other connections until it
  // returns.
  write_all(conn, "ok\n");
  if (callback) callback(std::move(handover));
}

}  // namespace vq::platform
