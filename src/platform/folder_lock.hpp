#pragma once
// An exclusive lock on a folder for the whole run: "<folder>/.lock", taken with flock. The
// single-instance socket keys on the runtime folder, so two starts with different runtime folders
// would both run; the data folder's lock makes sure that only one process ever works on the vault
// and the database. The lock ends with the object, or with the process.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vq::platform {

class FolderLock {
 public:
  // Creates the folder (owner-only) when missing and takes its lock; fails when another process
  // holds it, saying so, or when the folder or the lock file is unusable.
  static std::expected<std::unique_ptr<FolderLock>, std::string> acquire(
      const std::filesystem::path& dir);

  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  FolderLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vq::platform
