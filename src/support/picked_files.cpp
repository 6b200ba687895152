/*
 * Keeps a mutex-guarded set of exact path texts: add merges each batch into the earlier ones,
 * contains compares without normalising, and clear forgets them all.
 */
#include "support/picked_files.hpp"

namespace vq::support {

PickedFiles& PickedFiles::instance() {
  static PickedFiles files;
  return files;
}

void PickedFiles::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  paths_.insert(paths.begin(), paths.end());
}

bool PickedFiles::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

void PickedFiles::clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
}

}  // namespace vq::support
