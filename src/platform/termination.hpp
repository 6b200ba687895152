#pragma once
// SIGTERM and SIGINT as requests to end in order: while a watcher lives, either signal calls its
// callback on the watcher's own thread (never inside the signal handler) instead of killing the
// process. Each handler is reset by its first signal, so that a second one ends a process whose
// orderly end hangs.

#include <functional>
#include <memory>
#include <thread>

namespace vq::platform {

class TerminationSignals {
 public:
  // Installs the handlers; nothing when they cannot be installed (the defaults then stay).
  static std::unique_ptr<TerminationSignals> watch(std::function<void(int signal)> on_signal);

  // Puts the previous handlers back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  TerminationSignals() = default;
  int pipe_[2] = {-1, -1};
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace vq::platform
