#pragma once
// The files the user chose in the host's own file-open dialog during this run. The page may only
// name one of these to the back end for reading: a script in the page must not be able to have
// the host read and send any file the user can read. The platform layer adds each answer of the
// dialog; readers check a path against the list. Process-wide, thread-safe, never persisted.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vq::support {

class PickedFiles {
 public:
  static PickedFiles& instance();

  void add(const std::vector<std::string>& paths);
  // Exactly as the dialog answered it (no normalisation: the page hands the path back unchanged).
  bool contains(std::string_view path) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace vq::support
