#pragma once
// An installer that runs nothing: it records what it was given (and what the program had done by
// then) and answers success or the failure it was told to give.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/updates/installer.hpp"

namespace vq::test {

class FakeInstaller final : public desktop::updates::Installer {
 public:
  struct Run {
    std::vector<std::uint8_t> package;
    std::string version;
    std::vector<std::string> args;
    int closes_before = -1;    // close requests the host had seen when the installer ran
    bool in_progress = false;  // `install_in_progress` when the installer ran
  };

  std::expected<void, std::string> install(std::span<const std::uint8_t> package,
                                           const desktop::updates::Release& release,
                                           std::span<const std::string> args) override {
    std::lock_guard lock(mutex_);
    runs_.push_back(Run{{package.begin(), package.end()},
                        release.version,
                        {args.begin(), args.end()},
                        closes_ ? closes_() : -1,
                        in_progress_ ? in_progress_() : false});
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  void observe(std::function<int()> closes, std::function<bool()> in_progress) {
    std::lock_guard lock(mutex_);
    closes_ = std::move(closes);
    in_progress_ = std::move(in_progress);
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Run> runs_;
  std::optional<std::string> failure_;
  std::function<int()> closes_;
  std::function<bool()> in_progress_;
};

}  // namespace vq::test
