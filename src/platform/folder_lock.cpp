/*
 * Holds a folder for one process through a non-blocking flock on a file inside it. acquire
 * prepares the folder, opens the file and takes the lock; the returned object owns the descriptor,
 * and destroying it gives the lock up.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.hpp"

namespace vq::platform {

std::expected<std::unique_ptr<FolderLock>, std::string> FolderLock::acquire(
    const std::filesystem::path& dir) {
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  std::filesystem::path path = dir / ".lock";
  // Close-on-exec: neither a launched browser nor a restarted program keeps the lock open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal interrupted the call, which says nothing about the holder, so it is tried again.
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected("another instance of the program is using " + dir.string());
    }
    return std::unexpected("cannot lock " + path.string() + ": " + std::strerror(err));
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd, std::move(path)));
}

FolderLock::~FolderLock() {
  // Closing the descriptor releases the lock; the file itself stays, ready for the next start.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vq::platform
