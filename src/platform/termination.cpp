/*
 * Turns termination signals into calls of a callback on an ordinary thread, through a pipe. The
 * handler writes the signal's number as one byte, and the thread blocks in poll until a byte
 * arrives. The handler finds the pipe through `g_write_fd`, which also marks that a watcher
 * exists. Setup runs pipe, descriptor, thread, handlers; teardown puts the handlers back before it
 * stops the thread.
 */
#include "platform/termination.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vq::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[2];

// Async-signal-safe: one byte naming the signal into the pipe.
void on_signal(int sig) {
  // The interrupted code may be about to read errno, which `write` can change.
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

std::unique_ptr<TerminationSignals> TerminationSignals::watch(
    std::function<void(int signal)> callback) {
  std::unique_ptr<TerminationSignals> self(new TerminationSignals());
  // Non-blocking, so a full pipe cannot stall the handler.
  if (::pipe2(self->pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  int expected = -1;
  // The loser's destructor sees `installed_` false and leaves the winner's handlers and descriptor
  // alone.
  if (!g_write_fd.compare_exchange_strong(expected, self->pipe_[1])) return nullptr;  // one watcher
  self->thread_ = std::thread([read_fd = self->pipe_[0], callback = std::move(callback)] {
    while (true) {
      pollfd p{read_fd, POLLIN, 0};
      // After EINTR the read finds an empty pipe, gets EAGAIN and loops.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      unsigned char byte = 0;
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n == 0) return;  // the write end closed: the watcher ends
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      // Zero is the destructor's stop byte; no signal has that number.
      if (byte == 0) return;
      if (callback) callback(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
  self->installed_ = true;
  return self;
}

TerminationSignals::~TerminationSignals() {
  if (installed_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    g_write_fd.store(-1);
  }
  if (pipe_[1] >= 0) {
    const unsigned char stop = 0;
    [[maybe_unused]] auto n = ::write(pipe_[1], &stop, 1);
  }
  // Join before closing, since the thread still polls the read end.
  if (thread_.joinable()) thread_.join();
  for (int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace vq::platform
